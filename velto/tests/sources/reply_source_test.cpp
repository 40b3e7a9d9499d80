/*
 * Tests how a provider's reply is read for picture height and audio language. The height comes out
 * of a free-form quality label. The language is sought in the audio tracks, then in members of the
 * source itself, and last in the part of the quality text behind the final bar, with each step
 * reached only when the one before gave "und".
 */
#include "velto/src/sources/reply_source.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace velto {
namespace {

using json = nlohmann::json;

TEST(QualityLabel, ReadsAHeight) {
  struct Case {
    std::string label;
    std::optional<std::uint32_t> height;
  };
  // Digits count only with a "p" directly behind, no ASCII letter directly before, and a value
  // from 144 to 4320. A refused match does not end the search: "x720p 1080p" skips the first
  // number and gives 1080. "4K" is found even inside "14k", while "8K" has no meaning here.
  const Case cases[] = {
      {"1080p", 1080},        {"HD 720P", 720},        {"4K", 2160},         {"UHD HDR", 2160},
      {"14k", 2160},          {"x1080p", std::nullopt}, {"-1080p", 1080},     {"1080", std::nullopt},
      {"1080i", std::nullopt}, {"1440p60", 1440},       {"0720p", 720},       {"144p", 144},
      {"143p", std::nullopt}, {"4320p", 4320},         {"4321p", std::nullopt}, {"8K", std::nullopt},
      {"123456789012p", std::nullopt}, {"x720p 1080p", 1080}, {"1080p|English", 1080}, {"", std::nullopt},
      {"\xC3\xA9" "1080p", 1080},  // a non-ASCII letter before it is no ASCII letter
      {"480 p", std::nullopt}, {"2160P HDR10", 2160},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_quality_label(c.label), c.height) << c.label;
}

TEST(SourceAudioLanguage, ReadsTracksThenMembersThenQuality) {
  struct Case {
    std::string source;
    std::string expected;
  };
  // Only a boolean true marks the default track; with the text "true" the first track is taken.
  // Inside a track a non-string language hides the label, so the Hindi one gives "und", yet among
  // the source's own members the same 5 lets "lang" answer.
  const Case cases[] = {
      {R"({"audioTracks":[{"language":"Japanese"},{"language":"English","default":true}]})", "en"},
      {R"({"audioTracks":[{"language":"Japanese"},{"language":"English","default":"true"}]})", "ja"},
      {R"({"audioTracks":[{"label":"Hindi"}]})", "hi"},
      {R"({"audioTracks":[{"language":5,"label":"Hindi"}]})", "und"},
      {R"({"audioTracks":[{"language":"sub"}],"language":"fr"})", "fr"},
      {R"({"audioTracks":["English"],"lang":"de"})", "de"},
      {R"({"audioTracks":[],"lang":"de"})", "de"},
      {R"({"language":5,"lang":"de"})", "de"},
      {R"({"audio":"dub"})", "und"},
      {R"({"audio":"Tamil","language":"und"})", "ta"},
      {R"({"quality":"1080p|Tamil"})", "ta"},
      {R"({"quality":"1080p|x|Original"})", "und"},
      {R"({"quality":"1080p|x|spa","language":"original"})", "es"},
      {R"({"quality":"1080p"})", "und"},
      {R"({"quality":7})", "und"},
      {R"([1,2])", "und"},
      {R"("English")", "und"},
  };
  for (const auto& c : cases) EXPECT_EQ(source_audio_language(json::parse(c.source)), c.expected) << c.source;
}

}  // namespace
}  // namespace velto
