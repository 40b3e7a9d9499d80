/*
 * Flattens the "subtitles" lists of several replies into one array of uniform objects, passes it
 * to the shared track parser and thins out what comes back. Normalising comes first because items
 * may spell a member in either of two ways. Joining the replies before the parse makes the rule of
 * one track per address hold across replies, not just within each.
 */
#include "velto/src/sources/titles_subtitles.hpp"

#include "velto/src/sources/json_members.hpp"
#include "velto/src/sources/language.hpp"
#include "velto/src/sources/subtitle_tracks.hpp"
#include "velto/src/sources/titles_url.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>

namespace velto {
namespace {

// An address that does not parse gives an empty host, so such tracks of one language share a
// single count instead of escaping the limit.
std::string host_of(const std::string& address) {
  auto url = platform::weburl::parse(address);
  return url ? std::string(url->host()) : std::string();
}

}  // namespace

std::optional<nlohmann::json> normalize_titles_subtitle(const nlohmann::json& item,
                                                        const platform::weburl::Url& base) {
  if (!item.is_object()) return std::nullopt;
  const nlohmann::json* address = json_member_or(item, "url", "file");
  if (address == nullptr || !address->is_string()) return std::nullopt;
  auto file = resolve_titles_url(address->get_ref<const std::string&>(), base);
  if (!file) return std::nullopt;

  const nlohmann::json* language = json_member_or(item, "lang", "language");
  const nlohmann::json* label = json_member(item, "label");
  const nlohmann::json* is_default = json_member_or(item, "isDefault", "default");
  // The label and the default flag pass through with whatever JSON type they have; only the
  // language is checked to be a string.
  return nlohmann::json{
      {"file", std::move(*file)},
      {"label", label != nullptr ? *label : nlohmann::json(nullptr)},
      {"language", language != nullptr && language->is_string()
                       ? normalize_language_name(language->get_ref<const std::string&>())
                       : std::string(kUndetermined)},
      {"default", is_default != nullptr ? *is_default : nlohmann::json(false)},
  };
}

std::vector<SubtitleTrack> collect_titles_subtitles(std::span<const nlohmann::json> replies,
                                                    const platform::weburl::Url& base) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& reply : replies) {
    if (!reply.is_object()) continue;
    const nlohmann::json* subtitles = json_member(reply, "subtitles");
    if (subtitles == nullptr || !subtitles->is_array()) continue;
    for (const auto& item : *subtitles) {
      if (auto normal = normalize_titles_subtitle(item, base)) items.push_back(std::move(*normal));
    }
  }
  std::vector<SubtitleTrack> out;
  std::map<std::pair<std::string, std::string>, std::size_t> per_language_and_host;
  for (auto& track : parse_subtitle_tracks(nlohmann::json{{"tracks", std::move(items)}})) {
    if (out.size() == kMaxTitlesSubtitles) break;
    // A missing pair starts at zero. Only kept tracks count: of five tracks in one language on one
    // host, the first two stay and the other three use up none of the overall limit.
    auto& count = per_language_and_host[{track.language, host_of(track.src)}];
    if (count == kMaxTitlesSubtitlesPerLanguageAndHost) continue;
    ++count;
    out.push_back(std::move(track));
  }
  return out;
}

}  // namespace velto
