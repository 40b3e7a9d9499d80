/*
 * Tests the reading of duration, intro and outro ranges and server name from loosely typed JSON.
 * Numbers may arrive as numbers or as text, and a value that breaks a rule is dropped instead of
 * raising an error. The single-range parser is checked on its own before the whole object is read.
 */
#include "velto/src/sources/skip_times.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(SkipTimes, DurationIsAPositiveFiniteNumberOrDecimalText) {
  const struct {
    json value;
    std::optional<double> duration;
  } cases[] = {
      {95.5, 95.5}, {"95.5", 95.5}, {" 95 ", 95.0}, {1420, 1420.0},
      {0, std::nullopt}, {-3, std::nullopt}, {"abc", std::nullopt}, {true, std::nullopt},
      {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e999", std::nullopt}, {"12abc", std::nullopt},
      {json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velto::parse_skip_times(json{{"duration", c.value}}).duration, c.duration) << c.value.dump();
  }
}

TEST(SkipTimes, RangesFromPairsAndObjects) {
  const struct {
    json value;
    std::optional<std::pair<double, double>> range;
  } cases[] = {
      {json{{"start", 0}, {"end", 90}}, std::pair(0.0, 90.0)},
      {json::array({0, 90}), std::pair(0.0, 90.0)},
      {json{{"start", "0"}, {"end", "90"}}, std::pair(0.0, 90.0)},
      {json::array({10, 20, 30}), std::pair(10.0, 20.0)},
      {json::array({0}), std::nullopt},
      {json{{"start", 90}, {"end", 90}}, std::nullopt},
      {json{{"start", -1}, {"end", 5}}, std::nullopt},
      {json{{"end", 5}}, std::nullopt},
      {json{{"start", true}, {"end", 5}}, std::nullopt},
      {"0-90", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = velto::parse_skip_range(&c.value);
    EXPECT_EQ(got ? std::optional(std::pair(got->start, got->end)) : std::nullopt, c.range) << c.value.dump();
  }
  EXPECT_FALSE(velto::parse_skip_range(nullptr));
}

TEST(SkipTimes, ReadsTheFourMembersOfAnObjectOnly) {
  auto details = velto::parse_skip_times(
      json::parse(R"({"duration": 1400, "intro": [0, 85], "outro": {"start": 1300, "end": 1390}, "server": " hd-2 "})"));
  EXPECT_EQ(details.duration, 1400.0);
  EXPECT_EQ(details.outro->start, 1300.0);
  EXPECT_EQ(details.server, "hd-2");
  // An array is no object, so every field stays empty.
  auto none = velto::parse_skip_times(json::array({1, 2}));
  EXPECT_FALSE(none.duration || none.intro || none.outro || none.server);
}

}  // namespace
