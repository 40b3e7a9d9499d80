// Reading the titles service's JSON replies: its provider list, the sources
// and alternates of a stream reply, and a reply nested under "detail". Every
// reader skips what it cannot use; a reply without the expected member reads
// as empty, never as an error.
#pragma once

#include "platform/text/weburl.hpp"
#include "velto/src/sources/titles_candidates.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velto::titles {

// A stream reply offers at most this many sources worth reading.
inline constexpr std::size_t kMaxTitlesSources = 16;

// A provider id: a JSON string that, trimmed, is 1 to 40 of "0-9", "_",
// "a-z". Nothing is lower-cased, so "AB" is no id.
std::optional<std::string> read_titles_provider_id(const nlohmann::json& value);

// One usable entry of the provider list and the picture height its tagline
// names (0 when none).
struct TitlesProviderEntry {
  std::string id;
  std::uint32_t quality_hint = 0;
};
std::optional<TitlesProviderEntry> read_titles_provider_entry(const nlohmann::json& item);

// The ids of "providers" that serve movies and shows and are not switched
// off, best quality hint first; equal hints keep their reply order.
std::vector<std::string> parse_titles_providers(const nlohmann::json& reply);

// The ids of "alternates" in reply order, repeats kept.
std::vector<std::string> parse_titles_alternates(const nlohmann::json& reply);

// The HLS sources of "sources", each address resolved against `base` and
// accepted by the outbound policy, once per address, best height first (no
// height last), at most kMaxTitlesSources.
std::vector<TitleSource> parse_titles_sources(const nlohmann::json& reply, const platform::weburl::Url& base);

// The object under "detail" when it carries a "success" member, else the
// reply itself.
nlohmann::json unwrap_titles_detail(nlohmann::json reply);

// An object whose "success" is the literal true.
bool is_titles_success(const nlohmann::json& reply);
// A success whose "sources" is a non-empty array, whatever its items are.
bool offers_titles_sources(const nlohmann::json& reply);

}  // namespace velto::titles
