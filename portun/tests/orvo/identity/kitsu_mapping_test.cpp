// Kitsu cross-mapping against the fake Kitsu: which requests go out, in
// which order, and what is merged.
#include "portun/src/orvo/identity/kitsu_mapping.hpp"

#include <gtest/gtest.h>

#include "portun/tests/orvo/support/orvo_fixture.hpp"

namespace orvo {
namespace {

using nlohmann::json;

struct KitsuMappingTest : ::testing::Test {
  orvo_test::Services services;
  std::shared_ptr<MetadataState> state = services.state();

  bool cross_map(AnimeIdentity& identity) { return services.run(kitsu_cross_map(state->upstream, identity)); }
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
  EXPECT_EQ(identity.ids.dump(), R"({"anidb":"23","kitsu":"1","mal":"1","tvdb":"76885"})");
  EXPECT_EQ(identity.titles, (std::vector<std::string>{"Cowboy Bebop", "カウボーイビバップ"}));
  EXPECT_EQ(identity.year, 1998);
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
  EXPECT_EQ(services.kitsu.targets().size(), 3u);
  AnimeIdentity nothing_to_offer;
  nothing_to_offer.ids = {{"simkl", "5"}, {"anikoto", "9"}};
  EXPECT_FALSE(cross_map(nothing_to_offer));
  EXPECT_EQ(services.kitsu.targets().size(), 3u);
}

TEST_F(KitsuMappingTest, AMappingIdThatWouldLeaveItsSegmentIsNotFollowed) {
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

  services.kitsu.anime("1", kBebop);
  AnimeIdentity with_record;
  with_record.ids = {{"kitsu", "1"}};
  ASSERT_TRUE(cross_map(with_record));
  EXPECT_EQ(with_record.episodes, 26);

  AnimeIdentity failing;  // its mappings cannot be read: no merge
  failing.ids = {{"kitsu", "2"}};
  EXPECT_FALSE(cross_map(failing));
  EXPECT_TRUE(failing.mapping_sources.empty());

  for (const char* id : {"..", "."}) {
    AnimeIdentity dots;
    dots.ids = {{"kitsu", id}};
    EXPECT_FALSE(cross_map(dots)) << id;
  }
  EXPECT_EQ(services.kitsu.count("/anime/../mappings"), 0u);
  EXPECT_EQ(services.kitsu.count("/mappings"), 0u);
}

}  // namespace
}  // namespace orvo
