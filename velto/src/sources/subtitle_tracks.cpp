#include "velto/src/sources/subtitle_tracks.hpp"

#include "platform/text/unicode.hpp"
#include "platform/text/weburl.hpp"
#include "velto/src/sources/json_members.hpp"
#include "velto/src/sources/language.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <unordered_set>

namespace velto {
namespace {

namespace unicode = platform::unicode;
namespace weburl = platform::weburl;

// "file", else "src"; a "file" that is not a string is not replaced by "src".
std::optional<std::string> track_address(const nlohmann::json& element) {
  const nlohmann::json* address = json_member_or(element, "file", "src");
  if (address == nullptr || !address->is_string()) return std::nullopt;
  auto url = weburl::parse(unicode::trim_white_space(address->get_ref<const std::string&>()));
  if (!url || url->scheme() != "https" || !url->has_host() || !url->username().empty() || url->password()) {
    return std::nullopt;
  }
  return url->href();
}

std::optional<std::string> track_kind(const nlohmann::json& element) {
  const nlohmann::json* kind = json_member_or(element, "kind", "type");
  std::string_view text;
  if (kind != nullptr && kind->is_string()) text = kind->get_ref<const std::string&>();
  const std::string normal = unicode::ascii_lower(unicode::trim_white_space(text));
  if (normal.empty() || normal == "subtitles" || normal == "subtitle" || normal == "vtt" || normal == "srt" ||
      normal == "ass" || normal == "ssa") {
    return "subtitles";
  }
  if (normal == "captions") return "captions";
  return std::nullopt;
}

// JSON true, or the texts "1", "yes" and "true" in any ASCII case.
bool track_flag(const nlohmann::json& element, std::string_view name) {
  const nlohmann::json* flag = json_member(element, name);
  if (flag == nullptr) return false;
  if (flag->is_boolean()) return flag->get<bool>();
  if (!flag->is_string()) return false;
  const auto& text = flag->get_ref<const std::string&>();
  return text == "1" || unicode::equals_ignoring_ascii_case(text, "yes") ||
         unicode::equals_ignoring_ascii_case(text, "true");
}

}  // namespace

std::vector<SubtitleTrack> parse_subtitle_tracks(const nlohmann::json& reply) {
  std::vector<SubtitleTrack> out;
  if (!reply.is_object()) return out;
  const nlohmann::json* tracks = json_member(reply, "tracks");
  if (tracks == nullptr || !tracks->is_array()) return out;
  std::unordered_set<std::string> seen;
  for (const auto& element : *tracks) {
    if (!element.is_object()) continue;
    auto src = track_address(element);
    if (!src) continue;
    auto kind = track_kind(element);
    if (!kind || seen.contains(*src)) continue;
    seen.insert(*src);
    out.push_back(SubtitleTrack{
        .src = std::move(*src),
        .label = json_text_value(json_member(element, "label")).value_or(""),
        .language = normalize_track_language(element),
        .kind = std::move(*kind),
        .default_track = track_flag(element, "default"),
        .forced = track_flag(element, "forced"),
    });
  }
  return out;
}

}  // namespace velto
