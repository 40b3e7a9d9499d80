// The readers of relation chains, alternative titles and AniList's aired
// count, over small records shaped like Jikan's and AniList's replies.
#include "portun/src/orvo/anime/relations.hpp"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using nlohmann::json;

json jikan_entry(std::int64_t id, const char* name, const char* type = "anime") {
  return {{"mal_id", id}, {"type", type}, {"name", name}, {"url", "https://myanimelist.net/x"}};
}

// The padded title and type check trimming: "  Naruto " becomes "Naruto" and " TV " becomes "TV".
// The year sits deep under aired, prop and from, as the reader expects it.
json jikan_data(json relations) {
  return {{"mal_id", 20},
          {"title", "  Naruto "},
          {"type", " TV "},
          {"episodes", 220},
          {"aired", {{"prop", {{"from", {{"year", 2002}, {"month", 10}}}}}}},
          {"relations", std::move(relations)}};
}

// Serves both as the node of an edge and as the base of a whole media object, since the reader
// takes the same fields from both.
json anilist_node(std::int64_t id, json title, const char* type = "ANIME") {
  return {{"idMal", id}, {"type", type}, {"title", std::move(title)}, {"format", "TV"}, {"episodes", 12},
          {"startDate", {{"year", 2010}}}};
}

json anilist_media(json edges) {
  json media = anilist_node(20, {{"romaji", "Naruto"}, {"english", "Naruto"}});
  // A null argument yields "relations": null, which the reader rejects, whereas an empty array
  // yields an edges list without entries, which it accepts.
  media["relations"] = edges.is_null() ? json(nullptr) : json{{"edges", std::move(edges)}};
  return media;
}

// Flattens each record to "name/relation", so one comparison checks which records were kept, their
// order and the relation's exact spelling.
std::vector<std::string> names(const RelationList& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.name + "/" + r.relation);
  return out;
}

// The reply lists a sequel before the prequel, yet the result runs prequel, Self, sequel. The
// manga, the side story, the lower-case "prequel" and the entries that are not objects are
// dropped. The repeated 1735 stays twice, because the reader does not remove duplicates.
TEST(JikanRelations, PrequelsThenSelfThenSequelsAndOnlyAnime) {
  const auto list = parse_jikan_relations(
      jikan_data(json::array({
          {{"relation", "Sequel"}, {"entry", json::array({jikan_entry(1735, "Shippuuden")})}},
          {{"relation", "Prequel"},
           {"entry", json::array({jikan_entry(442, "Naruto Movie"), jikan_entry(11, "Naruto Manga", "manga")})}},
          {{"relation", "prequel"}, {"entry", json::array({jikan_entry(5, "lower case")})}},
          {{"relation", "Side story"}, {"entry", json::array({jikan_entry(6, "Side")})}},
          {{"relation", "Sequel"}, {"entry", json::array({jikan_entry(1735, "Shippuuden"), "junk", 7})}},
      })),
      20);
  ASSERT_TRUE(list);
  EXPECT_EQ(names(*list), (std::vector<std::string>{"Naruto Movie/Prequel", "Naruto/Self", "Shippuuden/Sequel",
                                                    "Shippuuden/Sequel"}));
  const RelationRecord& self = (*list)[1];
  EXPECT_EQ(self, (RelationRecord{.mal_id = 20, .name = "Naruto", .relation = "Self", .format = "TV", .year = 2002,
                                  .episode_count = 220, .source = "jikan"}));
  // A related entry carries only its id, name and relation. Format, year, episode count and source
  // keep their defaults, and only Self has them filled in.
  EXPECT_EQ((*list)[0], (RelationRecord{.mal_id = 442, .name = "Naruto Movie", .relation = "Prequel"}));
}

