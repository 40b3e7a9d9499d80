// Turning the framex API's anime and movie stream replies into candidate
// sources, and the two address filters that decide which media and subtitle
// addresses from those replies may be used. Pure: no request, no state.
#pragma once

#include "platform/text/weburl.hpp"
#include "velto/src/errors/stream_error.hpp"
#include "velto/src/providers/framex/framex_hosts.hpp"
#include "velto/src/sources/resolved_source.hpp"
#include "velto/src/sources/stream_request.hpp"
#include "velto/src/upstream/header_profiles.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::framex {

// A movie reply may list any number of sources; only the first usable ones
// are worth finishing.
inline constexpr std::size_t kMaxMovieCandidates = 32;
// Subtitle tracks one framex source carries at most.
inline constexpr std::size_t kMaxFramexTracks = 80;

// The server's name as the framex API knows it; 0 and 1 are both "valkyrie".
std::string_view framex_server_name(upstream::FramexServer server);

// An anime media or subtitle address (absolute, or relative to the first
// mirror): https without credentials, port or fragment, on one of the anime
// media hosts, after a mirror's anime proxy address has given up its single
// "url" pair. None for anything else.
std::optional<platform::weburl::Url> unwrap_framex_proxy_url(std::string_view text, const FramexHosts& hosts);

// The master of one anime "sources" element: its "url" unwrapped, or, for the
// intro stand-in, the master the subtitle addresses' common id names.
std::optional<platform::weburl::Url> framex_master_url(const nlohmann::json& item, const FramexHosts& hosts);

// The anime reply's candidates for the request's language, one per master,
// in reply order; NotFound for a reply that is not the one asked for or
// offers nothing usable.
Result<std::vector<ResolvedSource>> parse_framex_anime_reply(const nlohmann::json& reply, const StreamRequest& request,
                                                             const FramexHosts& hosts);

// A movie media or subtitle address: relayed addresses (the first mirror's
// movie proxy paths, the relay hosts) give up their one "url" pair; the
// result is https without credentials, port or fragment, and a target the
// outbound policy accepts. None otherwise.
std::optional<std::string> normalize_framex_movie_url(std::string_view text, const FramexHosts& hosts);

// The movie reply's candidates ("playlist" first, then "sources"), one per
// master, at most kMaxMovieCandidates; empty when nothing is usable.
std::vector<ResolvedSource> parse_framex_movie_reply(const nlohmann::json& reply, std::uint32_t tmdb_id,
                                                     upstream::FramexServer server, const FramexHosts& hosts);

}  // namespace velto::framex
