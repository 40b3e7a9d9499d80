/*
 * Checks how subtitle tracks are picked out of a provider's JSON reply. parse_subtitle_tracks
 * reads the list under "tracks", keeps the elements with a usable https address and kind, and
 * normalises their fields; what it cannot use is left out without an error. The tests go from a
 * whole reply to single faults, field rules, duplicates and wrong containers.
 */
#include "velto/src/sources/subtitle_tracks.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace velto {
namespace {

using json = nlohmann::json;

std::vector<SubtitleTrack> tracks_of(json items) { return parse_subtitle_tracks(json{{"tracks", std::move(items)}}); }

TEST(SubtitleTracks, ReadsAProvidersTrackList) {
  // The json delimiter is needed because a label such as Español (Latino) puts a closing bracket
  // right before a quote, which would end a plain raw string early.
  const json reply = json::parse(R"json({
    "sources": [{"file": "https://cdn.fake-media.net/m.m3u8"}],
    "tracks": [
      {"file": " https://Subs.Fake-Media.NET:443/ep12/eng.vtt ", "label": "English", "kind": "captions", "default": true},
      {"file": "https://subs.fake-media.net/ep12/spa.vtt", "label": "Español (Latino)", "kind": "subtitles"},
      {"src": "https://subs.fake-media.net/ep12/por.srt", "label": "Portuguese (Brazil)", "srclang": "pt-BR", "type": "SRT"},
      {"file": "https://subs.fake-media.net/ep12/thumbs.vtt", "kind": "thumbnails"},
      {"file": "https://subs.fake-media.net/ep12/chapters.vtt", "kind": "chapters"},
      {"file": "https://subs.fake-media.net/ep12/ara.ass", "label": 7, "language": "ara", "forced": "YES"}
    ]
  })json");
  // The fields are address, label, language, kind, default and forced. The first address loses its
  // spaces, the capitals in its host and the default port 443. A language is found even where no
  // field states it, pt-BR is lower-cased and ara is shortened to ar. The thumbnail and chapter
  // entries drop out.
  const std::vector<SubtitleTrack> expected = {
      {"https://subs.fake-media.net/ep12/eng.vtt", "English", "en", "captions", true, false},
      {"https://subs.fake-media.net/ep12/spa.vtt", "Español (Latino)", "es", "subtitles", false, false},
      {"https://subs.fake-media.net/ep12/por.srt", "Portuguese (Brazil)", "pt-br", "subtitles", false, false},
      {"https://subs.fake-media.net/ep12/ara.ass", "7", "ar", "subtitles", false, true},
  };
  EXPECT_EQ(parse_subtitle_tracks(reply), expected);
}

TEST(SubtitleTracks, SkipsUnusableElements) {
  struct Case {
    const char* name;
    json element;
  };
  const Case cases[] = {
      {"http address", {{"file", "http://subs.fake-media.net/a.vtt"}}},
      {"file of another type hides src", {{"file", 5}, {"src", "https://subs.fake-media.net/a.vtt"}}},
      {"no address", {{"label", "English"}}},
      {"relative address", {{"file", "/a.vtt"}}},
      {"credentials", {{"file", "https://user:pw@subs.fake-media.net/a.vtt"}}},
      {"user name", {{"file", "https://user@subs.fake-media.net/a.vtt"}}},
      {"unknown kind", {{"file", "https://subs.fake-media.net/a.vtt"}, {"kind", "chapters"}}},
      {"not an object", json("https://subs.fake-media.net/a.vtt")},
      // Addresses a hostile reply could hand over that are not web addresses
      // at all, or not ones a host can be read from.
      {"file scheme", {{"file", "file:///etc/passwd"}}},
      {"javascript scheme", {{"file", "javascript:alert(1)//.vtt"}}},
      {"data scheme", {{"file", "data:text/vtt,WEBVTT"}}},
      {"scheme-relative", {{"file", "//subs.fake-media.net/a.vtt"}}},
      {"user name and password before another host", {{"file", "https://subs.fake-media.net:x@127.0.0.1/a.vtt"}}},
      {"bad escape in the host", {{"file", "https://subs%zz.fake-media.net/a.vtt"}}},
      {"escaped slash in the host", {{"file", "https://subs%2Ffake-media.net/a.vtt"}}},
      {"NUL in the host", {{"file", std::string("https://subs\0.fake-media.net/a.vtt", 34)}}},
      {"port out of range", {{"file", "https://subs.fake-media.net:65536/a.vtt"}}},
      {"null", json(nullptr)},
  };
  for (const auto& c : cases) {
    // Each element is alone in its list, so an empty result is down to that element. json::array
    // keeps the braces from being read as an object.
    EXPECT_TRUE(tracks_of(json::array({c.element})).empty()) << c.name;
  }
}

