// Segment durations as the format writes them, and the end a VOD playlist
// has whether or not its provider wrote it.
#include "velto/src/hls/media_tags.hpp"

#include "velto/src/hls/lines.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

bool end_unsaid(std::string_view text) {
  UnsaidEnd end;
  for (std::string_view line : Lines(text)) end.take(trim(line));
  return end.unsaid();
}

TEST(UnsaidEnd, OnlyAVodPlaylistWithoutItsEndList) {
  const std::string segments = "#EXTINF:4,\ns0.ts\n#EXTINF:4,\ns1.ts\n";
  struct Case {
    const char* name;
    std::string text;
    bool unsaid;
  };
  const Case cases[] = {
      {"VOD without its end", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n" + segments, true},
      {"VOD, CRLF, white space", "#EXTM3U\r\n #EXT-X-PLAYLIST-TYPE:VOD \r\n#EXTINF:4,\r\ns0.ts\r\n", true},
      {"VOD with its end", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n" + segments + "#EXT-X-ENDLIST\n", false},
      {"the end before the type", "#EXTM3U\n#EXT-X-ENDLIST\n#EXT-X-PLAYLIST-TYPE:VOD\n" + segments, false},
      {"EVENT", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n" + segments, false},
      {"untyped live", "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n" + segments, false},
      {"lower-case value", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:vod\n" + segments, false},
      {"a longer tag", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE-X:VOD\n" + segments, false},
  };
  for (const auto& c : cases) EXPECT_EQ(end_unsaid(c.text), c.unsaid) << c.name;
}

// Written back in the format's own form: the duration exactly as read, with
// the white space around it gone, one comma, and the title as given. A
// player that met "2.000000 ," took " ," for part of the segment's address.
TEST(SegmentInfo, IsWrittenInTheFormatsOwnForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"#EXTINF:2.000000 ,", "#EXTINF:2.000000,"},
      {"#EXTINF:  2.5,title", "#EXTINF:2.5,title"},
      {"#EXTINF:2,", "#EXTINF:2,"},
      {"#EXTINF:4.0,a, b", "#EXTINF:4.0,a, b"},
      {"#EXTINF:4", "#EXTINF:4,"},
      {"#EXTINF:\t6.006\t, Opening ", "#EXTINF:6.006, Opening "},
      {"#EXTINF:0,", "#EXTINF:0,"},
  };
  for (const auto& [line, written] : cases) {
    const auto info = read_segment_info(line);
    ASSERT_TRUE(info) << line;
    std::string out;
    write_segment_info(out, *info);
    EXPECT_EQ(out, written) << line;
  }
  EXPECT_FALSE(read_segment_info("#EXTINF:NaN,title"));
  EXPECT_FALSE(read_segment_info("#EXT-X-ENDLIST"));
}

TEST(SegmentTimeline, NeedsEveryDurationReadAndSomeSegmentLasting) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool usable;
  };
  const Case cases[] = {
      {"no segment yet", {}, true},
      {"real durations", {"#EXTINF:4,", "#EXTINF:3.5,"}, true},
      {"some of length 0 among real ones", {"#EXTINF:0,", "#EXTINF:4,", "#EXTINF:0.000,"}, true},
      {"one of length 0", {"#EXTINF:0,"}, false},
      {"every one of length 0", {"#EXTINF:0,", "#EXTINF:0.000000,", "#EXTINF:.0,"}, false},
      {"an unreadable one among real ones", {"#EXTINF:4,", "#EXTINF:NaN,"}, false},
  };
  for (const auto& c : cases) {
    SegmentTimeline timeline;
    for (const auto& line : c.lines) timeline.take(read_segment_info(line));
    EXPECT_EQ(timeline.usable(), c.usable) << c.name;
  }
}

}  // namespace
}  // namespace velto::hls
