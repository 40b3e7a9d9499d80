#include "velto/src/providers/framex/movie_provider.hpp"
#include "velto/tests/providers/provider_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace provider_test;
using nalvo::testing::FakeFramex;
using nlohmann::json;

struct FramexMovie : ::testing::Test {
  Fixture f;
  FakeFramex framex{f.net.network};

  void SetUp() override {
    f.start(framex.endpoints());
    framex.id_mapping().route("GET", "/mappings").reply(200, FakeFramex::film_mapping(21, 550).dump());
    framex.mirror(0).route("GET", "/api/subtitles").reply(200, json::parse(R"({"subtitles": [
        {"url": "https://subs.fake-framex.net/film/en.vtt", "name": "English"},
        {"url": "https://subs.fake-framex.net/film/en.vtt", "name": "English again"},
        {"url": "https://subs.fake-framex.net/film/fr.vtt", "language": "fr"}]})").dump());
  }
  void streams(json reply) { framex.mirror(0).route("GET", "/api/stream").reply(200, reply.dump()); }
  velto::SourceOutcome resolve(StreamProvider p = StreamProvider::FramexMovie2, StreamRequest r = anime(21, 1)) {
    return f.resolve(r, p);
  }
  static json reply(const std::string& provider, std::vector<std::string> urls) {
    json sources = json::array();
    for (auto& u : urls) sources.push_back({{"url", u}, {"subtitles", {{{"url", "https://subs.fake-framex.net/film/en.vtt"}}}}});
    return {{"success", true}, {"provider", provider}, {"sources", sources}};
  }
};

TEST_F(FramexMovie, OnlyAnUltraHdSourceWithTheFilmsSubtitles) {
  const std::string hd = framex.film_master("hd", {1080, 720});
  const std::string uhd = framex.film_master("uhd", {2160, 1080});
  streams(reply("hog_rider", {hd, uhd}));
  auto source = resolve();
  ASSERT_TRUE(source);
  EXPECT_EQ(source->url, uhd);
  EXPECT_EQ(source->provider, StreamProvider::FramexMovie2);
  EXPECT_EQ(source->candidate_key, "movie:550");
  EXPECT_EQ(source->details.server, "hog_rider");
  ASSERT_EQ(source->tracks.size(), 2u);
  EXPECT_EQ(source->tracks[1].src, "https://subs.fake-framex.net/film/fr.vtt");
  EXPECT_EQ(source->generation, velto::source_generation(*source, *source->master_text));

  const auto asked = framex.mirror(0).journal();
  bool stream_asked = false;
  for (const auto& r : asked) stream_asked = stream_asked || r.target == "/api/stream?type=movie&id=550&provider=hog_rider";
  EXPECT_TRUE(stream_asked);
  EXPECT_EQ(framex.id_mapping().journal().front().target, "/mappings?anilist_id=21");
}

TEST_F(FramexMovie, WhatIsNotFound) {
  const std::string hd = framex.film_master("hd", {1080});
  const struct {
    const char* what;
    StreamProvider provider;
    StreamRequest request;
    json stream_reply;
  } cases[] = {
      {"episode 2", StreamProvider::FramexMovie3, anime(21, 2), reply("lavahound", {hd})},
      {"no AniList id", StreamProvider::FramexMovie3, anime(0, 1), reply("lavahound", {hd})},
      {"movy server", StreamProvider::FramexMovie0, anime(21, 1), reply("valkyrie", {hd})},
      {"success as text", StreamProvider::FramexMovie3, anime(21, 1),
       json{{"success", "true"}, {"provider", "lavahound"}, {"playlist", hd}}},
      {"another server", StreamProvider::FramexMovie3, anime(21, 1), reply("hog_rider", {hd})},
      {"only 1080 lines", StreamProvider::FramexMovie4, anime(21, 1), reply("super_barbarian", {hd})},
      {"no candidates", StreamProvider::FramexMovie4, anime(21, 1), reply("super_barbarian", {})},
  };
  for (const auto& c : cases) {
    streams(c.stream_reply);
    auto source = resolve(c.provider, c.request);
    ASSERT_FALSE(source) << c.what;
    EXPECT_EQ(source.error(), StreamErrorKind::NotFound) << c.what;
  }
}

TEST_F(FramexMovie, AMappingThatIsNoFilmAsksNothingMore) {
  framex.id_mapping().route("GET", "/mappings").reply(200, json{{"mappings", {{"type", "TV"}, {"anilist_id", 21}, {"themoviedb_id", 550}}}}.dump());
  auto source = resolve();
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), StreamErrorKind::NotFound);
  EXPECT_TRUE(framex.mirror(0).journal().empty());
}

TEST_F(FramexMovie, TheLastFailureOtherThanNotFoundCounts) {
  const std::string broken = "https://cdn.fake-films.net/m/broken/master.m3u8";
  framex.media().route("GET", "/m/broken/master.m3u8").reply(500);
  streams(reply("lavahound", {broken, framex.film_master("hd", {720})}));
  auto source = resolve(StreamProvider::FramexMovie3);
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), StreamErrorKind::Upstream);
}

TEST_F(FramexMovie, ASubtitleListThatFailsLeavesTheSourceAlone) {
  framex.mirror(0).route("GET", "/api/subtitles").reply(404);
  streams(reply("hog_rider", {framex.film_master("uhd", {2160})}));
  auto source = resolve();
  ASSERT_TRUE(source);
  EXPECT_EQ(source->tracks.size(), 1u);
}

}  // namespace
