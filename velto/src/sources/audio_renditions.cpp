/*
 * Walks a master playlist line by line, reads the attributes of its audio rendition tags and
 * passes each rendition to a visitor that decides whether the walk goes on. One public function
 * turns every rendition into a record, the other stops at the first that fits the wanted language
 * and has a usable address. The attributes are views into the playlist text, so they hold only
 * while that text lives, and both functions build owned strings from what they return.
 */
#include "velto/src/sources/audio_renditions.hpp"

#include "velto/src/hls/attributes.hpp"
#include "velto/src/hls/lines.hpp"
#include "velto/src/hls/resolve.hpp"
#include "velto/src/hls/tags.hpp"
#include "velto/src/sources/language.hpp"

#include "platform/text/unicode.hpp"

namespace velto {
namespace {

struct RenditionAttributes {
  std::optional<std::string_view> name;
  std::optional<std::string_view> language;
  std::optional<std::string_view> is_default;
  std::optional<std::string_view> uri;
};

// The first occurrence of each attribute that matters, when the line's first
// TYPE is exactly AUDIO.
std::optional<RenditionAttributes> audio_rendition_of(std::string_view line) {
  const std::string_view trimmed = hls::trim(line);
  if (!hls::starts_with_tag(trimmed, hls::tag::kMedia)) return std::nullopt;
  RenditionAttributes out;
  std::optional<std::string_view> type;
  hls::AttributeCursor cursor(trimmed.substr(hls::tag::kMedia.size()));
  while (auto attribute = cursor.next()) {
    auto take = [&](std::optional<std::string_view>& slot) {
      if (!slot) slot = attribute->value;
    };
    if (attribute->key == "TYPE") take(type);
    else if (attribute->key == "NAME") take(out.name);
    else if (attribute->key == "LANGUAGE") take(out.language);
    else if (attribute->key == "DEFAULT") take(out.is_default);
    else if (attribute->key == "URI") take(out.uri);
  }
  // A missing TYPE compares unequal as well, so a line without one is dropped like a line of
  // another type.
  if (type != "AUDIO") return std::nullopt;
  return out;
}

// Every piece between line feeds is a line here, the last one included;
// trimming removes the carriage returns.
template <typename Visit>
void for_each_audio_rendition(std::string_view text, Visit&& visit) {
  std::size_t at = 0;
  while (true) {
    const std::size_t feed = text.find('\n', at);
    const std::string_view line = text.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
    if (auto rendition = audio_rendition_of(line)) {
      if (!visit(*rendition)) return;
    }
    // Tested only after the visit, so a last line without a line feed is still read. Going on here
    // would make the next search start from npos + 1, which is 0, and loop forever.
    if (feed == std::string_view::npos) return;
    at = feed + 1;
  }
}

bool is_default_value(std::optional<std::string_view> value) {
  return value == "1" || value == "YES" || value == "yes" || value == "TRUE" || value == "true";
}

std::string_view primary_subtag(std::string_view code) { return code.substr(0, code.find('-')); }

}  // namespace

std::vector<AudioRendition> parse_audio_renditions(std::string_view master_text) {
  std::vector<AudioRendition> out;
  for_each_audio_rendition(master_text, [&](const RenditionAttributes& attributes) {
    // Only an absent attribute falls back: LANGUAGE "EN" without a NAME gives the name "EN" and
    // the language "en".
    out.push_back({
        .name = std::string(attributes.name.value_or(attributes.language.value_or("audio"))),
        .language = attributes.language ? platform::unicode::ascii_lower(*attributes.language)
                                        : std::string(kUndetermined),
        .is_default = is_default_value(attributes.is_default),
    });
    return true;
  });
  return out;
}

std::optional<std::string> pick_audio_rendition(std::string_view master_text, std::string_view base_url,
                                                std::string_view language) {
  const std::string_view wanted = language == "dub" ? "en" : "ja";
  const hls::PlaylistBase base(base_url);
  std::optional<std::string> picked;
  for_each_audio_rendition(master_text, [&](const RenditionAttributes& attributes) {
    // The primary subtag is a view into this string, so the string has to stay a named local.
    // "en-US" becomes "en-us" here and "en" below.
    const std::string code = track_language({.language = attributes.language, .label = attributes.name});
    const std::string_view primary = primary_subtag(code);
    if (primary.size() != 2 || primary != wanted || !attributes.uri) return true;
    picked = base.resolve(*attributes.uri);
    // An address that does not resolve leaves the result empty and the walk goes on, so a later
    // rendition in the same language still gets its chance.
    return !picked;
  });
  return picked;
}

}  // namespace velto
