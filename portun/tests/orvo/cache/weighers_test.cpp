/*
 * Compares computed weights with numbers counted by hand for JSON values, episode lists and plain
 * values.
 */
#include "portun/src/orvo/cache/weighers.hpp"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(Weighers, JsonWeightTable) {
  struct Case {
    const char* json;
    std::uint64_t weight;
  };
  // Containers and numbers cost 16, strings and keys their length: the array is 16 + 2 + 16 = 34.
  const Case cases[] = {
      {"null", 1},           {"true", 1},        {"12", 16},   {"-1.5", 16},         {R"("")", 0},
      {R"("abc")", 3},       {"{}", 16},         {"[]", 16},   {R"(["ab", 5])", 34}, {R"({"a": null})", 18},
      {R"({"ab": {"c": [1]}})", 16 + 2 + 16 + 1 + 16 + 16},
  };
  for (const auto& c : cases) EXPECT_EQ(json_weight(nlohmann::json::parse(c.json)), c.weight) << c.json;
}

TEST(Weighers, EpisodeListsWeighTwentyFourPerEpisodePlusThirtyTwo) {
  EXPECT_EQ(episode_list_weight(EpisodeList{}), 32u);
  // 32 + 3 * 24 = 104, so the name "b" adds nothing.
  EXPECT_EQ(episode_list_weight(EpisodeList{.count = 3, .episodes = {{1, 1, {}}, {2, 2, "b"}, {3, 3, {}}}}), 104u);
  EXPECT_EQ(unit_weight(std::string(1000, 'x')), 1u);
}

}  // namespace
}  // namespace orvo
