// The title search against fake AniList and Kitsu services.
#include "portun/src/orvo/identity/title_search.hpp"

#include <gtest/gtest.h>

#include "portun/tests/orvo/support/orvo_fixture.hpp"

namespace orvo {
namespace {

using nlohmann::json;
using nalvo::testing::graphql_data;
using nalvo::testing::graphql_errors;

// Part of the query text by which the fake picks its scripted replies and counts the calls.
constexpr const char* kSearch = "Page(perPage:10)";

// The year goes into both seasonYear and startDate, and without one both are null, so neither
// place can supply it. Only the romaji title is filled in, so a title match rests on it alone.
json media(int id, std::optional<int> mal, const char* romaji, std::optional<int> year, const char* format) {
  return {{"id", id},
          {"idMal", mal ? json(*mal) : json(nullptr)},
          {"title", {{"romaji", romaji}, {"english", nullptr}, {"native", nullptr}}},
          {"synonyms", json::array()},
          {"format", format},
          {"season", "SPRING"},
          {"seasonYear", year ? json(*year) : json(nullptr)},
          {"episodes", 25},
          {"startDate", {{"year", year ? json(*year) : json(nullptr)}}},
          {"externalLinks", json::array()}};
}

json page(const std::vector<json>& list) { return {{"Page", {{"media", list}}}}; }

// One identity serves the searches of a test, so a merge by an earlier search would show in later
// checks. The state is declared after the services and therefore released before them.
struct TitleSearchTest : ::testing::Test {
  orvo_test::Services services;
  std::shared_ptr<MetadataState> state = services.state();
  AnimeIdentity identity;

