// What the stream routes answer when a request cannot be served, in the
// request's own words: a request whose providers are all without an address
// names the variables that would give it one (a movie the movie and show
// providers', whatever anime providers are named), a movie is never called an
// episode, and a dub that no provider has is marked so the page can offer the
// sub.
#include "platform/tests/http/test_server.hpp"
#include "velto/src/engine/routes.hpp"
#include "velto/src/errors/messages.hpp"
#include "velto/tests/resolve/resolution_fixture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

using namespace resolve_test;
using K = velto::StreamErrorKind;
namespace http = platform::http;
using http::testing::body_of;
using http::testing::has_header;
using http::testing::status_line;

using Variables = std::map<std::string, std::string, std::less<>>;

velto::EngineConfig config_naming(Variables variables) {
  velto::EngineConfig config;
  for (auto& [name, value] : variables) value = "https://provider.fake-stubbed.net/";
  config.endpoints = *velto::upstream::Endpoints::load(platform::env::table_lookup(std::move(variables)));
  return config;
}

struct RouteFixture : Fixture {
  std::shared_ptr<velto::EngineState> shared_engine{engine.get(), [](velto::EngineState*) {}};
  // Built once the engine has its resolution: the router reads it then.
  std::optional<http::testing::TestServer> server;

  explicit RouteFixture(velto::EngineConfig config) : Fixture(std::move(config), fast_constants()) {
    engine->resolution = resolution;
    server.emplace(*velto::build_stream_router(shared_engine).into_handler());
  }
  RouteFixture() : RouteFixture(stubbed_engine_config()) {}
  ~RouteFixture() {
    server.reset();
    engine->resolution.reset();
  }