TEST(SubtitleTracks, KindsAndFlags) {
  struct Case {
    json element;
    std::string kind;
    bool is_default;
  };
  const std::string a = "https://subs.fake-media.net/a.vtt";
  // kind is trimmed and compared without case, and format names such as vtt and ssa count as
  // subtitles. A default flag given as text ignores case but not spaces, so " yes" is false; the
  // number 1 is false although the text "1" is true.
  const Case cases[] = {
      {{{"file", a}, {"kind", " VTT "}}, "subtitles", false},
      {{{"file", a}, {"type", "captions"}}, "captions", false},
      {{{"file", a}, {"kind", "Subtitle"}}, "subtitles", false},
      {{{"file", a}, {"kind", "ssa"}}, "subtitles", false},
      {{{"file", a}}, "subtitles", false},
      {{{"file", a}, {"kind", 1}, {"type", "chapters"}}, "subtitles", false},  // "type" is not read
      {{{"file", a}, {"default", "Yes"}}, "subtitles", true},
      {{{"file", a}, {"default", "TRUE"}}, "subtitles", true},
      {{{"file", a}, {"default", "1"}}, "subtitles", true},
      {{{"file", a}, {"default", 1}}, "subtitles", false},
      {{{"file", a}, {"default", " yes"}}, "subtitles", false},
      {{{"file", a}, {"default", nullptr}}, "subtitles", false},
      {{{"file", a}, {"default", false}}, "subtitles", false},
  };
  for (const auto& c : cases) {
    const auto tracks = tracks_of(json::array({c.element}));
    // This has to stop the test, since tracks[0] below would read past the end of an empty vector.
    ASSERT_EQ(tracks.size(), 1u) << c.element.dump();
    EXPECT_EQ(tracks[0].kind, c.kind) << c.element.dump();
    EXPECT_EQ(tracks[0].default_track, c.is_default) << c.element.dump();
  }
}

TEST(SubtitleTracks, OneTrackPerNormalisedAddress) {
  // Five elements give two tracks. The second to fourth share one address once host case, port and
  // the ./ step are normalised, and the first of them wins. The last keeps its place although its
  // label trims to nothing.
  const auto tracks = tracks_of(json::array({
      json{{"file", "https://subs.fake-media.net/a.vtt"}, {"kind", "chapters"}},  // skipped: does not count
      json{{"file", "https://SUBS.fake-media.net:443/a.vtt"}, {"label", "first"}},
      json{{"file", "https://subs.fake-media.net/a.vtt"}, {"label", "second"}},
      json{{"src", "https://subs.fake-media.net/./a.vtt"}, {"label", "third"}},
      json{{"file", "https://subs.fake-media.net/b.vtt"}, {"label", "  "}},
  }));
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].label, "first");
  EXPECT_EQ(tracks[1].label, "");
}

// A wrong root, a wrong type under "tracks" and a missing key end the same way, in an empty list.
TEST(SubtitleTracks, UnusableContainersGiveNothing) {
  EXPECT_TRUE(parse_subtitle_tracks(json::array()).empty());
  EXPECT_TRUE(parse_subtitle_tracks(json{{"tracks", "x"}}).empty());
  EXPECT_TRUE(parse_subtitle_tracks(json{{"captions", json::array()}}).empty());
  EXPECT_TRUE(parse_subtitle_tracks(json(nullptr)).empty());
}

}  // namespace
}  // namespace velto
