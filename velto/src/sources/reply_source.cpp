/*
 * Reads the picture height out of a quality label and the audio language out of a source object.
 * The height comes from a scan over the runs of digits in the label. The language comes from a
 * chain of places, each normalized to a code, where an undetermined answer passes the question on
 * to the next place.
 */
#include "velto/src/sources/reply_source.hpp"

#include "platform/text/unicode.hpp"
#include "velto/src/hls/attributes.hpp"
#include "velto/src/sources/json_members.hpp"
#include "velto/src/sources/language.hpp"

#include <nlohmann/json.hpp>

namespace velto {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view string_or_empty(const nlohmann::json& value) {
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view{};
}

// The track marked default with JSON true, else the first one.
const nlohmann::json& chosen_audio_track(const nlohmann::json& tracks) {
  for (const auto& track : tracks) {
    if (!track.is_object()) continue;
    const nlohmann::json* is_default = json_member(track, "default");
    if (is_default != nullptr && is_default->is_boolean() && is_default->get<bool>()) return track;
  }
  // Needs a non-empty array, which the caller checks before it asks for a track.
  return tracks.front();
}

// "language" when present (whatever its type), else "label".
std::string_view audio_track_text(const nlohmann::json& track) {
  if (!track.is_object()) return {};
  // A "language" that is present but no string gives an empty text and still keeps the label from
  // being read.
  if (const nlohmann::json* language = json_member(track, "language")) return string_or_empty(*language);
  if (const nlohmann::json* label = json_member(track, "label")) return string_or_empty(*label);
  return {};
}

}  // namespace

std::optional<std::uint32_t> parse_quality_label(std::string_view label) {
  const std::string lower = platform::unicode::ascii_lower(label);
  // Tested before any number, so "4K 1080p" gives 2160.
  if (lower.find("4k") != std::string::npos || lower.find("uhd") != std::string::npos) return 2160;
  std::size_t at = 0;
  while (at < lower.size()) {
    if (!is_ascii_digit(lower[at])) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < lower.size() && is_ascii_digit(lower[at])) ++at;
    const bool followed_by_p = at < lower.size() && lower[at] == 'p';
    const bool stands_alone = start == 0 || !is_ascii_alnum(lower[start - 1]);
    // The position is already past the digits, so the scan moves on. In "x264 1080p" the 264 has
    // no 'p' after it and is passed over, then 1080 follows a blank and counts; "h720p" fails
    // because a letter stands before the number.
    if (!followed_by_p || !stands_alone) continue;
    const auto height = hls::parse_decimal_u32(std::string_view(lower).substr(start, at - start));
    // A number out of range does not end the scan: "100p 720p" gives 720.
    if (height && *height >= 144 && *height <= 4320) return height;
  }
  return std::nullopt;
}

std::string source_audio_language(const nlohmann::json& source) {
  if (!source.is_object()) return std::string(kUndetermined);
  if (const nlohmann::json* tracks = json_member(source, "audioTracks"); tracks && tracks->is_array() && !tracks->empty()) {
    std::string code = normalize_language_name(audio_track_text(chosen_audio_track(*tracks)));
    // A track that names no known language does not settle the matter; the source's own members
    // are asked next.
    if (code != kUndetermined) return code;
  }
  for (std::string_view name : {"language", "audio", "lang"}) {
    const nlohmann::json* value = json_member(source, name);
    if (value == nullptr || !value->is_string()) continue;
    std::string code = normalize_language_name(value->get_ref<const std::string&>());
    if (code != kUndetermined) return code;
  }
  if (const nlohmann::json* quality = json_member(source, "quality"); quality && quality->is_string()) {
    const std::string_view text = quality->get_ref<const std::string&>();
    // The last bar counts, so "1080p|x|Hindi" gives "hi". A label without a bar says nothing about
    // language.
    if (const std::size_t bar = text.rfind('|'); bar != std::string_view::npos) {
      return normalize_language_name(text.substr(bar + 1));
    }
  }
  return std::string(kUndetermined);
}

}  // namespace velto
