#include "platform/text/trim.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::text {
namespace {

TEST(TrimWhiteSpace, TakesEveryUnicodeWhiteSpaceFromBothEnds) {
  struct Case {
    std::string text;
    std::string both;  // trim_white_space
    std::string end;   // trim_white_space_end
  };
  const Case cases[] = {
      {"", "", ""},
      {"word", "word", "word"},
      {" \t\n\v\f\rword \t\n\v\f\r", "word", " \t\n\v\f\rword"},
      // U+00A0 no-break, U+3000 ideographic, U+2028 line separator, U+0085 next line
      {"\xC2\xA0\xE3\x80\x80reload\xE2\x80\xA8\xC2\x85", "reload", "\xC2\xA0\xE3\x80\x80reload"},
      // U+1680, U+2000..U+200A, U+202F, U+205F
      {"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A" "a b" "\xE2\x80\xAF\xE2\x81\x9F", "a b",
       "\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A" "a b"},
      // U+200B (zero width space) and U+FEFF are not White_Space
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
      {" \xC2\xA0 ", "", ""},
      // bytes that are not UTF-8 are content, even half of a space's sequence
      {" \xA0x\xC2 ", "\xA0x\xC2", " \xA0x\xC2"},
      {"\xE3\x80 ", "\xE3\x80", "\xE3\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.both) << c.text;
    EXPECT_EQ(trim_white_space_end(c.text), c.end) << c.text;
  }
}

TEST(TrimAsciiWhiteSpace, TakesOnlyTheAsciiBlanks) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t gzip \r\n", "gzip"},
      {"\fa b\f", "a b"},
      {"\va\v", "\va\v"},  // vertical tab is not among them
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {" \t ", ""},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_ascii_white_space(text), trimmed) << text;
}

TEST(VisibleAscii, SpaceToTildeAndOptionallyTab) {
  struct Case {
    std::string text;
    bool visible;
    bool visible_or_tab;
  };
  const Case cases[] = {
      {"", true, true},
      {"Bearer abc~!", true, true},
      {" ", true, true},
      {"a\tb", false, true},
      {"a\x7f", false, false},
      {"a\x1f", false, false},
      {"caf\xC3\xA9", false, false},
      {std::string("a\0b", 3), false, false},
      {"a\r\nb", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_visible_ascii(c.text), c.visible) << c.text;
    EXPECT_EQ(is_visible_ascii_or_tab(c.text), c.visible_or_tab) << c.text;
  }
}

}  // namespace
}  // namespace platform::text
