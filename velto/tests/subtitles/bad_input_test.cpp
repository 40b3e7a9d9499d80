// Input no editor meant to write: the answer is a sound WebVTT document or a
// refusal, never a crash, and its size follows the input's.
#include "velto/src/subtitles/webvtt.hpp"
#include "velto/tests/subtitles/webvtt_shape.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

using velto::subtitles::convert_subtitles_to_webvtt;
using velto::subtitles::SubtitleError;
using velto::subtitles::testing::check_conversion;

using namespace std::string_literals;

// 50 times 2^20, which is 52428800 bytes.
constexpr std::size_t FIFTY_MB = 50u << 20;

// Appends whole pieces, so the result can run past `size` by up to one byte less than a piece:
// "abc" with size 7 gives 9 bytes. The reserve covers that excess. An empty piece with a size
// above zero would loop forever.
std::string repeated(std::string_view piece, std::size_t size) {
  std::string out;
  out.reserve(size + piece.size());
  while (out.size() < size) out.append(piece);
  return out;
}

// The standard fixes the output of mt19937_64 for a given seed, so a failing input comes back the
// same on the next run.
std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t r = rng();
    // One draw fills eight bytes, lowest first, whatever the machine's byte order. The second
    // bound cuts the last draw short when the size is not a multiple of eight.
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(r >> (8 * k));
  }
  return out;
}

struct Case {
  std::string name;
  std::string input;
  std::optional<SubtitleError> error;  // none: converts
};

// check_conversion looks at refusals as well as documents, and an empty answer means no complaint.
// A failed ASSERT leaves just this function, so the caller's loop goes on to the next case; it
// also keeps `out` from being dereferenced when it holds an error.
void expect_sound(const Case& c) {
  const auto out = convert_subtitles_to_webvtt(c.input);
  EXPECT_EQ(check_conversion(c.input, out), "") << c.name;
  if (c.error) {
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error(), *c.error) << c.name;
  } else {
    ASSERT_TRUE(out.has_value()) << c.name << ": " << to_string(out.error());
    // '&' written as "&amp;" is the largest growth there is.
    EXPECT_LE(out->size(), 5 * c.input.size() + 64) << c.name;
  }
}

TEST(BadInput, SmallFilesOfNoFormat) {
  // Encoding is judged before cues are looked for: 0x89 and 0x8B cannot begin a UTF-8 character,
  // while 0x01 and a zero byte are valid text with no cue in it. The `s` suffix keeps the zero
  // bytes of the PNG and gzip headers, where a plain literal would stop at the first.
  const Case cases[] = {
      {"empty", "", SubtitleError::NoCues},
      {"one byte", "\x01", SubtitleError::NoCues},
      {"a zero byte", std::string(1, '\0'), SubtitleError::NoCues},
      {"random bytes", random_bytes(4096, 1), SubtitleError::InvalidUtf8},
      {"a byte-order mark alone", "\xFF\xFE", SubtitleError::NoCues},
      {"a PNG header", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, SubtitleError::InvalidUtf8},
      {"a gzip header", "\x1F\x8B\x08\0\0\0\0\0"s, SubtitleError::InvalidUtf8},
      {"HTML error page", "<html><body>403 Forbidden</body></html>", SubtitleError::NoCues},
      {"only arrows", "-->\n-->\n\n--> -->", SubtitleError::NoCues},
      {"timing lines only", "00:00:01,000 --> 00:00:02,000\n\n00:00:03,000 --> 00:00:04,000",
       SubtitleError::NoCues},
  };
  for (const Case& c : cases) expect_sound(c);
}

TEST(BadInput, FiftyMegabyteFiles) {
  // Surrogates are 2048 of the 65536 UTF-16 units, so random units contain an unpaired one almost
  // at once. The SRT case is the one that has to be converted to its end.
  const Case cases[] = {
      {"random bytes", random_bytes(FIFTY_MB, 2), SubtitleError::InvalidUtf8},
      {"random bytes behind a UTF-16 mark", "\xFF\xFE" + random_bytes(FIFTY_MB, 3),
       SubtitleError::UnpairedSurrogate},
      {"a feature film's SRT cues over and over",
       repeated("1234\r\n01:23:45,678 --> 01:23:47,890\r\n<i>Where were you last night?</i>\r\n"
                "- I was at home.\r\n\r\n",
                FIFTY_MB),
       std::nullopt},
  };
  for (const Case& c : cases) expect_sound(c);
}

