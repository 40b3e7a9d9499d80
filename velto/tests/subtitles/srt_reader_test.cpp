/*
 * Runs SRT text through the conversion and compares the whole WebVTT result, then drives the block
 * parser by hand. The conversion tests are tables handed to expect_conversions, each row holding a
 * description, an input and the expected document, with an empty document where no cue survives.
 * The last test calls parse_srt_block repeatedly on one LineCursor, which carries the reading
 * position from call to call.
 */
#include "velto/src/subtitles/srt_reader.hpp"
#include "velto/tests/subtitles/conversion_cases.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using velto::subtitles::LineCursor;
using velto::subtitles::parse_srt_block;

using velto::subtitles::testing::expect_conversions;

// Times are rewritten in one form: hours are added when absent and the fraction is read as a
// decimal part of a second, not as a count of milliseconds. So "01:02.5" becomes 00:01:02.500 and
// "01:03,04" becomes 00:01:03.040. Hours may outgrow two digits, as in 100:00:00.000. Counters are
// thrown away, and white space is trimmed at line ends but kept between words, so "  a  b  " gives
// "a  b".
TEST(SrtConversion, ReadsTheBlocksOfTheFormat) {
  expect_conversions({
      {"counter, timing, two text lines",
       "1\n00:00:01,000 --> 00:00:02,000\nline one\nline two\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nline one\nline two"},
      {"no counter line",
       "00:00:01,000 --> 00:00:02,000\nhi\n\n00:00:03.000 --> 00:00:04.000\nthere",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nhi\n\n00:00:03.000 --> 00:00:04.000\nthere"},
      {"position settings after the end time are dropped",
       "1\n00:00:01,000 --> 00:00:02,000 X1:100 X2:600 Y1:50 Y2:100\nhi\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nhi"},
      {"no spaces around the arrow; minutes and seconds only",
       "1\n01:02.5-->01:03,04\nhi\n",
       "WEBVTT\n\n00:01:02.500 --> 00:01:03.040\nhi"},
      {"numbering gaps and counters out of order do not matter",
       "7\n00:00:01,000 --> 00:00:02,000\na\n\n3\n00:00:03,000 --> 00:00:04,000\nb\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\na\n\n00:00:03.000 --> 00:00:04.000\nb"},
      {"stray white space: around lines, on blank lines, inside the text",
       "  1 \n 00:00:01,000 --> 00:00:02,000 \n  a  b  \n \t \n2\n00:00:03,000 --> 00:00:04,000\n c\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\na  b\n\n00:00:03.000 --> 00:00:04.000\nc"},
      {"several blank lines between blocks, none at the end",
       "\n\n1\n00:00:01,000 --> 00:00:02,000\na\n\n\n\n2\n00:00:03,000 --> 00:00:04,000\nb",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\na\n\n00:00:03.000 --> 00:00:04.000\nb"},
      {"a cue after 99 hours",
       "1\n100:00:00,000 --> 100:00:01,500\nlate\n",
       "WEBVTT\n\n100:00:00.000 --> 100:00:01.500\nlate"},
  });
}

// Just the '>' that completes an arrow is replaced, which leaves tags and a lone '<' as they were.
// In "--->" the first hyphen is plain text and the rest is an arrow, giving "---&gt;"; "-->-->"
// holds two arrows and both are rewritten.
TEST(SrtConversion, KeepsMarkupButNeverACueBoundaryInText) {
  expect_conversions({
      {"italics and font tags pass through; '&' and '<' are not escaped",
       "1\n00:00:01,000 --> 00:00:02,000\n<i>Tom</i> & <font color=\"red\">Jerry</font> <3\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<i>Tom</i> & <font color=\"red\">Jerry</font> <3"},
      {"an arrow in the text would end the cue in WebVTT",
       "1\n00:00:01,000 --> 00:00:02,000\nleft --> right\n--->\n-->-->\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nleft --&gt; right\n---&gt;\n--&gt;--&gt;"},
  });
}

// A timing line starts a new cue even without a blank line before it. A number directly above that
// timing line is taken as its counter and must not end up in the previous cue's text: the "2"
// after "one" vanishes, while "42" at the end stays because no timing line comes next. Lines above
// the first timing line belong to no cue and are dropped.
TEST(SrtConversion, SplitsCuesWhoseBlankLinesWereLost) {
  expect_conversions({
      {"counter and timing right after the text",
       "1\n00:00:01,000 --> 00:00:02,000\none\n2\n00:00:03,000 --> 00:00:04,000\ntwo\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\none\n\n00:00:03.000 --> 00:00:04.000\ntwo"},
      {"timing right after the text, no counters",
       "00:00:01,000 --> 00:00:02,000\none\n00:00:03,000 --> 00:00:04,000\ntwo\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\none\n\n00:00:03.000 --> 00:00:04.000\ntwo"},
      {"a number in the text stays text when no timing follows it",
       "1\n00:00:01,000 --> 00:00:02,000\nThe answer is\n42\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nThe answer is\n42"},
      {"a header line glued to the first cue",
       "Subtitles by someone\n1\n00:00:01,000 --> 00:00:02,000\nhi\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nhi"},
  });
}

// The cue starting at 5 seconds is given first and must come out last. The two that start at 1
// second keep the order they were given in.
TEST(SrtConversion, OrdersCuesByStartKeepingTiesInInputOrder) {
  expect_conversions({
      {"out of order, with a tie",
       "1\n00:00:05,000 --> 00:00:06,000\nthird\n\n2\n00:00:01,000 --> 00:00:02,000\nfirst\n\n"
       "3\n00:00:01,000 --> 00:00:09,000\nsecond\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nfirst\n\n00:00:01.000 --> 00:00:09.000\nsecond\n\n"
       "00:00:05.000 --> 00:00:06.000\nthird"},
  });
}

// Each bad block follows a good cue that starts at 9 seconds, and the result must equal that cue
// alone. A bad cue that slipped through would add a block to the output, so the comparison fails
// rather than passing on a mere non-empty answer. The last two rows leave out the good cue, to
// show what happens when nothing survives.
TEST(SrtConversion, DropsCuesThatCannotBeShown) {
  // The blank line at the end keeps the block under test apart from this cue's text.
  const std::string kept = "9\n00:00:09,000 --> 00:00:10,000\nkept\n\n";
  const std::string webvtt = "WEBVTT\n\n00:00:09.000 --> 00:00:10.000\nkept";
  expect_conversions({
      {"end equal to start", kept + "1\n00:00:01,000 --> 00:00:01,000\nx\n", webvtt},
      {"end before start", kept + "1\n00:00:02,000 --> 00:00:01,000\nx\n", webvtt},
      {"negative start", kept + "1\n-00:00:01,000 --> 00:00:02,000\nx\n", webvtt},
      {"no text", kept + "1\n00:00:01,000 --> 00:00:02,000\n\n", webvtt},
      {"white space only", kept + "1\n00:00:01,000 --> 00:00:02,000\n\u3000\u00A0\n", webvtt},
      {"time without milliseconds", kept + "1\n00:00:01 --> 00:00:02\nx\n", webvtt},
      {"no end time", kept + "1\n00:00:01,000 -->\nx\n", webvtt},
      {"counter without timing", kept + "1\nx\n", webvtt},
      {"counter alone", kept + "1\n", webvtt},
      {"every cue dropped",
       "1\n00:00:01,000 --> 00:00:01,000\nx\n\n2\n00:00:02,000 --> 00:00:03,000\n \n", ""},
      {"no SRT at all", "just some text\nover two lines\n", ""},
  });
}

TEST(ParseSrtBlock, GivesEachKeptBlockThenNone) {
  LineCursor cursor("1\n00:00:01,000 --> 00:00:02,000\na\n\n2\n00:00:02,000 --> 00:00:02,000\nb\n\n"
                    "3\n00:00:03,000 --> 00:00:04,000\nc");
  EXPECT_EQ(parse_srt_block(cursor), "00:00:01.000 --> 00:00:02.000\na");
  // The second block ends at the moment it starts, so this one call reads past it and returns the
  // third. A caller can therefore take nullopt to mean the end of input, not a skipped block.
  EXPECT_EQ(parse_srt_block(cursor), "00:00:03.000 --> 00:00:04.000\nc");
  EXPECT_EQ(parse_srt_block(cursor), std::nullopt);
  EXPECT_TRUE(cursor.at_end());
  // Asking again at the end gives nullopt again, so a loop may call once too often without harm.
  EXPECT_EQ(parse_srt_block(cursor), std::nullopt);
}

}  // namespace
