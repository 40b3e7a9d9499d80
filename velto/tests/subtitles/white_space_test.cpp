#include "velto/src/subtitles/white_space.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

namespace {

using velto::subtitles::first_token;
using velto::subtitles::is_white_space;
using velto::subtitles::trim_white_space;

TEST(WhiteSpace, IsTheUnicodeWhiteSpaceProperty) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))))
        << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\u00A0\u3000a\u2028\u0085", "a"},
      {"\u200Ba\u200B", "\u200Ba\u200B"},  // zero-width space is not white space
      {"a\u00A0", "a"},
      {"\u00E9\u00A0", "\u00E9"},          // a two-byte letter before a two-byte space
      {"\xA0 a \xC2", "\xA0 a \xC2"},      // broken UTF-8 counts as text
      {" \xE3\x80 ", "\xE3\x80"},          // a cut-off U+3000 is not white space
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(FirstToken, IsTheFirstRunBetweenWhiteSpace) {
  EXPECT_EQ(first_token("  00:01.000 X1:40"), "00:01.000");
  EXPECT_EQ(first_token("\u3000a\u00A0b"), "a");
  EXPECT_EQ(first_token(" \t "), "");
}

}  // namespace
