/*
 * Feeds raw bytes to decode_subtitle_text and checks the UTF-8 text or the exact error that comes
 * back. Valid UTF-16 and UTF-8 must lead to the same kind of text, with line ends unified and
 * leading marks gone, while malformed input is refused rather than patched. Inputs with zero bytes
 * use the s suffix, since a plain literal would be cut at the first zero.
 */
#include "velto/src/subtitles/subtitle_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using velto::subtitles::decode_subtitle_text;
using velto::subtitles::SubtitleError;

using namespace std::string_literals;

// "A\n" and U+1F600 as UTF-16 units, little- and big-endian.
const std::string LE = "A\0\n\0\x3D\xD8\x00\xDE"s;
// U+1F600 needs two units: 0x1F600 - 0x10000 is 0xF600, which splits into the high surrogate D83D
// and the low surrogate DE00.
const std::string BE = "\0A\0\n\xD8\x3D\xDE\x00"s;
const std::string DECODED = "A\n\xF0\x9F\x98\x80";

// Without a mark, the place of the zero byte in the first pair tells the order: "A\0" is
// little-endian, "\0A" big-endian. A mark with nothing after it is valid, empty text.
TEST(DecodeSubtitleText, ReadsUtf16InEitherOrderWithOrWithoutAMark) {
  EXPECT_EQ(decode_subtitle_text("\xFF\xFE" + LE), DECODED);
  EXPECT_EQ(decode_subtitle_text("\xFE\xFF" + BE), DECODED);
  EXPECT_EQ(decode_subtitle_text(LE), DECODED);
  EXPECT_EQ(decode_subtitle_text(BE), DECODED);
  EXPECT_EQ(decode_subtitle_text("\xFF\xFE"), "");
}

TEST(DecodeSubtitleText, RefusesBrokenUtf16) {
  struct Case {
    std::string bytes;
    SubtitleError error;
  };
  // Literals are split after some escapes because a hex escape swallows each hex digit that
  // follows: "\xFEA" would be a single escape. In the row with two high surrogates, the second has
  // its low half, but the first is still unpaired, so the whole text is refused.
  const Case cases[] = {
      {"\xFF\xFE" "A\0B"s, SubtitleError::OddUtf16Length},
      {"\xFE\xFF\0"s, SubtitleError::OddUtf16Length},
      {"A\0B"s, SubtitleError::OddUtf16Length},                          // no mark
      {"\xFF\xFE" "A\0\x3D\xD8"s, SubtitleError::UnpairedSurrogate},     // high at the end
      {"\xFF\xFE" "\x3D\xD8" "A\0"s, SubtitleError::UnpairedSurrogate},  // high, then no low
      {"\xFF\xFE" "\x3D\xD8\x3D\xD8\x00\xDE"s, SubtitleError::UnpairedSurrogate},
      {"\xFE\xFF" "\xDE\x00"s, SubtitleError::UnpairedSurrogate},        // low alone
      {"\0A\xDC\x00"s, SubtitleError::UnpairedSurrogate},
  };
  for (const Case& c : cases) {
    const auto text = decode_subtitle_text(c.bytes);
    // Stops here when the decoder accepts the bytes, because error() may not be called on a result
    // that holds a value.
    ASSERT_FALSE(text.has_value()) << testing::PrintToString(c.bytes);
    EXPECT_EQ(text.error(), c.error) << testing::PrintToString(c.bytes);
  }
}

TEST(DecodeSubtitleText, RefusesInvalidUtf8WithoutRepairingIt) {
  const std::string cases[] = {
      "caf\xE9",               // Latin-1
      "\xC0\xAF",              // overlong
      "\xED\xA0\x80",          // an encoded surrogate
      "\xF4\x90\x80\x80",      // past U+10FFFF
      "\xE3\x81",              // cut short
      "\x80 stray continuation",
      "\xFF\xFF",
      "\xFE\x00",              // looks like neither mark
  };
  for (const std::string& bytes : cases) {
    const auto text = decode_subtitle_text(bytes);
    ASSERT_FALSE(text.has_value()) << testing::PrintToString(bytes);
    EXPECT_EQ(text.error(), SubtitleError::InvalidUtf8);
  }
}

// A carriage return with its line feed counts as one line end, and a lone one counts as its own.
// So "a\r\r\nb" has two line ends, and "\n\r" also gives two because that order is not a pair.
TEST(DecodeSubtitleText, DropsLeadingMarksAndMakesEveryLineEndALineFeed) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"\xEF\xBB\xBF" "a", "a"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},  // only at the very start
      {"\xFF\xFE\xFF\xFE" "a\0"s, "a"},                               // a mark, then U+FEFF
      {"a\r\nb\rc\nd", "a\nb\nc\nd"},
      {"a\r\r\nb", "a\n\nb"},
      {"\r\n\r\n", "\n\n"},
      {"\n\r", "\n\n"},
      {"ab\0c"s, "ab\0c"s},  // a zero byte past the first two is just UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_subtitle_text(c.bytes), c.text) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
