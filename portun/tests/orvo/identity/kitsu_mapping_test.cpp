// Kitsu cross-mapping against the fake Kitsu: which requests go out, in
// which order, and what is merged.
#include "portun/src/orvo/identity/kitsu_mapping.hpp"

#include <gtest/gtest.h>

#include "portun/tests/orvo/support/orvo_fixture.hpp"

namespace orvo {
namespace {

using nlohmann::json;

// Runs the Kitsu cross-mapping on a scripted Kitsu and compares both the merged identity and the
// requests that went out. An id of another service takes three steps: a search for the mapping,
// the anime that mapping belongs to, and that anime's own mappings. An identity that already has a
// Kitsu id goes straight to the anime. When the mappings cannot be had the identity stays as it
// was, and the KitsuMapping value says why. cross_map() reduces that value to merged or not, so
// tests that care about the reason call outcome().
struct KitsuMappingTest : ::testing::Test {
  orvo_test::Services services;
  std::shared_ptr<MetadataState> state = services.state();

  KitsuMapping outcome(AnimeIdentity& identity) { return services.run(kitsu_cross_map(state->upstream, identity)); }
  bool cross_map(AnimeIdentity& identity) { return outcome(identity) == KitsuMapping::merged; }
};

const json kBebop = {{"canonicalTitle", "Cowboy Bebop"},
                     {"titles", {{"en", "Cowboy Bebop"}, {"ja_jp", "カウボーイビバップ"}}},
                     {"startDate", "1998-04-03"},
                     {"subtype", "TV"},
                     {"episodeCount", 26}};

TEST_F(KitsuMappingTest, AnExternalIdLeadsToTheAnimeAndItsMappings) {
  services.kitsu.mapping_search("myanimelist/anime", "1", 4242)
      .mapping_item("4242", "1", kBebop)
      .mappings("1", {{"MyAnimeList/Anime", "1"}, {"myanimelist/anime", "999"}, {"anidb", "23"},
                      {"thetvdb/series", "76885"}, {"hulu", "cowboy-bebop"}});
  AnimeIdentity identity;
  identity.ids = {{"mal", "1"}};
  identity.format = "tv";
  ASSERT_TRUE(cross_map(identity));
  // "mal" stays "1" although one of the mappings offers "999". "thetvdb/series" is stored as
  // "tvdb", and the hulu mapping adds nothing.
  EXPECT_EQ(identity.ids.dump(), R"({"anidb":"23","kitsu":"1","mal":"1","tvdb":"76885"})");
  EXPECT_EQ(identity.titles, (std::vector<std::string>{"Cowboy Bebop", "カウボーイビバップ"}));
  // The year is the beginning of the start date "1998-04-03".
  EXPECT_EQ(identity.year, 1998);
  // The format from the request stays as written; the record's "TV" does not replace it.
  EXPECT_EQ(identity.format, "tv");
  EXPECT_EQ(identity.episodes, 26);
  EXPECT_EQ(identity.mapping_sources, std::vector<std::string>{"kitsu"});
  // The numeric mapping id went on as text, and the brackets of the keys went out encoded.
  EXPECT_EQ(services.kitsu.targets(),
            (std::vector<std::string>{
                "/api/edge/mappings?filter%5Bexternal_site%5D=myanimelist%2Fanime&filter%5Bexternal_id%5D=1",
                "/api/edge/mappings/4242/item", "/api/edge/anime/1/mappings"}));
}

TEST_F(KitsuMappingTest, TmdbIsOfferedAsAShowThenAsAFilm) {
  // A null mapping id stands for a search that finds nothing, which makes the same id go out again
  // as a film.
  services.kitsu.mapping_search("themoviedb/tv", "129", nullptr)
      .mapping_search("themoviedb/movie", "129", "77")
      .mapping_item("77", "176", {{"canonicalTitle", "Spirited Away"}, {"subtype", "movie"}})
      .mappings("176", {{"themoviedb/movie", "129"}});
  AnimeIdentity identity;
  identity.ids = {{"tmdb", "129"}, {"simkl", "5"}};
  ASSERT_TRUE(cross_map(identity));
  EXPECT_EQ(identity.ids["kitsu"], "176");
  EXPECT_EQ(identity.format, "movie");
  const auto targets = services.kitsu.targets();
  // Two searches, the item and its mappings make four. The simkl id causes no request of its own.
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_NE(targets[0].find("themoviedb%2Ftv"), std::string::npos);
  EXPECT_NE(targets[1].find("themoviedb%2Fmovie"), std::string::npos);
}

TEST_F(KitsuMappingTest, EveryPairFailingLeavesTheIdentityAlone) {
  // No route: every request of the fake answers 404.
  AnimeIdentity identity;
  identity.ids = {{"anilist", "1"}, {"mal", "1"}, {"imdb", "tt0213338"}};
  EXPECT_FALSE(cross_map(identity));
  EXPECT_EQ(identity.ids.size(), 3u);
  EXPECT_TRUE(identity.mapping_sources.empty());
  // One failed search for each of the three ids, with no further step after it.
  EXPECT_EQ(services.kitsu.targets().size(), 3u);
  AnimeIdentity nothing_to_offer;
  // Neither id has a site name to search Kitsu by, so the count stays at three and the outcome is
  // not_found.
  nothing_to_offer.ids = {{"simkl", "5"}, {"anikoto", "9"}};
  EXPECT_EQ(outcome(nothing_to_offer), KitsuMapping::not_found);
  EXPECT_EQ(services.kitsu.targets().size(), 3u);
}

TEST_F(KitsuMappingTest, AMappingIdThatWouldLeaveItsSegmentIsNotFollowed) {
  // The mapping id ".." is dropped after its search, and the next pair is tried. "a/b" can be
  // encoded into one segment, so it is requested as a%2Fb. That makes two searches and one item
  // request.
  services.kitsu.mapping_search("anilist/anime", "1", "..");
  services.kitsu.mapping_search("myanimelist/anime", "1", "a/b");
  services.kitsu.route("/mappings/a%2Fb/item").reply(404);
  AnimeIdentity identity;
  identity.ids = {{"anilist", "1"}, {"mal", "1"}};
  EXPECT_FALSE(cross_map(identity));
  const auto targets = services.kitsu.targets();
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[2], "/api/edge/mappings/a%2Fb/item");
}

TEST_F(KitsuMappingTest, AKnownKitsuId) {
  services.kitsu.mappings("1", {{"anilist/anime", "1"}});
  AnimeIdentity without_record;  // the record request fails: the id stands in for it
  without_record.ids = {{"kitsu", "1"}};
  ASSERT_TRUE(cross_map(without_record));
  EXPECT_EQ(without_record.ids.dump(), R"({"anilist":"1","kitsu":"1"})");
  EXPECT_TRUE(without_record.titles.empty());

  // Added only now, because the first half of the test needs the record to be missing.
  services.kitsu.anime("1", kBebop);
  AnimeIdentity with_record;
  with_record.ids = {{"kitsu", "1"}};
  ASSERT_TRUE(cross_map(with_record));
  EXPECT_EQ(with_record.episodes, 26);

  // Its mappings cannot be read: no merge, and the caller learns whether
  // Kitsu said it has no such anime or could not be asked.
  services.kitsu.route("/anime/2/mappings")
      .reply(404, R"({"errors":[{"title":"Record not found","detail":"The record identified by 2 could not be found.","code":"404","status":"404"}]})")
      .header("Content-Type", "application/vnd.api+json");
  services.kitsu.route("/anime/3/mappings")
      .reply(503, "<html><body><h1>503 Service Temporarily Unavailable</h1></body></html>")
      .header("Content-Type", "text/html");
  services.kitsu.route("/anime/4/mappings").reply(429, R"({"errors":[{"title":"Too Many Requests","status":"429"}]})");
  services.kitsu.route("/anime/5/mappings").reply(200, R"({"data":null})").header("Content-Type", "application/vnd.api+json");
  // A 404 and a 200 with null data both count as an answer that there is no such anime. 503 and
  // 429 say nothing about the anime, so they count as unavailable. An id made of dots cannot form
  // a path and is treated as unknown.
  const std::pair<const char*, KitsuMapping> failures[] = {{"2", KitsuMapping::own_id_unknown},
                                                           {"3", KitsuMapping::own_id_unavailable},
                                                           {"4", KitsuMapping::own_id_unavailable},
                                                           {"5", KitsuMapping::own_id_unknown},
                                                           {"..", KitsuMapping::own_id_unknown},
                                                           {".", KitsuMapping::own_id_unknown}};
  for (const auto& [id, expected] : failures) {
    AnimeIdentity failing;
    failing.ids = {{"kitsu", id}};
    EXPECT_EQ(outcome(failing), expected) << id;
    // A Kitsu id that leads nowhere adds no source and no other ids, so a caller can go on with
    // the identity it had.
    EXPECT_TRUE(failing.mapping_sources.empty()) << id;
    EXPECT_EQ(failing.ids.size(), 1u) << id;
  }
  // "/anime/../mappings" would shorten to "/mappings", so both spellings are checked to show that
  // the id of dots was not sent.
  EXPECT_EQ(services.kitsu.count("/anime/../mappings"), 0u);
  EXPECT_EQ(services.kitsu.count("/mappings"), 0u);
}

}  // namespace
}  // namespace orvo
