/*
 * Runs parse_u64 over a table of texts and expects a number only for plain digits with at most one
 * leading plus.
 */
#include "platform/base/env.hpp"

#include <gtest/gtest.h>

namespace {

TEST(EnvParseU64, AcceptsOnlyPlainDecimalWithOptionalPlus) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  };
  // The two long numbers straddle the 64-bit limit: one past the maximum must give nothing, not
  // wrap to 0.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // overflow
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1k", std::nullopt},
      {"++1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::env::parse_u64(c.text), c.expected) << "text=\"" << c.text << "\"";
  }
}

}  // namespace
