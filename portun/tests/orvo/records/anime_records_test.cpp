/*
 * Compares the complete compact JSON of relation and episode lists with expected texts. Records
 * are built in memory, turned into JSON by the list serialisers and then into text, so member
 * order, nulls and escapes are all pinned. A change to any of these shows up as a different
 * string.
 */
#include "portun/src/orvo/records/anime_records.hpp"

#include <gtest/gtest.h>

#include "platform/text/json.hpp"

namespace orvo {
namespace {

std::string text(const nlohmann::json& value) { return platform::json::dump_compact(value); }

TEST(AnimeRecords, RelationsWriteEverySevenMembersSortedWithNulls) {
  // The repeated 459 must appear twice, because the list is neither deduplicated nor reordered.
  // Negative numbers and an empty name are written as held; only absent values become null.
  const std::vector<RelationRecord> list = {
      {.mal_id = 21, .name = "One Piece", .relation = "Self", .format = "TV", .year = 1999, .episode_count = 1100,
       .source = "jikan"},
      {.mal_id = 459, .name = "Movie", .relation = "Sequel"},
      {.mal_id = 459, .name = "Movie", .relation = "Sequel"},
      {.mal_id = -3, .name = "", .relation = "Prequel", .year = -1},
  };
  EXPECT_EQ(text(serialize_relation_list(list)),
            R"([{"episode_count":1100,"format":"TV","mal_id":21,"name":"One Piece","relation":"Self","source":"jikan","year":1999},)"
            R"({"episode_count":null,"format":null,"mal_id":459,"name":"Movie","relation":"Sequel","source":null,"year":null},)"
            R"({"episode_count":null,"format":null,"mal_id":459,"name":"Movie","relation":"Sequel","source":null,"year":null},)"
            R"({"episode_count":null,"format":null,"mal_id":-3,"name":"","relation":"Prequel","source":null,"year":-1}])");
  EXPECT_EQ(text(serialize_relation_list({})), "[]");
}

TEST(AnimeRecords, EpisodeLists) {
  // The count is taken from the record and not from the list's length, so 12 stands beside an
  // empty array.
  EXPECT_EQ(text(serialize_episode_list({.count = 12})), R"({"count":12,"episodes":[]})");
  EXPECT_EQ(text(serialize_episode_list({.count = 2, .episodes = {{1, 1, std::nullopt}, {2, 2, ""}}})),
            R"({"count":2,"episodes":[{"mal_id":1,"number":1,"title":null},{"mal_id":2,"number":2,"title":""}]})");
}

TEST(AnimeRecords, TextsAreWrittenAsHeldWithOnlyTheEscapesJsonNeeds) {
  // The quote, the backslash and the two control characters are escaped, while the slash and ü
  // stay as they are.
  EXPECT_EQ(text(serialize_episode_list({.count = 1, .episodes = {{1, 1, "a\"b\\c/ü\x01\n"}}})),
            R"({"count":1,"episodes":[{"mal_id":1,"number":1,"title":"a\"b\\c/ü\u0001\n"}]})");
}

}  // namespace
}  // namespace orvo
