#include "velto/src/providers/framex/movie_provider.hpp"
#include "velto/tests/providers/provider_fixture.hpp"

#include "testing/fake_movy_service.hpp"
#include "testing/movy_test_decoder.hpp"
#include "velto/src/providers/framex/movy_stream_reply.hpp"

#include <gtest/gtest.h>

namespace {

using namespace provider_test;
using nalvo::testing::FakeFramex;
using nalvo::testing::FakeMovy;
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
  velto::Result<velto::ResolvedSource> resolve(StreamProvider p = StreamProvider::FramexMovie2,
                                               StreamRequest r = anime(21, 1)) {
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
      {"movy server without the movy API", StreamProvider::FramexMovie0, anime(21, 1), reply("valkyrie", {hd})},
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

// Servers 0 and 1 answer through the movy API: a fresh seed, then the
// enciphered sources of "miami" or "boise", read by the injected step.
struct FramexMovieOverMovy : ::testing::Test {
  Fixture f;
  FakeFramex framex{f.net.network};
  FakeMovy movy{f.net.network};
  velto::ProviderTable providers = velto::provider_table_with(nalvo::testing::movy_test_decoder());

  void SetUp() override {
    f.start(merged({framex.endpoints(),
                    {{"NALVO_ENDPOINT_MOVY_API", "https://" + std::string(FakeMovy::kApiHost)},
                     {"NALVO_ENDPOINT_FRAMEX_PLAYER_A", "https://player-a.fake-framex.net"}}}),
            1.0, providers);
    framex.id_mapping().route("GET", "/mappings").reply(200, FakeFramex::film_mapping(21, 550).dump());
    framex.mirror(0).route("GET", "/api/subtitles").reply(200, json::parse(R"({"subtitles": [
        {"url": "https://subs.fake-framex.net/film/fr.vtt", "language": "fr"}]})").dump());
  }
  std::vector<nalvo::testing::Recorded> sources_requests() const {
    std::vector<nalvo::testing::Recorded> asked;
    for (auto& r : movy.journal()) {
      if (r.path.ends_with("/sources")) asked.push_back(r);
    }
    return asked;
  }
};

TEST_F(FramexMovieOverMovy, EachServerAsksItsMovyServerWithTheSeed) {
  const std::string uhd = framex.film_master("uhd", {2160, 1080});
  const struct {
    StreamProvider provider;
    const char* server;
    std::string seed;
    std::string target;
  } cases[] = {
      {StreamProvider::FramexMovie0, "miami", "s3ed+/x", "/miami/sources?mediaType=movie&tmdbId=550&enc=2&seed=s3ed%2B%2Fx"},
      {StreamProvider::FramexMovie1, "boise", "s3ed+/x", "/boise/sources?mediaType=movie&tmdbId=550&enc=2&seed=s3ed%2B%2Fx"},
      // An empty seed is still a seed; the longest one a movy seed may be passes whole.
      {StreamProvider::FramexMovie0, "miami", "", "/miami/sources?mediaType=movie&tmdbId=550&enc=2&seed="},
      {StreamProvider::FramexMovie1, "boise", std::string(256, 'k'),
       "/boise/sources?mediaType=movie&tmdbId=550&enc=2&seed=" + std::string(256, 'k')},
  };
  for (const auto& c : cases) {
    movy.seed(c.seed).server(c.server, {{"sources", {{{"url", uhd}, {"type", "hls"}}}}});
    movy.service().clear_journal();
    auto source = f.resolve(anime(21, 1), c.provider);
    ASSERT_TRUE(source) << c.target;
    EXPECT_EQ(source->url, uhd);
    EXPECT_EQ(source->provider, c.provider);
    EXPECT_EQ(source->details.server, "valkyrie");
    ASSERT_EQ(source->tracks.size(), 1u);
    EXPECT_EQ(source->tracks[0].src, "https://subs.fake-framex.net/film/fr.vtt");
    EXPECT_EQ(source->generation, velto::source_generation(*source, *source->master_text));

    const auto asked = sources_requests();
    ASSERT_EQ(asked.size(), 1u) << c.target;
    EXPECT_EQ(asked[0].target, c.target);
    EXPECT_EQ(asked[0].header("referer"), "https://player-a.fake-framex.net/");
    EXPECT_EQ(asked[0].header("origin"), "https://player-a.fake-framex.net");
    EXPECT_EQ(movy.requests(FakeMovy::kApiHost, "/seed"), 1u);
  }
}

TEST_F(FramexMovieOverMovy, WhatTheMovyPathCannotRead) {
  const std::string uhd = framex.film_master("uhd", {2160});
  movy.server("miami", {{"playlist", uhd}});
  const struct {
    const char* what;
    nalvo::testing::Reply seed;
    std::optional<nalvo::testing::Reply> sources;
    StreamErrorKind kind;
    bool sources_asked;
  } cases[] = {
      {"no seed", nalvo::testing::json_reply(200, {{"ttlMs", 30000}}), {}, StreamErrorKind::Upstream, false},
      {"a seed given as a number", nalvo::testing::json_reply(200, {{"seed", 42}}), {}, StreamErrorKind::Upstream, false},
      {"a seed longer than 256 bytes", nalvo::testing::json_reply(200, {{"seed", std::string(257, 'k')}}), {},
       StreamErrorKind::Upstream, false},
      {"a seed reply that is not JSON", nalvo::testing::Reply{.status = 200, .body = "<html>"}, {},
       StreamErrorKind::Upstream, false},
      {"sources answer 404", nalvo::testing::json_reply(200, {{"seed", "s"}}), nalvo::testing::blank_reply(404),
       StreamErrorKind::Upstream, true},
      {"sources that do not decipher", nalvo::testing::json_reply(200, {{"seed", "s"}}),
       nalvo::testing::Reply{.status = 200, .body = "not the scheme"}, StreamErrorKind::Upstream, true},
      {"sources that are not UTF-8", nalvo::testing::json_reply(200, {{"seed", "s"}}),
       nalvo::testing::Reply{.status = 200, .body = "\xff\xfe"}, StreamErrorKind::Upstream, true},
      {"sources longer than 2 MiB", nalvo::testing::json_reply(200, {{"seed", "s"}}),
       nalvo::testing::Reply{.status = 200, .generated = 2 * 1024 * 1024 + 1}, StreamErrorKind::TooLarge, true},
  };
  for (const auto& c : cases) {
    movy.seed_reply(c.seed);
    if (c.sources) movy.server_reply("miami", *c.sources);
    movy.service().clear_journal();
    auto source = f.resolve(anime(21, 1), StreamProvider::FramexMovie0);
    ASSERT_FALSE(source) << c.what;
    EXPECT_EQ(source.error(), c.kind) << c.what;
    EXPECT_EQ(sources_requests().size(), c.sources_asked ? 1u : 0u) << c.what;
  }
}

struct FramexMovieShippedTable : FramexMovieOverMovy {
  FramexMovieShippedTable() { providers = velto::shipped_provider_table(); }
};

TEST_F(FramexMovieShippedTable, CannotReadMovySources) {
  movy.server("boise", {{"playlist", framex.film_master("uhd", {2160})}});
  auto source = f.resolve(anime(21, 1), StreamProvider::FramexMovie1);
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), StreamErrorKind::Upstream);
  EXPECT_EQ(sources_requests().size(), 1u);
}

TEST(FramexMovieSeed, ReadsOnlyATextOfAtMost256Bytes) {
  const struct {
    json reply;
    std::optional<std::string> seed;
  } cases[] = {
      {{{"seed", "abc"}, {"ttlMs", 1}}, "abc"},
      {{{"seed", ""}}, ""},
      {{{"seed", std::string(256, 'x')}}, std::string(256, 'x')},
      {{{"seed", std::string(257, 'x')}}, std::nullopt},
      {{{"seed", nullptr}}, std::nullopt},
      {json::array({"seed"}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto seed = velto::framex::read_framex_seed(c.reply);
    if (c.seed) {
      ASSERT_TRUE(seed) << c.reply.dump();
      EXPECT_EQ(*seed, *c.seed);
    } else {
      ASSERT_FALSE(seed) << c.reply.dump();
      EXPECT_EQ(seed.error(), StreamErrorKind::Upstream);
    }
  }
}

}  // namespace