TEST(JikanRelations, WhatMakesTheRecordUnusable) {
  struct Case {
    const char* what;
    json data;
    std::uint64_t id;
    // Holds the expected list length, or nothing when the whole record must be rejected. A length
    // of 1 is Self alone, so an anime without relations still gives a list.
    std::optional<std::size_t> size;
  };
  json spaces_title = jikan_data(json::array());
  // U+3000 is the ideographic space, so trimming has to cover more than ASCII blanks for this
  // title to count as empty.
  spaces_title["title"] = " \u3000 ";
  json no_relations = jikan_data(json::array());
  no_relations.erase("relations");
  json string_id = jikan_data(json::array());
  string_id["mal_id"] = "20";
  const Case cases[] = {
      {"empty relations: Self alone", jikan_data(json::array()), 20, 1},
      {"id as a numeric string", string_id, 20, 1},
      {"another anime", jikan_data(json::array()), 21, std::nullopt},
      {"title of spaces only", spaces_title, 20, std::nullopt},
      {"no relations member", no_relations, 20, std::nullopt},
      {"relations not an array", jikan_data(json::object()), 20, std::nullopt},
      {"data not an object", json::array(), 20, std::nullopt},
      {"data null", nullptr, 20, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto list = parse_jikan_relations(c.data, c.id);
    // Reduces the result to an optional length, so a rejected record and a list of the wrong size
    // are caught by the same comparison.
    EXPECT_EQ(list ? std::optional(list->size()) : std::nullopt, c.size) << c.what;
  }
}

TEST(JikanRelations, FormatIsTrimmedAndAnEmptyOneIsAbsent) {
  // Blank text, null and a number all end as an absent format without making the record unusable.
  // Zero episodes likewise means the count is unknown, not that there are none.
  for (const json& type : {json(""), json("   "), json(nullptr), json(3)}) {
    json data = jikan_data(json::array());
    data["type"] = type;
    data["episodes"] = 0;
    const auto list = parse_jikan_relations(data, 20);
    ASSERT_TRUE(list) << type;
    EXPECT_EQ(list->front().format, std::nullopt) << type;
    EXPECT_EQ(list->front().episode_count, std::nullopt) << type;
  }
}

// Unlike the Jikan reader, this one leaves the edges in reply order, so the sequel stays ahead of
// the prequel. A null romaji title falls back to the English one and keeps "Pre", but an empty
// romaji string does not, which drops node 12. Edges without an idMal, for manga or of another
// relation type are dropped too.
TEST(AnilistRelations, SelfFirstThenKeptEdgesInReplyOrder) {
  const auto list = parse_anilist_relations(
      anilist_media(json::array({
          {{"relationType", "SEQUEL"}, {"node", anilist_node(1735, {{"romaji", "Naruto: Shippuuden"}})}},
          {{"relationType", "PREQUEL"}, {"node", anilist_node(9, {{"romaji", nullptr}, {"english", "Pre"}})}},
          {{"relationType", "SEQUEL"}, {"node", anilist_node(10, {{"romaji", "Manga"}}, "MANGA")}},
          {{"relationType", "SIDE_STORY"}, {"node", anilist_node(11, {{"romaji", "Side"}})}},
          {{"relationType", "SEQUEL"}, {"node", anilist_node(12, {{"romaji", ""}, {"english", "Empty romaji"}})}},
          {{"relationType", "SEQUEL"}, {"node", {{"type", "ANIME"}, {"title", {{"romaji", "No idMal"}}}}}},
          {{"relationType", "SEQUEL"}, {"node", "not an object"}},
          "not an edge",
      })),
      20);
  ASSERT_TRUE(list);
  EXPECT_EQ(names(*list), (std::vector<std::string>{"Naruto/Self", "Naruto: Shippuuden/SEQUEL", "Pre/PREQUEL"}));
  EXPECT_EQ(list->front(), (RelationRecord{.mal_id = 20, .name = "Naruto", .relation = "Self", .format = "TV",
                                           .year = 2010, .episode_count = 12, .source = "anilist"}));
}

TEST(AnilistRelations, WhatMakesTheMediaUnusable) {
  json empty_format = anilist_media(json::array());
  empty_format["format"] = "";
  const auto kept = parse_anilist_relations(empty_format, 20);
  ASSERT_TRUE(kept);
  // This differs from the Jikan reader, where an empty type becomes an absent format.
  EXPECT_EQ(kept->front().format, "");  // a string format is kept, even an empty one

  EXPECT_EQ(parse_anilist_relations(anilist_media(nullptr), 20), std::nullopt);  // "relations": null
  EXPECT_EQ(parse_anilist_relations(anilist_media(json::array()), 21), std::nullopt);
  json nameless = anilist_media(json::array());
  // The empty romaji blocks the fallback to "E" here as it does for an edge, and since Self cannot
  // be named the whole media is rejected.
  nameless["title"] = {{"romaji", ""}, {"english", "E"}};
  EXPECT_EQ(parse_anilist_relations(nameless, 20), std::nullopt);
  EXPECT_EQ(parse_anilist_relations(nullptr, 20), std::nullopt);
}

TEST(RelationOrder, StableByRank) {
  RelationList list{{.mal_id = 1, .relation = "Sequel"},
                    {.mal_id = 2, .relation = "Self"},
                    {.mal_id = 3, .relation = "Prequel"},
                    {.mal_id = 4, .relation = "SEQUEL"},
                    {.mal_id = 5, .relation = "Prequel"}};
  sort_relations(list);
  std::vector<std::int64_t> ids;
  for (const auto& r : list) ids.push_back(r.mal_id);
  // Prequels 3 and 5 keep their input order, then come Self 2 and the two sequels, 1 and 4.
  // AniList's upper-case SEQUEL also sorts after Self, so the order works for both sources'
  // spellings.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 5, 2, 1, 4}));
  EXPECT_EQ(clone_relation_list(list), list);
}

TEST(AlternativeTitles, EachNonEmptyTextOnceInOrder) {
  const json media = {{"title", {{"romaji", "A"}, {"english", "A"}, {"native", "B"}}},
                      {"synonyms", json::array({"B", "", "C", 5, nullptr, "c", " C"})}};
  // Duplicates are found by exact text, with no trimming or case folding: "c" and " C" both
  // survive next to "C". The empty string, the number and the null are skipped.
  EXPECT_EQ(parse_anilist_titles(media), (TitleList{"A", "B", "C", "c", " C"}));
  // The reader returns an empty list here rather than a failure. It is the lookup that turns a
  // list without titles into a failure with a marker.
  EXPECT_EQ(parse_anilist_titles({{"title", nullptr}, {"synonyms", json::array()}}), TitleList{});
  EXPECT_EQ(parse_anilist_titles({{"title", {{"native", "N"}}}, {"synonyms", "S"}}), TitleList{"N"});
}

TEST(AiredCount, EpisodesElseTheOnesBeforeTheNextToAir) {
  struct Case {
    json media;
    std::optional<std::int64_t> count;
  };
  // A positive episode total wins over the next airing number. Without one the count is the next
  // number less one: 13 gives 12, while 1 gives 0, which is reported as unknown. INT64_MIN must be
  // ruled out before the subtraction, which would overflow. Another anime's id gives nothing, and
  // numeric strings are accepted for both the id and the total.
  const Case cases[] = {
      {{{"idMal", 20}, {"episodes", 24}, {"nextAiringEpisode", {{"episode", 13}}}}, 24},
      {{{"idMal", 20}, {"episodes", 0}, {"nextAiringEpisode", {{"episode", 13}}}}, 12},
      {{{"idMal", 20}, {"episodes", nullptr}, {"nextAiringEpisode", {{"episode", 1}}}}, std::nullopt},
      {{{"idMal", 20}, {"episodes", nullptr}, {"nextAiringEpisode", {{"episode", INT64_MIN}}}}, std::nullopt},
      {{{"idMal", 20}, {"episodes", nullptr}, {"nextAiringEpisode", nullptr}}, std::nullopt},
      {{{"idMal", 21}, {"episodes", 24}}, std::nullopt},
      {{{"idMal", "20"}, {"episodes", "24"}}, 24},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_anilist_aired_count(c.media, 20), c.count) << c.media;
}

}  // namespace
}  // namespace orvo
