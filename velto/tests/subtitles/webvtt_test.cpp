/*
 * Covers the whole conversion and the pieces that build its output. The first tests go through
 * convert_subtitles_to_webvtt and pin down how it chooses between passing WebVTT through, reading
 * SRT and reading ASS. The rest call format_webvtt_cue, cue_sort_key and WebvttWriter directly: a
 * cue is formatted or dropped, ordered by the start in its block, and joined into a document by
 * finish.
 */
#include "velto/src/subtitles/cue_block.hpp"
#include "velto/src/subtitles/webvtt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using velto::subtitles::convert_subtitles_to_webvtt;
using velto::subtitles::cue_sort_key;
using velto::subtitles::format_webvtt_cue;
using velto::subtitles::SubtitleError;
using velto::subtitles::WebvttWriter;

using namespace std::string_literals;

// The leading line feed makes a blank line when this is put after another line, so that line stays
// out of the cue's block.
const std::string SRT_CUE = "\n1\n00:00:01,000 --> 00:00:02,000\nhi\n";

// Cues are not rewritten on this path: "00:01.000" keeps its short form, where a converted cue
// would gain hours. Trailing blank lines stay too.
TEST(WebvttPassThrough, KeepsAWebvttFileAsItIsBarItsMarkAndLineEnds) {
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"WEBVTT", "WEBVTT"},
      {"WEBVTT\n", "WEBVTT\n"},
      {"\xEF\xBB\xBFWEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\nhi\r\n",
       "WEBVTT\n\n00:01.000 --> 00:02.000\nhi\n"},
      {"WEBVTT - Title\n\nNOTE anything\n", "WEBVTT - Title\n\nNOTE anything\n"},
      {"WEBVTT\tTitle\rx", "WEBVTT\tTitle\nx"},
      // Not checked: whatever follows the header is the file's own business.
      {"WEBVTT\n\nnot a cue --> at all\n\n\n", "WEBVTT\n\nnot a cue --> at all\n\n\n"},
      {"\xFF\xFE" "W\0E\0B\0V\0T\0T\0\r\0\n\0"s, "WEBVTT\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convert_subtitles_to_webvtt(c.input), c.output) << testing::PrintToString(c.input);
  }
}

// The header word must be followed by a space, a tab or the line's end. A no-break space does not
// count, although it is white space when text is trimmed.
TEST(WebvttPassThrough, NeedsTheHeaderExactlyOnTheFirstLine) {
  // Each of these is read as SRT: with an SRT cue after it, it converts.
  const std::string not_headers[] = {"WEBVTTX", "webvtt", " WEBVTT", "\nWEBVTT", "WEBVT",
                                     "WEBVTT\u00A0title"};
  for (const std::string& first : not_headers) {
    const auto alone = convert_subtitles_to_webvtt(first + "\n");
    ASSERT_FALSE(alone.has_value()) << first;
    EXPECT_EQ(alone.error(), SubtitleError::NoCues);
    EXPECT_EQ(convert_subtitles_to_webvtt(first + "\n" + SRT_CUE),
              "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nhi")
        << first;
  }
}

// The inputs fail at different stages: nothing left after decoding, lines without a timing, an
// [Events] section with no events, and counters alone. All must end in the same error.
TEST(ConvertSubtitles, RefusesWhatHoldsNoCue) {
  const std::string inputs[] = {"", "\n\n\n", "\xEF\xBB\xBF", "hello", "[Events]\n",
                                "1\n2\n3\n"};
  for (const std::string& input : inputs) {
    const auto out = convert_subtitles_to_webvtt(input);
    ASSERT_FALSE(out.has_value()) << testing::PrintToString(input);
    EXPECT_EQ(out.error(), SubtitleError::NoCues);
  }
}

// The [Events] line stands after the cue here, so the choice of format can't rest on the beginning
// of the file.
TEST(ConvertSubtitles, SrtAndAssDecideOnAnEventsLine) {
  // An SRT cue in a file with an [Events] line is not read: the file is ASS.
  const auto out = convert_subtitles_to_webvtt(SRT_CUE + "\n[Events]\n");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), SubtitleError::NoCues);
}

