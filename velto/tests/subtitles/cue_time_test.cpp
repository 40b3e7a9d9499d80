#include "velto/src/subtitles/cue_time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using velto::subtitles::append_cue_time;
using velto::subtitles::parse_cue_timestamp;

TEST(ParseCueTimestamp, ReadsSrtAndAssForms) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> ms;
  };
  const Case cases[] = {
      {"00:01:02,345", 62'345},
      {"0:01:02.345", 62'345},
      {"01:02.5", 62'500},
      {"1:02:03.04", 3'723'040},
      {"0:00:01.5", 1'500},
      {"00:00:01.50", 1'500},
      {"00:00:01.500", 1'500},
      {"  00:00:01,000\t", 1'000},           // white space around is ignored
      {"\u00A000:00:01,000\u3000", 1'000},   // Unicode white space too
      {"100:00:00,000", 360'000'000},        // hours have no bound
      {"5999:59.999", 359'999'999},          // nor do minutes when they come first
      {"0001:0002:0003.004", 3'723'004},     // leading zeros
      {"1.2.3:00:00,000", std::nullopt},     // the last '.' or ',' marks the fraction
      {"00:00:01", std::nullopt},            // no fraction
      {"00:00:01,", std::nullopt},
      {"00:00:01,0000", std::nullopt},       // four fraction digits
      {"00:00:01,5a", std::nullopt},
      {"00:60:00,000", std::nullopt},        // a minute field after the hours above 59
      {"00:00:60,000", std::nullopt},
      {"60:00,000", 3'600'000},              // minutes first: no bound
      {"00:60,000", std::nullopt},           // seconds above 59
      {"1:00:00:00,000", std::nullopt},      // four pieces
      {"01,000", std::nullopt},              // one piece
      {":01,000", std::nullopt},             // an empty piece
      {"-00:00:01,000", std::nullopt},       // negative
      {"+00:00:01,000", std::nullopt},
      {"00: 00:01,000", std::nullopt},       // white space inside
      {"０0:00:01,000", std::nullopt},        // only ASCII digits
      {"", std::nullopt},
      {",", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_cue_timestamp(c.text), c.ms) << '"' << c.text << '"';
  }
}

TEST(ParseCueTimestamp, RefusesWhatDoesNotFitIn64Bits) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();  // 18446744073709551615 ms
  EXPECT_EQ(parse_cue_timestamp("5124095576030:25:51,615"), max);
  EXPECT_EQ(parse_cue_timestamp("5124095576030:25:51,616"), std::nullopt);
  EXPECT_EQ(parse_cue_timestamp("5124095576031:00:00,000"), std::nullopt);
  EXPECT_EQ(parse_cue_timestamp("99999999999999999999999:00,000"), std::nullopt);
  EXPECT_EQ(parse_cue_timestamp("00:00000000000000000000000000059,000"), 59'000);
}

TEST(AppendCueTime, WritesHoursWithAtLeastTwoDigits) {
  struct Case {
    std::uint64_t ms;
    std::string text;
  };
  const Case cases[] = {
      {0, "00:00:00.000"},
      {3'661'005, "01:01:01.005"},
      {62'500, "00:01:02.500"},
      {359'999'999, "99:59:59.999"},
      {360'000'000, "100:00:00.000"},
      {std::numeric_limits<std::uint64_t>::max(), "5124095576030:25:51.615"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    append_cue_time(out, c.ms);
    EXPECT_EQ(out, "x" + c.text);
    EXPECT_EQ(parse_cue_timestamp(c.text), c.ms) << "a written time reads back";
  }
}

}  // namespace
