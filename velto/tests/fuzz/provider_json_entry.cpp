/*
 * Feeds one fuzz input as JSON to the readers of subtitle tracks, languages and quality labels,
 * and aborts through require when an answer breaks a rule. provider_json parses the bytes once and
 * hands that value on, whatever its shape, so the readers also meet numbers, arrays and null.
 * Track lists go through check_tracks, and check_titles_subtitles runs it before its own limits.
 */
#include "velto/src/sources/language.hpp"
#include "velto/src/sources/reply_source.hpp"
#include "velto/src/sources/subtitle_tracks.hpp"
#include "velto/src/sources/titles_subtitles.hpp"
#include "velto/tests/fuzz/entries.hpp"
#include "velto/tests/fuzz/invariant.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

namespace velto::fuzz {
namespace {

// Codes are lower-case ASCII letters, digits and '-', never empty.
bool is_code(std::string_view code) {
  return !code.empty() && std::ranges::all_of(code, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

void check_tracks(const std::vector<SubtitleTrack>& tracks) {
  std::set<std::string_view> addresses;
  for (const auto& track : tracks) {
    require(track.src.starts_with("https://"), "a track address that is not https");
    // insert reports false for an address already in the set. The set holds views into the tracks,
    // so the list must outlive it unchanged.
    require(addresses.insert(track.src).second, "two tracks with one address");
    require(track.kind == "subtitles" || track.kind == "captions", "a track of another kind");
    require(!track.language.empty(), "a track without a language");
  }
}

void check_titles_subtitles(const nlohmann::json& reply) {
  static const auto base = *platform::weburl::parse("https://api.fake-titles.net/v1/");
  // The same reply goes in twice, so each address it yields turns up again; check_tracks then
  // fails unless the collector merges repeats across replies.
  const std::vector<nlohmann::json> replies{reply, reply};
  const auto tracks = collect_titles_subtitles(replies, base);
  check_tracks(tracks);
  require(tracks.size() <= kMaxTitlesSubtitles, "more titles subtitles than allowed");
  std::map<std::pair<std::string, std::string>, std::size_t> per_language_and_host;
  for (const auto& track : tracks) {
    require(is_code(track.language), "a titles subtitle whose language is no code");
    const auto url = platform::weburl::parse(track.src);
    require(url.has_value(), "a titles subtitle address that does not parse");
    // A new pair starts at 0 and is counted before the comparison, so the limit itself is still
    // allowed.
    require(++per_language_and_host[{track.language, std::string(url->host())}] <=
                kMaxTitlesSubtitlesPerLanguageAndHost,
            "too many titles subtitles of one language on one host");
  }
}

}  // namespace

int provider_json(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // With exceptions turned off, bad JSON comes back as a discarded value, which ends the run
  // without a finding.
  const nlohmann::json reply = nlohmann::json::parse(text, nullptr, false);
  if (reply.is_discarded()) return 0;

  check_tracks(parse_subtitle_tracks(reply));
  require(!normalize_track_language(reply).empty(), "an empty track language");
  require(is_code(source_audio_language(reply)), "an audio language that is no code");
  check_titles_subtitles(reply);
  if (reply.is_string()) {
    const auto& value = reply.get_ref<const std::string&>();
    require(is_code(normalize_language_name(value)), "a language name that gives no code");
    const auto height = parse_quality_label(value);
    require(!height || (*height >= 144 && *height <= 4320), "a quality outside its range");
    (void)json_text_value(&reply);
  }
  return 0;
}

}  // namespace velto::fuzz

#ifdef NALVO_FUZZ_PROVIDER_JSON
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return velto::fuzz::provider_json(data, size);
}
#endif
