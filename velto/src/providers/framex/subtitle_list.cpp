#include "velto/src/providers/framex/subtitle_list.hpp"

#include "velto/src/providers/framex/reply_readers.hpp"
#include "velto/src/sources/json_members.hpp"
#include "velto/src/sources/subtitle_tracks.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>
#include <string_view>

namespace velto::framex {

namespace {

using nlohmann::json;

// The elements of `reply`'s "subtitles" array; none for anything else.
const json::array_t* subtitle_items(const json* reply) {
  if (reply == nullptr) return nullptr;
  const json* items = json_member(*reply, "subtitles");
  if (items == nullptr || !items->is_array()) return nullptr;
  return &items->get_ref<const json::array_t&>();
}

// Digits with an optional leading '+', nothing else, within 32 bits.
std::optional<std::uint32_t> decimal_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> tmdb_id_value(const json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return decimal_u32(value->get_ref<const std::string&>());
  if (!value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  auto n = value->get<std::int64_t>();
  if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

}  // namespace

std::optional<json> convert_framex_subtitle(const json& item, const FramexHosts& hosts) {
  if (!item.is_object() || item.empty()) return std::nullopt;
  const json* address = json_member_or(item, "url", "file");
  if (address == nullptr || !address->is_string()) return std::nullopt;
  auto accepted = normalize_framex_movie_url(address->get_ref<const std::string&>(), hosts);
  if (!accepted) return std::nullopt;
  json converted = item;
  converted["file"] = std::move(*accepted);
  if (!converted.contains("label")) {
    const json* label = nullptr;
    for (auto name : {"name", "language", "lang"}) {
      if ((label = json_member(item, name)) != nullptr) break;
    }
    converted["label"] = label == nullptr ? json(nullptr) : *label;
  }
  converted.erase("format");
  return converted;
}

std::vector<SubtitleTrack> parse_framex_subtitles(const json& first, const json* second, const FramexHosts& hosts) {
  json converted = json::array();
  for (const json::array_t* items : {subtitle_items(&first), subtitle_items(second)}) {
    if (items == nullptr) continue;
    for (const auto& item : *items) {
      if (converted.size() >= kMaxFramexTracks) break;
      if (auto track = convert_framex_subtitle(item, hosts)) converted.push_back(std::move(*track));
    }
  }
  return parse_subtitle_tracks(json{{"tracks", std::move(converted)}});
}

std::optional<std::uint32_t> parse_mapping_tmdb_id(const json& reply, const StreamRequest& request) {
  const json* mappings = json_member(reply, "mappings");
  if (mappings == nullptr || request.episode != 1 || !mappings->is_object()) return std::nullopt;
  if (json_string_member(*mappings, "type") != std::string_view("MOVIE")) return std::nullopt;
  const json* anilist = json_member(*mappings, "anilist_id");
  if (anilist == nullptr || !anilist->is_number_integer()) return std::nullopt;
  if (anilist->is_number_unsigned()
          ? anilist->get<std::uint64_t>() != static_cast<std::uint64_t>(request.anilist_id) || request.anilist_id < 0
          : anilist->get<std::int64_t>() != request.anilist_id) {
    return std::nullopt;
  }
  auto id = tmdb_id_value(json_member(*mappings, "themoviedb_id"));
  if (!id || *id == 0) return std::nullopt;
  return id;
}

}  // namespace velto::framex
