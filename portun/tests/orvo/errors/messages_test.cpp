/*
 * Checks how error messages lose their trailing suffixes, blanks and punctuation, and how
 * decoration cleans a message before adding the suffix, so that ".!" becomes the bare suffix.
 */
#include "portun/src/orvo/errors/messages.hpp"

#include <gtest/gtest.h>

namespace orvo {
namespace {

const std::string kSuffix(kMessageSuffix);
const std::string kSelection(kSelectionSuffix);

TEST(Messages, CleaningTable) {
  struct Case {
    std::string in, out;
  };
  // In "a . " the last blank goes first and then the dot; the blank before the dot stays, since
  // trimming is not repeated after punctuation.
  const Case cases[] = {
      {"plain", "plain"},
      {"done!! ", "done"},
      {".!.!", ""},
      {"text" + kSuffix, "text"},
      {"text" + kSuffix + "  " + kSuffix + " ", "text"},
      {"text" + kSelection, "text"},
      {"text " + kSelection + "\u3000" + kSuffix, "text"},
      {"text" + kSuffix + ".", "text" + kSuffix},
      {"a . ", "a "},
      {"  lead", "  lead"},
      {"\u00a0lead.\u00a0", "\u00a0lead"},
      {kSuffix, ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_error_message(c.in), c.out) << c.in;
}

TEST(Messages, DecorationNeverDoublesTheSuffix) {
  EXPECT_EQ(decorate_error_message("failed" + kSuffix), "failed" + kSuffix);
  EXPECT_EQ(decorate_error_message(".!"), kSuffix);
  EXPECT_EQ(decorate_error_message("kept" + kSuffix + "."), "kept" + kSuffix + kSuffix);
}

}  // namespace
}  // namespace orvo
