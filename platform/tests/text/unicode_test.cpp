#include "platform/text/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace unicode = platform::unicode;

namespace {

TEST(Unicode, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n\v\fa b\t ", "a b"},
      {"\xC2\x85x\xC2\xA0", "x"},                       // NEL, no-break space
      {"\xE3\x80\x80" "x\xE2\x80\x83", "x"},            // ideographic space, em space
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},               // line and paragraph separators
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},               // a byte-order mark is not white space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},               // nor is a zero-width space
      {"x\xC2", "x\xC2"},                               // a cut sequence stays
      {"\xA0x\xA0", "\xA0x\xA0"},                       // stray continuation bytes stay
      {" \xFF ", "\xFF"},
      {"\xC3\xA9 ", "\xC3\xA9"},
      {std::string("a\0", 2), std::string("a\0", 2)},   // NUL is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(unicode::trim_white_space(c.input), c.expected) << c.input;
}

TEST(Unicode, AsciiLowerChangesOnlyAToZ) {
  EXPECT_EQ(unicode::ascii_lower("ENG-us_\xC3\x89T\xC3\x89"), "eng-us_\xC3\x89t\xC3\x89");
  EXPECT_TRUE(unicode::equals_ignoring_ascii_case("YeS", "yes"));
  EXPECT_FALSE(unicode::equals_ignoring_ascii_case("yes ", "yes"));
  EXPECT_FALSE(unicode::equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
}

TEST(Unicode, LowerCaseIsTheFullMapping) {
  EXPECT_EQ(unicode::lower_case("HINDI"), "hindi");
  EXPECT_EQ(unicode::lower_case("\xC3\x89" "COLE"), "\xC3\xA9" "cole");                 // ÉCOLE
  EXPECT_EQ(unicode::lower_case("\xD0\xA0\xD0\xA3\xD0\xA1"), "\xD1\x80\xD1\x83\xD1\x81");  // РУС
  EXPECT_EQ(unicode::lower_case("\xC4\xB0"), "i\xCC\x87");                              // İ
  EXPECT_EQ(unicode::lower_case("A\xFF"), "a\xEF\xBF\xBD");
}

TEST(Unicode, WordsAreRunsOfLettersAndNumbers) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(unicode::words(" espa\xC3\xB1ol (latino)"), (Words{"espa\xC3\xB1ol", "latino"}));
  EXPECT_EQ(unicode::words("english/japanese-2"), (Words{"english", "japanese", "2"}));
  EXPECT_EQ(unicode::words("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"),
            (Words{"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}));                         // 日本語
  EXPECT_EQ(unicode::words("x\xC2\xB2y"), (Words{"x\xC2\xB2y"}));                       // ² is No
  EXPECT_EQ(unicode::words("a\xFF" "b"), (Words{"a", "b"}));
  EXPECT_EQ(unicode::words("a_b"), (Words{"a", "b"}));
  EXPECT_TRUE(unicode::words(" ,;").empty());
}

TEST(Unicode, SplitsAtEveryWhiteSpaceCharacter) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(unicode::split_white_space(" The  Matrix\t"), (Pieces{"The", "Matrix"}));
  // no-break space, ideographic space, line separator
  EXPECT_EQ(unicode::split_white_space("a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\xA8"), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(unicode::split_white_space("\x01x\xFF"), (Pieces{"\x01x\xFF"}));  // control and bad bytes are content
  EXPECT_TRUE(unicode::split_white_space(" \n\r\t\xC2\x85").empty());
}

TEST(Unicode, CountsCharactersNotBytes) {
  EXPECT_EQ(unicode::character_count(""), 0u);
  EXPECT_EQ(unicode::character_count("abc"), 3u);
  EXPECT_EQ(unicode::character_count("\xE6\x97\xA5\xE6\x9C\xAC"), 2u);  // 日本
  EXPECT_EQ(unicode::character_count("\xF0\x9F\x8E\xAC"), 1u);          // one emoji, four bytes
  EXPECT_EQ(unicode::character_count("a\xFF" "b"), 3u);
}

}  // namespace

