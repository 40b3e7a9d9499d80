// The subtitle lists of framex movie replies and the anime id mapping's
// answer, read into the engine's own terms. Pure: unusable items are skipped,
// an unusable reply gives nothing.
#pragma once

#include "velto/src/providers/framex/framex_hosts.hpp"
#include "velto/src/sources/resolved_source.hpp"
#include "velto/src/sources/stream_request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace velto::framex {

// One subtitle item as the shared track reader wants it: "file" set to the
// accepted movie address ("url", else "file"), "label" filled from "name",
// "language" or "lang" (null when none), "format" removed; none for an item
// that is not a non-empty object or whose address is refused.
std::optional<nlohmann::json> convert_framex_subtitle(const nlohmann::json& item, const FramexHosts& hosts);

// The tracks of the "subtitles" arrays of `first`, then of `second` when
// given, in order, one per address, at most kMaxFramexTracks.
std::vector<SubtitleTrack> parse_framex_subtitles(const nlohmann::json& first, const nlohmann::json* second,
                                                  const FramexHosts& hosts);

// The movie-database id of an anime film: only for episode 1, a "MOVIE"
// mapping of the request's own AniList id, and an id from 1 to 2^32 - 1.
std::optional<std::uint32_t> parse_mapping_tmdb_id(const nlohmann::json& reply, const StreamRequest& request);

}  // namespace velto::framex