  // Blocks until the search has finished, so identity can be read right after it. True means that
  // an entry was merged into identity.
  bool search(TitleQuery query) { return services.run(search_anilist_by_title(state->upstream, identity, query)); }
};

// Nothing is left of " :!? " to compare titles by, so the search ends before either service is
// asked.
TEST_F(TitleSearchTest, ATitleWithoutLettersOrDigitsSendsNothing) {
  EXPECT_FALSE(search({" :!? "}));
  EXPECT_EQ(services.anilist.calls(kSearch), 0u);
  EXPECT_TRUE(services.kitsu.service().journal().empty());
}

TEST_F(TitleSearchTest, OneAnilistSurvivorIsMerged) {
  // Each of the last three entries fails one test: 2 has the wrong year, 3 the wrong format, 4
  // another title. Entry 1 is left although the query writes its title without the colon and in
  // lower case, and the format as "tv".
  services.anilist.on_query(kSearch, {graphql_data(page({media(1, 5, "Re:Zero kara Hajimeru Isekai Seikatsu", 2016, "TV"),
                                                         media(2, 6, "Re:Zero kara Hajimeru Isekai Seikatsu", 2020, "TV"),
                                                         media(3, 7, "Re:Zero kara Hajimeru Isekai Seikatsu", 2016, "OVA"),
                                                         media(4, 8, "Re Zero Shorts", 2016, "TV")}))});
  EXPECT_TRUE(search({"re zero kara hajimeru isekai seikatsu", 2016, "tv"}));
  EXPECT_EQ(identity.ids.dump(), R"({"anilist":"1","mal":"5"})");
  EXPECT_EQ(identity.mapping_sources, std::vector<std::string>{"anilist-title-search"});
  // A single AniList match settles the search, so Kitsu gets no request.
  EXPECT_TRUE(services.kitsu.service().journal().empty());
}

TEST_F(TitleSearchTest, AnEntryWithoutAYearPassesTheYearTest) {
  // A null year can't contradict the wanted 2023, and the empty format in the query sets no limit.
  services.anilist.on_query(kSearch, {graphql_data(page({media(9, 9, "Frieren", std::nullopt, "TV")}))});
  EXPECT_TRUE(search({"Frieren", 2023, ""}));
}

TEST_F(TitleSearchTest, SeveralSurvivorsFallThroughToKitsu) {
  // Replies are used up in order: the first search gets two entries that both fit, the second an
  // empty page. Either outcome hands the search on to Kitsu.
  services.anilist.on_query(kSearch,
                            {graphql_data(page({media(1, 1, "Hunter x Hunter", 1999, "TV"),
                                                media(2, 2, "Hunter x Hunter", 2011, "TV")})),
                             graphql_data(page({}))});
  // Entry 6448 has "(2011)" in its only title and doesn't match. 6449 carries the plain spelling
  // among its titles and 97 as its canonical title, so without a year both fit. The year 2011 then
  // rules out 97, whose startDate is in 1999.
  services.kitsu.search("Hunter x Hunter",
                        {{{"id", "6448"}, {"attributes", {{"canonicalTitle", "Hunter x Hunter (2011)"}}}},
                         {{"id", "6449"},
                          {"attributes", {{"canonicalTitle", "HUNTER×HUNTER"},
                                          {"titles", {{"en", "Hunter x Hunter"}}},
                                          {"startDate", "2011-10-02"}}}},
                         {{"id", "97"}, {"attributes", {{"canonicalTitle", "Hunter x Hunter"}, {"startDate", "1999-10-16"}}}}});
  services.kitsu.mappings("6449", {{"myanimelist/anime", "11061"}});
  EXPECT_FALSE(search({"Hunter x Hunter"}));  // two Kitsu entries match too
  // An ambiguous result must leave identity untouched, since the next search starts from the same
  // object.
  EXPECT_TRUE(identity.ids.empty());
  EXPECT_TRUE(search({"Hunter x Hunter", 2011}));  // AniList has nothing this time
  // The Kitsu id comes from the entry itself, the MAL id from its mappings, which are asked for
  // separately.
  EXPECT_EQ(identity.ids.dump(), R"({"kitsu":"6449","mal":"11061"})");
  EXPECT_EQ(identity.year, 2011);
  EXPECT_EQ(identity.mapping_sources, std::vector<std::string>{"kitsu"});
}

TEST_F(TitleSearchTest, GraphqlErrorsLeaveItToKitsuAndTheSearchTermIsFormEncoded) {
  // The data beside the error holds a fitting entry, yet a reply with errors counts as no result,
  // so AniList's id 1 must not turn up.
  services.anilist.on_query(kSearch, {graphql_errors({"Internal Server Error"}, page({media(1, 1, "A & B", 2000, "TV")}))});
  services.kitsu.search("A & B", {{{"id", 12}, {"attributes", {{"canonicalTitle", "A & B"}}}}});
  EXPECT_TRUE(search({"A & B"}));
  // A numeric id asks for no mappings; the entry is merged without them.
  EXPECT_EQ(identity.ids.dump(), "{}");
  EXPECT_EQ(identity.titles, std::vector<std::string>{"A & B"});
  // The single target also proves that no mappings request followed. Spaces become plus signs, and
  // the ampersand is escaped so that it can't end the filter parameter early.
  EXPECT_EQ(services.kitsu.targets(),
            std::vector<std::string>{"/api/edge/anime?filter%5Btext%5D=A+%26+B&page%5Blimit%5D=20"});
}

TEST_F(TitleSearchTest, NoCandidateAtAll) {
  services.anilist.on_query(kSearch, {graphql_data(page({}))});
  services.kitsu.search("Nothing Here", json::array());
  EXPECT_FALSE(search({"Nothing Here"}));
  // A source is listed only once something was merged from it.
  EXPECT_TRUE(identity.mapping_sources.empty());
}

TEST_F(TitleSearchTest, FiftyCandidatesOfWhichOneMatches) {
  std::vector<json> list;
  // Only i == 37 has the exact title, which gives AniList id 100 + 37 = 137. Its place lies beyond
  // the ten entries the query asks for, so the whole list has to be examined.
  for (int i = 0; i < 50; ++i) list.push_back(media(100 + i, 200 + i, i == 37 ? "Mushishi" : "Mushishi Zoku Shou", 2005, "TV"));
  services.anilist.on_query(kSearch, {graphql_data(page(list))});
  // "Mushi-shi" matches "Mushishi", so a hyphen is dropped and not turned into a space.
  EXPECT_TRUE(search({"Mushi-shi"}));
  EXPECT_EQ(identity.ids["anilist"], "137");
}

TEST_F(TitleSearchTest, WithAKnownMalIdOnlyThatEntryIsTaken) {
  // A remake of the same name: its AniList entry carries another MAL id.
  services.anilist.on_query(kSearch, {graphql_data(page({media(3, 30, "Hellsing", 2001, "TV")}))});
  services.kitsu.search("Hellsing", {{{"id", "51"}, {"attributes", {{"canonicalTitle", "Hellsing"}}}}});
  services.kitsu.mappings("51", {{"myanimelist/anime", "30"}});
  // The last value is the MAL id already known. With 270, the AniList entry (MAL id 30) and the
  // Kitsu entry (mapped to 30) are both turned down, although their titles are equal.
  EXPECT_FALSE(search({"Hellsing", std::nullopt, std::nullopt, "270"}));
  EXPECT_TRUE(identity.ids.empty());
  // The same scripted replies serve again. Now the known id is 30 and the AniList entry is taken.
  EXPECT_TRUE(search({"Hellsing", std::nullopt, std::nullopt, "30"}));
  EXPECT_EQ(identity.ids["anilist"], "3");
}

}  // namespace
}  // namespace orvo
