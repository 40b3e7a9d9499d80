/*
 * Tests how the audio lines of an HLS master playlist become records of name, language and default
 * flag, and how one rendition is then chosen and turned into an absolute URL. The parsing cases
 * feed single tags so that each attribute rule stands alone, while the picking cases feed one or
 * two tags together with a base URL. Fixture playlists then run both functions over whole texts,
 * some of which yield no rendition.
 */
#include "velto/src/sources/audio_renditions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto/tests/support/fixture_files.hpp"

namespace velto {
namespace {

// Relative URIs replace the last path segment of this URL, so a/en.m3u8 lands under /ep12/ and
// master.m3u8 drops out.
constexpr std::string_view kBase = "https://origin.fake-media.net/ep12/master.m3u8";

std::string media_line(const std::string& attributes) { return "#EXT-X-MEDIA:" + attributes; }

TEST(AudioRenditions, RecordsFromAudioLines) {
  struct Case {
    std::string line;
    std::vector<AudioRendition> expected;
  };
  // A missing NAME or LANGUAGE falls back to "audio" or "und", while one that is present but empty
  // stays empty. DEFAULT counts for YES, true and 1 in exactly that case, so Yes and True leave
  // the flag false. The tag name and the TYPE value are matched by case too.
  const Case cases[] = {
      {media_line(R"(TYPE=AUDIO,GROUP-ID="aud",NAME="English",LANGUAGE="en-US",DEFAULT=YES,URI="a/en.m3u8")"),
       {{"English", "en-us", true}}},
      {media_line("TYPE=AUDIO,GROUP-ID=aud"), {{"audio", "und", false}}},
      {media_line("TYPE=AUDIO,LANGUAGE=JPN"), {{"JPN", "jpn", false}}},
      {media_line("TYPE=AUDIO,NAME=Japanese"), {{"Japanese", "und", false}}},
      {media_line("TYPE=AUDIO,NAME=,LANGUAGE="), {{"", "", false}}},
      {media_line("TYPE=AUDIO,DEFAULT=NO"), {{"audio", "und", false}}},
      {media_line("TYPE=AUDIO,DEFAULT=Yes"), {{"audio", "und", false}}},
      {media_line("TYPE=AUDIO,DEFAULT=True"), {{"audio", "und", false}}},
      {media_line("TYPE=AUDIO,DEFAULT="), {{"audio", "und", false}}},
      {media_line("TYPE=AUDIO,DEFAULT=1"), {{"audio", "und", true}}},
      {media_line("TYPE=AUDIO,DEFAULT=true"), {{"audio", "und", true}}},
      {media_line("TYPE=audio,NAME=x"), {}},
      {"#ext-x-media:TYPE=AUDIO,NAME=x", {}},
      {" \t" + media_line("TYPE=AUDIO,NAME=x") + " \r", {{"x", "und", false}}},
      {media_line("TYPE=SUBTITLES,TYPE=AUDIO,NAME=x"), {}},
      {media_line("NAME=x"), {}},
      {"#EXT-X-MEDIA:", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_audio_renditions(c.line), c.expected) << c.line;
}

TEST(AudioRenditions, ReadsAPackagersMaster) {
  const std::string master = testing::read_fixture("hls/master-renditions-crlf.m3u8");
  EXPECT_EQ(parse_audio_renditions(master),
            (std::vector<AudioRendition>{{"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "ja", true}, {"English", "en", false}}));
  // The wanted language decides here, not the default flag: "dub" takes the English rendition
  // although the Japanese one is marked default.
  EXPECT_EQ(pick_audio_rendition(master, kBase, "sub"), "https://origin.fake-media.net/ep12/audio/ja/prog_index.m3u8");
  EXPECT_EQ(pick_audio_rendition(master, kBase, "dub"), "https://origin.fake-media.net/ep12/audio/en/prog_index.m3u8");
  EXPECT_TRUE(parse_audio_renditions(testing::read_fixture("hls/media-ts.m3u8")).empty());
  EXPECT_TRUE(parse_audio_renditions(testing::read_fixture("hls/master-basic.m3u8")).empty());
  EXPECT_EQ(pick_audio_rendition(testing::read_fixture("hls/master-basic.m3u8"), kBase, "sub"), std::nullopt);
}

TEST(AudioRenditions, PicksTheFirstResolvableRenditionOfTheWantedLanguage) {
  struct Case {
    std::string master;
    std::string language;
    std::optional<std::string> expected;
  };
  const std::string english = media_line(R"(TYPE=AUDIO,NAME="English",LANGUAGE="en-US",URI="a/en.m3u8")");
  const std::string english_unquoted = media_line("TYPE=AUDIO,NAME=English,LANGUAGE=en-US,URI=a/en2.m3u8");
  // English answers to "dub" in lower case only; "en" and "DUB" find nothing. Without LANGUAGE the
  // NAME can still decide, as Japanese does below. A matching line without a URI, or with the http
  // one, is passed over and the next match is used.
  const Case cases[] = {
      {english, "dub", "https://origin.fake-media.net/ep12/a/en.m3u8"},
      {english_unquoted, "dub", "https://origin.fake-media.net/ep12/a/en2.m3u8"},
      {english, "sub", std::nullopt},
      {english, "DUB", std::nullopt},
      {english, "en", std::nullopt},
      {media_line("TYPE=AUDIO,LANGUAGE=JPN,URI=j.m3u8"), "sub", "https://origin.fake-media.net/ep12/j.m3u8"},
      {media_line("TYPE=AUDIO,NAME=Japanese,URI=j.m3u8"), "", "https://origin.fake-media.net/ep12/j.m3u8"},
      {media_line("TYPE=AUDIO,URI=x.m3u8"), "sub", std::nullopt},
      {media_line("TYPE=AUDIO,LANGUAGE=jpn-JP,URI=j.m3u8"), "sub", "https://origin.fake-media.net/ep12/j.m3u8"},
      {media_line("TYPE=AUDIO,LANGUAGE=eng,NAME=English") + "\n" + english, "dub",
       "https://origin.fake-media.net/ep12/a/en.m3u8"},
      {media_line("TYPE=AUDIO,LANGUAGE=en,URI=\"http://x/en.m3u8\"") + "\r\n" + english, "dub",
       "https://origin.fake-media.net/ep12/a/en.m3u8"},
      {media_line("TYPE=SUBTITLES,LANGUAGE=en,URI=s.m3u8"), "dub", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_audio_rendition(c.master, kBase, c.language), c.expected) << c.master;
  // A base that is not an absolute URL leaves the relative URI unresolvable, so the result is
  // empty even though the language matches.
  EXPECT_EQ(pick_audio_rendition(english, "not absolute", "dub"), std::nullopt);
}

}  // namespace
}  // namespace velto
