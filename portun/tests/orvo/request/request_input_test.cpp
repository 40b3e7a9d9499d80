/*
 * Runs the query string parser and the positive id parser over tables of inputs and exact results.
 * The query parser repairs or keeps odd input, while the id parser refuses whatever isn't plain
 * digits.
 */
#include "portun/src/orvo/request/request_input.hpp"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(RequestInput, QueryPairsTable) {
  struct Case {
    std::optional<std::string_view> query;
    QueryPairs pairs;
  };
  // Pairs are split at "&" and the first "=" before decoding, so "%2B=%26" gives "+" and "&".
  // Empty pieces are dropped, broken escapes stay as written, and a byte that isn't UTF-8 becomes
  // U+FFFD. Repeated names are kept in order.
  const Case cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"flag&x=", {{"flag", ""}, {"x", ""}}},
      {"q=one+piece&count%5Fonly=true", {{"q", "one piece"}, {"count_only", "true"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"p=%zz%4&e=%E2%82%AC", {{"p", "%zz%4"}, {"e", "\u20ac"}}},
      {"bad=%FF", {{"bad", "\uFFFD"}}},
      {"id=1&id=2", {{"id", "1"}, {"id", "2"}}},
      {"%2B=%26", {{"+", "&"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_query_pairs(c.query), c.pairs) << c.query.value_or("(none)");
}

TEST(RequestInput, PositiveIdTable) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::uint64_t> id;
  };
  // The limit of fifteen counts digits, leading zeros included, so sixteen digits are refused even
  // when their value is 1. Nothing is trimmed.
  const Case cases[] = {
      {"21", 21},
      {"007", 7},
      {"999999999999999", 999999999999999},
      {"0000000000000001", std::nullopt},  // sixteen digits
      {"1000000000000000", std::nullopt},
      {"0", std::nullopt},
      {"000", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"+21", std::nullopt},
      {"-21", std::nullopt},
      {" 21", std::nullopt},
      {"21 ", std::nullopt},
      {"2.0", std::nullopt},
      {"\u0662\u0661", std::nullopt},  // Arabic-Indic digits
  };
  for (const auto& c : cases) EXPECT_EQ(parse_positive_id(c.text), c.id) << c.text.value_or("(none)");
}

}  // namespace
}  // namespace orvo