// Both times and text are trimmed before use, and short times are filled out: "0:00:01.5" becomes
// 00:00:01.500. An unreadable time on either side, an end not after the start, or text of nothing
// but white space gives nullopt.
TEST(FormatWebvttCue, WritesOrDropsOneCue) {
  EXPECT_EQ(format_webvtt_cue("0:00:01.5", " 00:00:02,000 ", "\n  hi there \n"),
            "00:00:01.500 --> 00:00:02.000\nhi there");
  EXPECT_EQ(format_webvtt_cue("00:00:01,000", "00:00:02,000", "a --> b"),
            "00:00:01.000 --> 00:00:02.000\na --&gt; b");
  EXPECT_EQ(format_webvtt_cue("00:00:01,000", "00:00:01,000", "x"), std::nullopt);
  EXPECT_EQ(format_webvtt_cue("00:00:02,000", "00:00:01,000", "x"), std::nullopt);
  EXPECT_EQ(format_webvtt_cue("00:00:01,000", "00:00:02,000", " \t\u3000"), std::nullopt);
  EXPECT_EQ(format_webvtt_cue("bad", "00:00:02,000", "x"), std::nullopt);
  EXPECT_EQ(format_webvtt_cue("00:00:01,000", "bad", "x"), std::nullopt);
}

TEST(CueSortKey, IsTheStartOfTheBlock) {
  // 1 hour, 1 minute, 1 second and 5 ms: 3,600,000 + 60,000 + 1,000 + 5. In the next line ",1" is
  // a tenth of a second, so 100 hours and 100 ms give 360,000,100. A start that can't be read
  // gives 0 instead of an error.
  EXPECT_EQ(cue_sort_key("01:01:01.005 --> 01:01:02.000\nx"), 3'661'005u);
  EXPECT_EQ(cue_sort_key(*format_webvtt_cue("100:00:00,1", "100:00:01,0", "x")), 360'000'100u);
  EXPECT_EQ(cue_sort_key("garbage --> 00:00:01.000\nx"), 0u);
  EXPECT_EQ(cue_sort_key(""), 0u);
}

// a1 ends at 9 seconds and a2 at 2, yet a1 stays first: ties follow the order of the add calls,
// and the end time plays no part. The result of add says whether the cue was kept.
TEST(WebvttWriter, SortsStablyAndLeavesNoTraceOfDroppedCues) {
  WebvttWriter writer;
  EXPECT_TRUE(writer.empty());
  EXPECT_TRUE(writer.add("00:00:03,000", "00:00:04,000", "c"));
  EXPECT_FALSE(writer.add("00:00:05,000", "00:00:05,000", "dropped"));
  EXPECT_TRUE(writer.add("00:00:01,000", "00:00:09,000", "a1"));
  EXPECT_FALSE(writer.add("x", "00:00:05,000", "dropped"));
  EXPECT_TRUE(writer.add("00:00:01,000", "00:00:02,000", "a2"));
  // finish is called on an rvalue, so the writer is given up here and is not used again.
  EXPECT_EQ(std::move(writer).finish(),
            "WEBVTT\n\n00:00:01.000 --> 00:00:09.000\na1\n\n00:00:01.000 --> 00:00:02.000\na2\n\n"
            "00:00:03.000 --> 00:00:04.000\nc");

  WebvttWriter nothing;
  EXPECT_FALSE(nothing.add("00:00:05,000", "00:00:05,000", "dropped"));
  EXPECT_EQ(std::move(nothing).finish(), std::unexpected(SubtitleError::NoCues));
}

// EmptyWhenTimed accepts a track without cues if at least one dropped cue had valid times and
// failed just for its blank text. Times that can be read are not enough: an end equal to the start
// still leads to NoCues.
TEST(WebvttWriter, AnEmptyTrackNeedsACueWithReadableTimes) {
  using velto::subtitles::WithoutCues;
  WebvttWriter unreadable;
  EXPECT_FALSE(unreadable.add("00:00:05,000", "00:00:05,000", "same start and end"));
  EXPECT_FALSE(unreadable.add("5", "00:00:06,000", "no fraction"));
  EXPECT_EQ(std::move(unreadable).finish(WithoutCues::EmptyWhenTimed), std::unexpected(SubtitleError::NoCues));

  WebvttWriter silent;
  EXPECT_FALSE(silent.add("00:00:05,000", "00:00:06,000", " \n "));
  // The header and its blank line alone, which check_document also accepts as a track without
  // cues.
  EXPECT_EQ(std::move(silent).finish(WithoutCues::EmptyWhenTimed), "WEBVTT\n\n");

  WebvttWriter refusing;
  EXPECT_FALSE(refusing.add("00:00:05,000", "00:00:06,000", ""));
  // The same kind of cue as above, but finish without an argument still refuses a track that has
  // no cue to show.
  EXPECT_EQ(std::move(refusing).finish(), std::unexpected(SubtitleError::NoCues));
}

}  // namespace
