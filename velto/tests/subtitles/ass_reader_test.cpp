/*
 * Checks how ASS becomes WebVTT, first on the text of one event, then on whole files. The
 * ConvertAssText tests call convert_ass_text directly and see its raw result, where a leading line
 * break survives. The AssConversion tests go through convert_subtitles_to_webvtt, so they see what
 * is left once fields are split, times read, text trimmed and cues sorted by start. There an empty
 * expected text stands for a NoCues refusal, while a bare "WEBVTT\n\n" stands for a readable track
 * with nothing to show.
 */
#include "velto/src/subtitles/ass_reader.hpp"
#include "velto/tests/subtitles/conversion_cases.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using velto::subtitles::convert_ass_text;
using velto::subtitles::has_events_section;

// Drops the alignment that convert_ass_text returns, so the tables built on it compare text alone.
std::string converted(std::string_view text) {
  std::string out;
  convert_ass_text(text, out);
  return out;
}

TEST(ConvertAssText, RemovesOverridesAndKeepsTheWords) {
  struct Case {
    std::string text;
    std::string cue;
  };
  // In "a{x{y}b}c" the inner '{' does not nest: the block is "{x{y}" and "b}c" is plain text. A
  // run of \N and \n yields one break, and an override block inside the run does not start a new
  // one.
  const Case cases[] = {
      {"plain, with commas", "plain, with commas"},
      {"{\\an8}top {\\i1}italic{\\i0} end", "top italic end"},
      {"{\\fad(200,200)\\pos(960,80)}sign", "sign"},
      {"a{unclosed \\p1 block", "a"},                                // runs to the end
      {"a{x{y}b}c", "ab}c"},                                        // a block ends at the first '}'
      {"one\\Ntwo", "one\ntwo"},
      {"one\\ntwo", "one\ntwo"},
      {"one\\N\\Ntwo\\N\\n\\Nthree", "one\ntwo\nthree"},            // never two breaks in a row
      {"one\\N{\\i1}\\Ntwo", "one\ntwo"},
      {"\\Nlead", "\nlead"},                                        // the cue's trim removes it
      {"a\\hb", "a\u00A0b"},
      {"Tom & Jerry <3 -->", "Tom &amp; Jerry &lt;3 --&gt;"},
      {"back\\slash \\q \\\\N end\\", "back\\slash \\q \\\n end\\"},  // "\\N": the second '\' breaks
      {"\\{\\i1}x", "\\x"},                                        // "\{" still opens a block
      {"日本語 {\\b1}ç{\\b0}", "日本語 ç"},
  };
  for (const Case& c : cases) EXPECT_EQ(converted(c.text), c.cue) << c.text;
}

// Drawing is a mode that outlasts its override block: a \p number above zero turns it on and zero
// turns it off. What lies between is dropped, line breaks included, which is why "before" and
// "after" join as "beforeafter".
TEST(ConvertAssText, DropsDrawingsBetweenP1AndP0) {
  struct Case {
    std::string text;
    std::string cue;
  };
  // A \p whose number does not read leaves the mode as it was. So "{\p-1}shown" stays visible,
  // while "{\p}" inside a drawing does not end it and the rest is dropped too.
  const Case cases[] = {
      {"{\\p1}m 0 0 l 100 0 100 100{\\p0}after", "after"},
      {"before{\\pos(1,2)\\p2}m 0 0\\N{\\p0}after", "beforeafter"},
      {"{\\p+3}m 0 0{\\p 0 }x", "x"},                 // '+' and white space around the number
      {"{\\p1}m 0 0{\\pbo10}still drawing{\\p0}x", "x"},  // \pbo is not \p
      {"{\\p-1}shown", "shown"},                      // not a number: no change
      {"{\\p4294967296}shown", "shown"},              // beyond 32 bits: no change
      {"{\\p1}m 0 0 {\\p}still drawing", ""},
      {"{p1}m 0 0", ""},                              // a leading tag needs no backslash
  };
  for (const Case& c : cases) EXPECT_EQ(converted(c.text), c.cue) << c.text;
}

// Text is the last of ten fields, so a Dialogue line splits at its first nine commas and later
// commas belong to the text. The closing line feed lets a case append Dialogue lines directly.
const std::string FORMAT =
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