// Shapes that would take quadratic time or memory in a careless reader, as
// large as the stream surface hands over (4 MiB): enough to make such a
// reader hang.
TEST(BadInput, PathologicalShapes) {
  constexpr std::size_t SIZE = 4u << 20;
  // No blank line closes the piece, so in the repeated input the next line of 4096 digits directly
  // follows the text "x" and directly precedes a timing line.
  std::string long_counter_cue(4096, '7');
  long_counter_cue += "\n00:00:01,000 --> 00:00:02,000\nx\n";
  // Some refusals here come from missing cues, not from the odd shape: the Format line with
  // 2097152 extra fields still ends in Text, but no Dialogue line follows it. The unclosed
  // override blocks convert because the "x" before them remains.
  const Case cases[] = {
      {"one long line", std::string(SIZE, 'a'), SubtitleError::NoCues},
      {"one cue with megabytes of text",
       "1\n00:00:01,000 --> 00:00:02,000\n" + repeated("text --> ", SIZE), std::nullopt},
      {"line feeds", std::string(SIZE, '\n'), SubtitleError::NoCues},
      {"the shortest SRT cues, without blank lines", repeated("0:0.0-->0:0.1\na\n", SIZE), std::nullopt},
      {"SRT cues, every other one dropped",
       repeated("1\n00:00:02,000 --> 00:00:03,000\nkept\n\n2\n00:00:01,000 --> 00:00:01,000\nx\n\n", SIZE),
       std::nullopt},
      {"cues in reverse order",
       [] {
         std::string srt;
         // Starts fall second by second but wrap at the hour: s = 3600 gives 0:0:0,600 and s =
         // 3599 gives 0:59:59,599. The shared end of 99 hours lies after all of them, so no cue is
         // dropped as reversed.
         for (std::uint64_t s = 100'000; s > 0; --s) {
           srt += "0:" + std::to_string(s / 60 % 60) + ":" + std::to_string(s % 60) + "," +
                  std::to_string(s % 1000) + " --> 99:00:00,000\nx\n";
         }
         return srt;
       }(),
       std::nullopt},
      {"one ASS cue of ampersands, each written in five bytes",
       "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00," + std::string(SIZE, '&'),
       std::nullopt},
      {"an ASS Format line of millions of fields",
       "[Events]\nFormat: " + repeated("a,", SIZE) + "Start, End, Text\n", SubtitleError::NoCues},
      {"an override block that never closes",
       "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,x{" + repeated("\\p1\\", SIZE),
       std::nullopt},
      {"override blocks that never end",
       "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,x" + repeated("{", SIZE),
       std::nullopt},
      {"a line of many \"[Events]\" between white space",
       repeated(" ", SIZE / 2) + repeated("[Events]", SIZE / 4) + repeated(" ", SIZE / 4),
       SubtitleError::NoCues},
      {"a long counter line before every timing line", repeated(long_counter_cue, SIZE), std::nullopt},
      {"white space lines of every kind", repeated("\u3000\u00A0 \t\u2028\n", SIZE), SubtitleError::NoCues},
  };
  for (const Case& c : cases) expect_sound(c);
}

TEST(BadInput, TimesAtTheEdges) {
  // 5124095576030:25:51,615 is 2^64 - 1 ms, the last time that can be read. As an end it still
  // leaves room for a start 1 ms earlier; one millisecond more does not read, and its cue is lost.
  const Case cases[] = {
      {"hours over 99",
       "1\n123:59:59,999 --> 1234:00:00,000\nx\n", std::nullopt},
      {"the last millisecond of 64 bits ends nothing",
       "1\n5124095576030:25:51,614 --> 5124095576030:25:51,615\nlast\n", std::nullopt},
      {"past 64 bits",
       "1\n5124095576030:25:51,615 --> 5124095576030:25:51,616\nx\n", SubtitleError::NoCues},
      {"negative and reversed",
       "1\n-00:00:01,000 --> 00:00:02,000\nx\n\n2\n00:00:03,000 --> 00:00:02,000\ny\n",
       SubtitleError::NoCues},
  };
  for (const Case& c : cases) expect_sound(c);
  // The table proves just that this input converts to something sound; the exact text shows that
  // no digit is lost at the limit.
  EXPECT_EQ(convert_subtitles_to_webvtt("1\n5124095576030:25:51,614 --> 5124095576030:25:51,615\nlast\n"),
            "WEBVTT\n\n5124095576030:25:51.614 --> 5124095576030:25:51.615\nlast");
}

}  // namespace
