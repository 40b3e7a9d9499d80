// Segment durations as the format writes them.
#include "velto/src/hls/media_tags.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velto::hls {
namespace {

TEST(SegmentDuration, ReadsTheNumbersTheFormatWrites) {
  struct Case {
    std::string line;
    double seconds;
  };
  const Case cases[] = {
      {"#EXTINF:4,", 4},
      {"#EXTINF:4", 4},  // no comma: what packagers of old wrote
      {"#EXTINF:6.006,", 6.006},
      {"#EXTINF:10.000000,", 10},
      {"#EXTINF:0,", 0},
      {"#EXTINF:.5,", 0.5},
      {"#EXTINF:5.,", 5},
      {"#EXTINF: 4.0 ,", 4},
      {"#EXTINF:2.002,Opening, part 1", 2.002},
      {"#EXTINF:007,", 7},
      // A whole film as one segment.
      {"#EXTINF:7260.5,", 7260.5},
      {"#EXTINF:86400,", 86400},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_duration(c.line), c.seconds) << c.line;
}

// Passed on, each of these has the player take the rest of the line for an
// address or place a segment nowhere on its time line.
TEST(SegmentDuration, RefusesWhatIsNoFiniteNonNegativeDuration) {
  const std::string huge = "#EXTINF:1" + std::string(308, '0') + ",";
  const std::string cases[] = {
      "#EXTINF:NaN,",
      "#EXTINF:nan,",
      "#EXTINF:-2.0,",
      "#EXTINF:-0,",
      "#EXTINF:+4,",
      "#EXTINF:1e308,",
      "#EXTINF:4E0,",
      "#EXTINF:inf,",
      "#EXTINF:Infinity,",
      "#EXTINF:,",
      "#EXTINF:",
      "#EXTINF: ,title",
      "#EXTINF:.,",
      "#EXTINF:4.0.1,",
      "#EXTINF:0x10,",
      "#EXTINF:4s,",
      "#EXTINF:4 5,",
      "#EXTINF:\xEF\xBC\x94,",  // a full-width four
      "#EXTINF:86400.001,",     // past a day
      huge,                     // finite as a double, past any time line
      "#EXT-X-TARGETDURATION:4",
  };
  for (const auto& line : cases) EXPECT_EQ(segment_duration(line), std::nullopt) << line.substr(0, 40);
}

}  // namespace
}  // namespace velto::hls