TEST(AssConversion, ReadsDialogueLinesOfTheEventsSection) {
  // Values match fields by their position in the Format line. With "TEXT_NOT, end, Layer, START,
  // text", the second value is the end (2 s), the fourth the start (1 s), and what follows the
  // fourth comma is the text "a, b".
  const velto::subtitles::testing::ConversionCase cases[] = {
      {"the usual ten fields; the text keeps its commas",
       FORMAT + "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hello, world, again\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nHello, world, again"},
      {"comment lines and style lines are not cues",
       "[V4+ Styles]\nFormat: Name, Fontname\nStyle: Default,Arial\n" + FORMAT +
           "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,note\n"
           "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,shown\n",
       "WEBVTT\n\n00:00:03.000 --> 00:00:04.000\nshown"},
      {"fields in any order and any case",
       "[Events]\nFormat: TEXT_NOT, end, Layer, START, text\n"
       "Dialogue: x,0:00:02.00,0,0:00:01.00,a, b\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\na, b"},
      {"a later Format line replaces the earlier one",
       FORMAT + "Format: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,short, form\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nshort, form"},
      {"dialogue before any Format line",
       "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,x\n", ""},
      {"a Format line whose last field is not Text",
       "[Events]\nFormat: Start, End, Text, Style\nDialogue: 0:00:01.00,0:00:02.00,x,Default\n", ""},
      {"a Format line without Start",
       "[Events]\nFormat: Layer, End, Text\nDialogue: 0,0:00:02.00,x\n", ""},
      {"a Dialogue line with too few values",
       FORMAT + "Dialogue: 0,0:00:01.00\n", ""},
      {"dialogue in another section",
       FORMAT + "[Fonts]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,x\n", ""},
      {"the Format line of the styles section does not count",
       "[V4+ Styles]\nFormat: Start, End, Text\n[Events]\nDialogue: 0:00:01.00,0:00:02.00,x\n", ""},
      {"a section header must be \"[Events]\" exactly",
       "[events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,x\n[Events]\n", ""},
      {"cues that cannot be shown are dropped",
       FORMAT + "Dialogue: 0,0:00:02.00,0:00:01.00,Default,,0,0,0,,reversed\n"
                "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}\\N\\h{\\i0}\n"
                "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\p1}m 0 0 l 1 1\n"
                "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,shown\n",
       "WEBVTT\n\n00:00:03.000 --> 00:00:04.000\nshown"},
      {"events whose times do not read are no track",
       FORMAT + "Dialogue: 0,0:00:02.00,0:00:01.00,Default,,0,0,0,,reversed\n"
                "Dialogue: 0,1:00,0:00:02.00,Default,,0,0,0,,no fraction\n",
       ""},
      // A sign track whose every event is a drawing, or a placeholder track
      // of empty events: nothing to show, which is not a broken file.
      {"events of empty text are a track of no cue",
       FORMAT + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}\\N\\h{\\i0}\n"
                "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\an8\\p1}m 0 0 l 1 1\n"
                "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,\n",
       "WEBVTT\n\n"},
      {"a file of no event is no track", "[Script Info]\nTitle: x\n\n" + FORMAT, ""},
      {"indented lines, CR LF line ends, sorted output",
       "  [Events]  \r\n  Format: Start, End, Text \r\n"
       "  Dialogue: 0:00:05.00,0:00:06.00,later  \r\n\tDialogue: 0:00:01.00,0:00:02.00,sooner\r\n",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nsooner\n\n00:00:05.000 --> 00:00:06.000\nlater"},
  };
  velto::subtitles::testing::expect_conversions(cases);
}

// The numpad alignment tag is where a line sits on the screen: the player's
// caption layer reads it from the cue text, as SRT files carry it.
TEST(AssConversion, KeepsTheNumpadAlignmentInFrontOfTheText) {
  // Builds a whole file, so the case that joins two of these repeats the section header and Format
  // line halfway, and the second cue must still be read.
  auto cue = [](std::string_view text) {
    return FORMAT + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,," + std::string(text) + "\n";
  };
  const std::string timing = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n";
  // A single digit from 1 to 9 counts as a position; 0, 10 and x are passed over. Trimming has to
  // come before the tag is put in front: "{\an8}  spaced  " would otherwise keep the spaces behind
  // the brace.
  const velto::subtitles::testing::ConversionCase cases[] = {
      {"upper right", cue("{\\an9}Upper right"), timing + "{\\an9}Upper right"},
      {"top centre among other tags", cue("{\\fad(200,200)\\an8\\i1}Up here{\\i0}"), timing + "{\\an8}Up here"},
      {"a tag in the middle of the line", cue("Said {\\an7}there"), timing + "{\\an7}Said there"},
      {"the first of two holds", cue("{\\an8}a{\\an2}b"), timing + "{\\an8}ab"},
      {"white space around the digit", cue("{\\an 1 }low left"), timing + "{\\an1}low left"},
      {"bottom centre, said outright", cue("{\\an2}low"), timing + "{\\an2}low"},
      {"no such position", cue("{\\an0}{\\an10}{\\anx}plain"), timing + "plain"},
      {"the old \\a tag is not \\an", cue("{\\a6}plain"), timing + "plain"},
      {"a brace after a backslash still opens a tag", cue("\\{\\an8}x"), timing + "{\\an8}\\x"},
      {"the text around it is trimmed", cue("{\\an8}  spaced  "), timing + "{\\an8}spaced"},
      {"a line that is only a tag is no cue", cue("{\\an8}") + cue("shown"), timing + "shown"},
  };
  velto::subtitles::testing::expect_conversions(cases);
}

// The answer is the digit as a character, '9' and not 9, and nullopt when no tag names a position,
// so a caller can tell "none" from an outright '2'.
TEST(ConvertAssText, AnswersTheFirstAlignment) {
  std::string out;
  EXPECT_EQ(convert_ass_text("{\\pos(1,2)\\an9}x{\\an1}", out), '9');
  EXPECT_EQ(out, "x");
  out.clear();
  EXPECT_EQ(convert_ass_text("{\\i1}x", out), std::nullopt);
}

// The whole trimmed line has to match, with U+3000 trimmed like a space. A line that merely
// contains the header must not end the search: "[Events][Events]" fails, yet the next line still
// answers true.
TEST(HasEventsSection, LooksForATrimmedLineOfExactlyEvents) {
  EXPECT_TRUE(has_events_section("[Events]"));
  EXPECT_TRUE(has_events_section("a\n \t[Events]\u3000\nb"));
  EXPECT_FALSE(has_events_section("[Events] x\n[events]\nx[Events]"));
  EXPECT_TRUE(has_events_section("[Events][Events]\n[Events]"));
  EXPECT_FALSE(has_events_section(""));
}

}  // namespace
