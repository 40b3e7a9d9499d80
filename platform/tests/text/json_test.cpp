#include "platform/text/json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace platform::json {
namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(Json, NestingDepthCountsBracketsOutsideStrings) {
  EXPECT_EQ(nesting_depth("1", 128), 0u);
  EXPECT_EQ(nesting_depth(R"({"a":[1,{"b":[]}]})", 128), 4u);
  EXPECT_EQ(nesting_depth(R"(["[[[", "\"[[[", "\\"])", 128), 1u);
  EXPECT_EQ(nesting_depth(nested(1'000'000), 128), 129u);  // stops counting past the limit
}

TEST(Json, OutsideDocumentsAreRefusedPastTheNestingLimit) {
  EXPECT_TRUE(parse_outside(nested(128)));
  EXPECT_TRUE(parse_outside(R"({"a":)" + nested(127) + "}"));
  EXPECT_FALSE(parse_outside(nested(129)));
  EXPECT_FALSE(parse_outside(R"({"a":)" + nested(128) + "}"));
  EXPECT_FALSE(parse_outside(nested(100'000, '{', '}')));
  EXPECT_TRUE(parse_outside(nested(4, '[', ']'), 4));
  EXPECT_FALSE(parse_outside(nested(5, '[', ']'), 4));
}

TEST(Json, OnlyOneWholeDocumentIsRead) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {" {\"a\":1}\n", true}, {"null", true},       {"\"x\"", true},      {"{} {}", false},
      {"{\"a\":1", false},    {"", false},          {"1e400", false},     {"-1e400", false},
      {"[1,]", false},        {"{'a':1}", false},   {"NaN", false},       {"/* c */ 1", false},
      {"123456789012345678901234567890", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_outside(c.text).has_value(), c.ok) << c.text;
}

TEST(Json, DumpIsCompactSortedAndSurvivesBadUtf8) {
  nlohmann::json value = {{"b", 8.0}, {"a", {1, nullptr, "x\ny"}}, {"c", std::string("bad \xFF byte")}};
  EXPECT_EQ(dump_compact(value), "{\"a\":[1,null,\"x\\ny\"],\"b\":8.0,\"c\":\"bad \xEF\xBF\xBD byte\"}");
}

}  // namespace
}  // namespace platform::json
