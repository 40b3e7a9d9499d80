#include "velto/src/errors/messages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using velto::MESSAGE_SUFFIX;
using velto::normalize_message;
using velto::SELECTION_SUFFIX;

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

TEST(MessageSuffixes, AreTheExactBytes) {
  EXPECT_EQ(hex(MESSAGE_SUFFIX), "2E 2E 2E 20 2F E1 90 A0 20 2D 20 CB 95 20 2D E3 83 9E");
  EXPECT_EQ(MESSAGE_SUFFIX.size(), 18u);
  EXPECT_EQ(hex(SELECTION_SUFFIX),
            "21 21 20 28 CB B5 E2 97 9D 20 E2 A9 8A 20 20 E2 97 9C CB B5 E3 83 9E");
  EXPECT_EQ(SELECTION_SUFFIX.size(), 23u);
}

TEST(NormalizeMessage, TableOfTexts) {
  const std::string m(MESSAGE_SUFFIX);
  const std::string s(SELECTION_SUFFIX);
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"the source took too long to respond", "the source took too long to respond" + m},
      {"request body stalled", "request body stalled" + m},
      {"request body stalled" + m, "request body stalled" + m},  // already normal
      {"stream selected" + s, "stream selected" + m},
      {"stream selected!! (\xCB\xB5\xE2\x97\x9D \xE2\xA9\x8A  \xE2\x97\x9C\xCB\xB5\xE3\x83\x9E",
       "stream selected" + m},
      {"done!!", "done" + m},
      {"done.", "done" + m},
      {"done.!.!", "done" + m},
      {"both." + s + "  " + m, "both" + m},              // both suffixes, blanks between
      {"both" + m + " \t" + s, "both" + m},              // the other order
      {"blank after" + m + " ", "blank after" + m + " " + m},  // suffix not at the end
      {"dot after" + m + ".", "dot after" + m + m},      // only the '.' goes
      {"trailing blanks  ", "trailing blanks  " + m},    // no suffix: blanks stay
      {"blanks then dots  ..", "blanks then dots  " + m},  // dots go, blanks stay
      {"", m},
      {".!.", m},
      {"   ", "   " + m},                                 // white space only, no suffix
      {m, m},
      {s, m},
      {" " + m + "\n" + s + " \xE3\x80\x80" + m, m},      // only suffixes and white space
      // Every White_Space character is trimmed after a removed suffix.
      {"x\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
       "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80" + m,
       "x" + m},
      // A character that is not white space (U+200B ZERO WIDTH SPACE) stays.
      {"x\xE2\x80\x8B" + m, "x\xE2\x80\x8B" + m},
      // Trailing dots are removed after the white space trim, not before it.
      {"end. " + m, "end" + m},
      // A partial suffix is ordinary text.
      {"almost... /", "almost... /" + m},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(normalize_message(c.input)), hex(c.expected)) << "input: " << c.input;
  }
}

TEST(NormalizeMessage, DeadlineTextHasItsLength) {
  EXPECT_EQ(normalize_message("the source took too long to respond").size(), 53u);
}

TEST(NormalizeMessage, IsIdempotent) {
  const std::string inputs[] = {"a", "a!", "", "x." + std::string(SELECTION_SUFFIX)};
  for (const auto& input : inputs) {
    const auto once = normalize_message(input);
    EXPECT_EQ(normalize_message(once), once) << input;
    EXPECT_TRUE(once.ends_with(MESSAGE_SUFFIX));
  }
}

}  // namespace
