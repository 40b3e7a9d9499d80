#include "velto/src/surface/proxy_address.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velto::surface {
namespace {

TEST(ProxyAddress, VariantIndexReadsSignedThirtyTwoBitDecimals) {
  struct Case {
    std::string_view text;
    std::optional<std::int32_t> want;
  };
  const Case cases[] = {
      {"0", 0},           {"+2", 2},        {"-1", -1},      {"007", 7},
      {"2147483647", 2147483647},           {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", {}}, {"", {}},         {"+", {}},       {"-", {}},
      {"1.5", {}},        {" 1", {}},       {"1 ", {}},      {"+-1", {}},
      {"--1", {}},        {"0x1", {}},      {"١", {}},       {"99999999999999999999", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_variant_index(c.text), c.want) << c.text;
}

TEST(ProxyAddress, UnsignedIndexReadsSixtyFourBitDecimals) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"0", 0},   {"+3", 3}, {"0003", 3}, {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", {}},       {"-1", {}}, {"-0", {}}, {"", {}}, {"+", {}}, {"++1", {}}, {"1e3", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned_index(c.text), c.want) << c.text;
}

TEST(ProxyAddress, QueryIndexIsAbsentANumberOrInvalid) {
  EXPECT_EQ(query_variant("/stream/anikoto/variant?episode=1"), std::nullopt);
  EXPECT_EQ(query_variant("/stream/anikoto/variant?variant=%2B2"), 2);
  EXPECT_EQ(query_variant("/stream/anikoto/variant?variant=2&variant=x"), 2);  // the first pair counts
  EXPECT_EQ(query_variant("/stream/anikoto/variant?variant="), std::unexpected(StreamErrorKind::Invalid));
  EXPECT_EQ(query_unsigned("/x?resource=%2B4", key::kResource), 4u);
  // A raw '+' is a form-encoded space, and " 4" is no number.
  EXPECT_EQ(query_unsigned("/x?resource=+4", key::kResource), std::unexpected(StreamErrorKind::Invalid));
}

}  // namespace
}  // namespace velto::surface