  std::string get(const std::string& target) {
    return server->exchange("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
};

constexpr std::string_view kReadme = " (\"Getting something to play\" in the README)";
const std::string kAnimeVariables =
    "NALVO_ENDPOINT_MEGAPLAY_SITE, NALVO_ENDPOINT_MEGAVID_SITE, NALVO_ENDPOINT_FRAMEX_API, "
    "NALVO_ENDPOINT_FRAMEX_API_B, NALVO_ENDPOINT_FRAMEX_API_C, NALVO_ENDPOINT_MOVY_API";
const std::string kTitleVariables = "NALVO_ENDPOINT_TITLES_API, NALVO_ENDPOINT_MOVY_API";
const std::string kAnimeMissing = "no anime stream provider is configured; set any of ";
const std::string kTitleMissing = "no movie or show stream provider is configured; set any of ";

const std::string kAnime = "anilist_id=21&mal_id=20&episode=2&language=sub";
const std::string kMovie = "media_type=movie&tmdb_id=603&language=en";
const std::string kShow = "media_type=tv&tmdb_id=1399&season=1&episode=2&language=en";

TEST(NotConfiguredRoutes, NameTheVariablesOfTheProvidersThatCouldServeTheRequest) {
  struct Case {
    Variables named;
    std::string target;
    std::string text;  // empty: the request is served
  };
  const Variables nothing;
  const Variables megaplay{{"NALVO_ENDPOINT_MEGAPLAY_SITE", ""}};
  const Variables titles{{"NALVO_ENDPOINT_TITLES_API", ""}};
  const Variables megavid{{"NALVO_ENDPOINT_MEGAVID_SITE", ""}};
  const Case cases[] = {
      // A first run: each kind names its own providers.
      {nothing, "/stream/info?" + kAnime, kAnimeMissing + kAnimeVariables},
      {nothing, "/stream/info?" + kMovie, kTitleMissing + kTitleVariables},
      {nothing, "/stream/info?" + kAnime + "&discover_quality=2160p", kAnimeMissing + kAnimeVariables},
      // Only an anime provider: a movie or a show is not configured, not gone.
      {megaplay, "/stream/info?" + kMovie, kTitleMissing + kTitleVariables},
      {megaplay, "/stream/info?" + kShow, kTitleMissing + kTitleVariables},
      {megaplay, "/stream/watch/playlist?" + kMovie, kTitleMissing + kTitleVariables},
      {megaplay, "/stream/info?" + kAnime, ""},
      // Only the titles service: anime is not configured.
      {titles, "/stream/info?" + kAnime, kAnimeMissing + kAnimeVariables},
      {titles, "/stream/anikoto?" + kAnime, kAnimeMissing + kAnimeVariables},
      {titles, "/stream/info?" + kMovie, ""},
      // An episode known only by its anikoto id has megaplay alone.
      {megavid, "/stream/info?anikoto_episode_id=4321&episode=2&language=sub",
       kAnimeMissing + "NALVO_ENDPOINT_MEGAPLAY_SITE"},
  };
  for (const auto& c : cases) {
    RouteFixture f{config_naming(c.named)};
    for (auto provider : {P::Megaplay, P::FramexTitle}) {
      f.stubs[provider].succeed(finished_source(provider, "https://cdn.fake-media.net/a/master.m3u8"));
    }
    const auto reply = f.get(c.target);
    const std::string text = body_of(reply);
    if (c.text.empty()) {
      EXPECT_FALSE(has_header(reply, "x-error-class: not-configured")) << c.target << "\n" << reply;
      continue;
    }
    EXPECT_EQ(status_line(reply), "HTTP/1.1 503 Service Unavailable") << c.target;
    EXPECT_TRUE(has_header(reply, "x-error-class: not-configured")) << reply;
    EXPECT_TRUE(has_header(reply, "cache-control: no-store")) << reply;
    EXPECT_EQ(text, c.text + std::string(kReadme) + std::string(velto::MESSAGE_SUFFIX)) << c.target;
    EXPECT_EQ(f.stubs[P::Megaplay].calls() + f.stubs[P::FramexTitle].calls(), 0u) << "no provider is asked";
  }
  // A request that cannot be read is still refused as such.
  RouteFixture f{config_naming({})};
  EXPECT_EQ(status_line(f.get("/stream/info?episode=2")), "HTTP/1.1 422 Unprocessable Entity");
}

TEST(FailedRequestReplies, SpeakOfTheTitleAskedForAndMarkAMissingDub) {
  struct Case {
    std::string target;
    std::map<StreamProvider, K> failures;  // the others answer "not found"
    std::string status;
    std::string text;
    bool dub_class;
  };
  const std::string kDub = "anilist_id=21&mal_id=20&episode=2&language=dub";
  const Case cases[] = {
      {"/stream/info?" + kMovie, {}, "404 Not Found", "this movie is unavailable from all providers", false},
      {"/stream/info?" + kMovie, {{P::FramexTitle, K::Upstream}}, "502 Bad Gateway",
       "unable to load this movie; please try again", false},
      {"/stream/watch/playlist?" + kMovie, {}, "404 Not Found", "this movie is unavailable from all providers",
       false},
      {"/stream/info?" + kShow, {}, "404 Not Found", "this episode is unavailable from all providers", false},
      {"/stream/info?" + kAnime, {}, "404 Not Found", "this episode is unavailable from all providers", false},
      // Every provider lacks the dub: the kind's words, and the class that
      // lets the page offer the sub.
      {"/stream/info?" + kDub, {}, "404 Not Found", "this episode is unavailable from all providers", true},
      {"/stream/anikoto?" + kDub, {}, "404 Not Found", "this episode is unavailable from all providers", true},
      // One lacks it and another is out: that may pass, so it is an outage.
      {"/stream/info?" + kDub, {{P::Movy, K::Upstream}}, "502 Bad Gateway",
       "unable to load this episode; please try again", false},
  };
  for (const auto& c : cases) {
    RouteFixture f;
    for (const auto& [provider, kind] : c.failures) f.stubs[provider].fail(kind);
    const auto reply = f.get(c.target);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 " + c.status) << c.target;
    EXPECT_EQ(body_of(reply), c.text + std::string(velto::MESSAGE_SUFFIX)) << c.target;
    EXPECT_EQ(has_header(reply, "x-error-class: dub-unavailable"), c.dub_class) << c.target << "\n" << reply;
  }
}

}  // namespace
