/*
 * Checks the lenient readers for values in foreign JSON: an integer from a number or text, a
 * trimmed text, and a member lookup. Unusable input gives nullopt, or a null value from the
 * lookup, and never an exception in the cases here. That lets lookups be chained and their result
 * be read without type checks in between.
 */
#include "portun/src/orvo/records/json_values.hpp"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(JsonValues, IntegerTable) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> expected;
  };
  // Integers may use the full signed 64-bit range, but a float must be whole and at most 2^53 - 1
  // in size. 9007199254740992.0 is refused because 2^53 + 1 rounds to the same double. Texts are
  // trimmed, may carry one sign and may be written as "21.0" or "2.1e1"; hex, "inf" and trailing
  // letters are refused.
  const Case cases[] = {
      {"21", 21},
      {"-7", -7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},  // unsigned past the signed range: a float too large to be exact
      {"-9223372036854775808", INT64_MIN},
      {"24.0", 24},
      {"1e3", 1000},
      {"24.5", std::nullopt},
      {"9007199254740991.0", 9007199254740991},
      {"9007199254740992.0", std::nullopt},
      {"-9007199254740991.0", -9007199254740991},
      {R"("21")", 21},
      {R"("  21 ")", 21},
      {R"("\u00a021\u3000")", 21},
      {R"("+21")", 21},
      {R"("-21")", -21},
      {R"("21.0")", 21},
      {R"("2.1e1")", 21},
      {R"("+-21")", std::nullopt},
      {R"("21x")", std::nullopt},
      {R"("0x15")", std::nullopt},
      {R"("inf")", std::nullopt},
      {R"("nan")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("   ")", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[21]", std::nullopt},
      {R"({"mal_id": 21})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_integer(nlohmann::json::parse(c.json)), c.expected) << c.json;
}

// Blank text and values of another type give the same nullopt, so a caller can't tell them apart.
// A number is not turned into text.
TEST(JsonValues, TextsAreTrimmedAndBlankOnesAreNothing) {
  EXPECT_EQ(json_str(nlohmann::json(" One Piece\u3000")), "One Piece");
  EXPECT_EQ(json_str(nlohmann::json(" \t")), std::nullopt);
  EXPECT_EQ(json_str(nlohmann::json(21)), std::nullopt);
  EXPECT_EQ(json_str(nlohmann::json(nullptr)), std::nullopt);
}

TEST(JsonValues, MembersOfAnythingButAnObjectAreNull) {
  const auto doc = nlohmann::json::parse(R"({"data": {"mal_id": 21}, "list": [1]})");
  // The inner lookup yields the data object, the outer one its mal_id. The array and the plain
  // text below answer null in the same way as a missing name.
  EXPECT_EQ(member(member(doc, "data"), "mal_id"), 21);
  EXPECT_TRUE(member(doc, "missing").is_null());
  EXPECT_TRUE(member(member(doc, "list"), "x").is_null());
  EXPECT_TRUE(member(nlohmann::json("text"), "x").is_null());
}

}  // namespace
}  // namespace orvo
