// The stream information reply: its document for seeded sources, the full
// reply and the ultra-HD probe through scripted providers, and the route
// through a real server.
#include "velto/src/surface/stream_info.hpp"

#include "platform/tests/http/test_server.hpp"
#include "velto/src/engine/routes.hpp"
#include "velto/src/errors/messages.hpp"
#include "velto/tests/resolve/resolution_fixture.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <limits>
#include <map>

namespace {

using namespace resolve_test;
using K = velto::StreamErrorKind;
using nlohmann::json;
namespace http = platform::http;

constexpr std::string_view kAnimeQuery = "anilist_id=21&mal_id=20&episode=2&language=sub";

const std::string kMaster =
    "#EXTM3U\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,URI=\"en.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Japanese\",LANGUAGE=\"ja\",URI=\"ja.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.64001e,mp4a.40.2\",AUDIO=\"a\"\n"
    "v360.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=400000\n"
    "v240.m3u8\n";

velto::ResolvedSource seeded_source(std::string master = kMaster) {
  velto::ResolvedSource source;
  source.provider = P::Megaplay;
  source.url = "https://cdn.fake-media.net/ep2/master.m3u8";
  source.master_text = std::make_shared<const std::string>(std::move(master));
  source.generation = 42;
  source.tracks = {
      {.src = "https://subs.fake-media.net/en.vtt", .label = "English", .language = "en", .kind = "captions",
       .default_track = true},
      {.src = "https://subs.fake-media.net/ja.ass", .label = "", .language = "ja", .kind = "subtitles",
       .forced = true},
  };
  source.details.duration = 1420.5;
  source.details.intro = velto::SkipRange{0, 89.5};
  source.details.languages = {"ja", "en"};
  return source;
}

// Endpoints with every streaming provider's first address.
const velto::upstream::Endpoints& every_provider() {
  static const auto endpoints = [] {
    std::map<std::string, std::string, std::less<>> values;
    for (auto endpoint : velto::upstream::kStreamProviderEntries) {
      values[velto::upstream::variable_of(endpoint)] = "https://provider.fake-stubbed.net/";
    }
    return *velto::upstream::Endpoints::load(platform::env::table_lookup(std::move(values)));
  }();
  return endpoints;
}

std::string document_text(const StreamRequest& request, const velto::ResolvedSource& source,
                          std::vector<std::string> raw_anilist = {}) {
  return velto::stream_info_document(request, raw_anilist, source, every_provider()).dump();
}

TEST(StreamInfoDocument, DescribesASeededAnimeSource) {
  const std::string expected =
      R"({"audio_tracks":[{"default":true,"label":"English","language":"en"},)"
      R"({"default":false,"label":"Japanese","language":"ja"}],)"
      R"("duration":1420.5,"hls":true,"intro":{"end":89.5,"start":0.0},"languages":["ja","en"],)"
      R"("media":"anime","needs_transmux":false,"outro":null,"providers":["orion","luna","nova","mira"],)"
      R"("qualities":[{"bitrate":800000,"codecs":"avc1.64001e,mp4a.40.2","height":360,"index":0,"width":640},)"
      R"({"bitrate":400000,"codecs":null,"height":null,"index":1,"width":null}],)"
      R"("quality_fallback":false,)"
      R"("source":{"generation":42,"id":"42","language":null,"provider":"luna","server":"luna"},)"
      R"("tracks":[{"default":true,"forced":false,"kind":"captions","label":"English","language":"en",)"
      R"("src":"/stream/anikoto/track?anilist_id=21&mal_id=20&episode=2&language=sub&source_generation=42&track=0"},)"
      R"({"default":false,"forced":true,"kind":"subtitles","label":"","language":"ja",)"
      R"("src":"/stream/anikoto/track?anilist_id=21&mal_id=20&episode=2&language=sub&source_generation=42&track=1"}]})";
  EXPECT_EQ(document_text(anime(2, 21, 20), seeded_source(), {"21"}), expected);
}

TEST(StreamInfoDocument, EchoesRawAnilistValuesAndNamesTheRouteByMedia) {
  // The raw values are echoed as received, the parsed one is not used.
  const std::vector<std::string> raw = {"+21", "x"};
  auto anime_doc = velto::stream_info_document(anime(2, 21, 0), raw, seeded_source(), every_provider());
  EXPECT_EQ(anime_doc["tracks"][1]["src"],
            "/stream/anikoto/track?anilist_id=%2B21&anilist_id=x&episode=2&language=sub&source_generation=42&track=1");

  auto movie_request = movie(603);
  movie_request.episode = 1;
  auto source = seeded_source();
  source.provider = P::FramexMovie3;
  auto movie_doc = velto::stream_info_document(movie_request, {}, source, every_provider());
  const std::string src = movie_doc["tracks"][1]["src"];
  EXPECT_TRUE(src.starts_with("/stream/watch/track?media_type=movie&tmdb_id=603&")) << src;
  EXPECT_TRUE(src.ends_with("&source_generation=42&track=1")) << src;
  EXPECT_EQ(movie_doc["media"], "movie");
  EXPECT_EQ(movie_doc["providers"], json::parse(R"(["deva","mira"])"));
  EXPECT_EQ(movie_doc["source"]["provider"], "orion");
  EXPECT_EQ(movie_doc["source"]["server"], "orion");

  auto show = movie_request;
  show.title->kind = velto::TitleKind::Tv;
  show.title->season = 1;
  EXPECT_EQ(velto::stream_info_document(show, {}, source, every_provider())["media"], "tv");
}

TEST(StreamInfoDocument, ProvidersFollowTheRequestsIdentifiers) {
  struct Case {
    StreamRequest request;
    std::string providers;
  };
  StreamRequest episode_only = anime(3, 0, 0);
  episode_only.anikoto_episode_id = "107";
  auto pinned = movie(603);
  pinned.provider = P::Movy;
  const Case cases[] = {
      {anime(1, 21, 20), R"(["orion","luna","nova","mira"])"},
      {anime(1, 21, 0), R"(["orion","luna","nova","mira"])"},
      {anime(1, 0, 20), R"(["luna","nova","mira"])"},
      {episode_only, R"(["luna"])"},
      {movie(603), R"(["deva","mira"])"},
      {pinned, R"(["deva","mira"])"},  // the pinned provider changes nothing
  };
  for (const auto& c : cases) EXPECT_EQ(velto::applicable_provider_names(c.request, every_provider()).dump(), c.providers);
}

// The server menu offers only what can answer: a provider without its first
// address finds nothing.
TEST(StreamInfoDocument, ProvidersAreOnlyTheConfiguredOnes) {
  struct Case {
    std::map<std::string, std::string, std::less<>> variables;
    std::string anime;
    std::string movie;
  };
  const Case cases[] = {
      {{{"NALVO_ENDPOINT_MEGAPLAY_SITE", "https://megaplay.fake-stubbed.net/"}}, R"(["luna"])", "[]"},
      {{{"NALVO_ENDPOINT_FRAMEX_API_C", "https://framex.fake-stubbed.net/"}}, R"(["orion"])", "[]"},
      {{{"NALVO_ENDPOINT_TITLES_API", "https://titles.fake-stubbed.net/"},
        {"NALVO_ENDPOINT_MOVY_API", "https://movy.fake-stubbed.net/"}},
       R"(["mira"])", R"(["deva","mira"])"},
      {{}, "[]", "[]"},
  };
  for (const auto& c : cases) {
    const auto endpoints = *velto::upstream::Endpoints::load(platform::env::table_lookup(c.variables));
    EXPECT_EQ(velto::applicable_provider_names(anime(1, 21, 20), endpoints).dump(), c.anime);
    EXPECT_EQ(velto::applicable_provider_names(movie(603), endpoints).dump(), c.movie);
    EXPECT_EQ(velto::stream_info_document(anime(1, 21, 20), {}, seeded_source(), endpoints)["providers"].dump(), c.anime);
  }
}

TEST(StreamInfoDocument, AMediaPlaylistSourceHasNoQualitiesAndMissesAWantedUhd) {
  const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\ns0.ts\n#EXT-X-ENDLIST\n";
  auto wants_uhd = anime();
  wants_uhd.prefer_2160p = true;
  auto doc = velto::stream_info_document(wants_uhd, {}, seeded_source(media), every_provider());
  EXPECT_EQ(doc["qualities"], json::array());
  EXPECT_EQ(doc["audio_tracks"], json::array());
  EXPECT_EQ(doc["hls"], false);
  EXPECT_EQ(doc["quality_fallback"], true);
  EXPECT_EQ(velto::stream_info_document(anime(), {}, seeded_source(media), every_provider())["quality_fallback"], false);
}

TEST(StreamInfoDocument, QualityFallbackOnlyForAnUnmetUhdWish) {
  struct Case {
    std::vector<std::uint32_t> heights;
    bool prefer_2160p;
    bool prefer_auto;
    bool fallback;
  };
  const Case cases[] = {
      {{1080, 2160}, true, false, false}, {{1080, 2160}, false, true, false}, {{1080, 720}, true, false, true},
      {{1080, 720}, false, true, false},  {{4320}, true, false, false},       {{1080, 720}, false, false, false},
  };
  for (const auto& c : cases) {
    auto request = anime();
    request.prefer_2160p = c.prefer_2160p;
    request.prefer_auto = c.prefer_auto;
    auto doc = velto::stream_info_document(request, {}, seeded_source(nalvo::testing::master_with_heights(c.heights)), every_provider());
    EXPECT_EQ(doc["quality_fallback"], c.fallback) << c.heights.front() << " " << c.prefer_2160p;
  }
}

TEST(StreamInfoDocument, EveryVariantTagIsOneEntryInOrder) {
  auto doc = velto::stream_info_document(anime(), {}, seeded_source(nalvo::testing::master_with_heights({1080, 720, 1080})), every_provider());
  ASSERT_EQ(doc["qualities"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(doc["qualities"][i]["index"], i);
  EXPECT_EQ(doc["qualities"][2]["height"], 1080);

  // A tag without an address of its own still counts in "index".
  auto gap = velto::stream_info_document(
      anime(), {},
      seeded_source("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-STREAM-INF:BANDWIDTH=2,RESOLUTION=2x2\nb.m3u8\n"), every_provider());
  ASSERT_EQ(gap["qualities"].size(), 2u);
  EXPECT_EQ(gap["qualities"][1]["index"], 1);
}

TEST(StreamInfoDocument, NumbersThatAreNotFiniteAreNull) {
  auto source = seeded_source();
  source.details.duration = std::numeric_limits<double>::quiet_NaN();
  source.details.intro = velto::SkipRange{12.25, std::numeric_limits<double>::infinity()};
  source.details.outro.reset();
  source.tracks.clear();
  source.language = "en";
  auto doc = velto::stream_info_document(anime(), {}, source, every_provider());
  EXPECT_EQ(doc["duration"], nullptr);
  EXPECT_EQ(doc["intro"].dump(), R"({"end":null,"start":12.25})");
  EXPECT_EQ(doc["outro"], nullptr);
  EXPECT_EQ(doc["tracks"], json::array());
  EXPECT_EQ(doc["source"]["language"], "en");

  source.details.duration.reset();
  EXPECT_EQ(velto::stream_info_document(anime(), {}, source, every_provider())["duration"], nullptr);
  source.details.duration = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(velto::stream_info_document(anime(), {}, source, every_provider())["duration"], nullptr);
}

// ---------------------------------------------------------------------------
// The handler, against scripted providers.

struct InfoFixture : Fixture {
  // The router wants the engine shared; the fixture owns it.
  std::shared_ptr<velto::EngineState> shared_engine{engine.get(), [](velto::EngineState*) {}};

  explicit InfoFixture(velto::ResolutionConstants constants = fast_constants()) : Fixture(constants) {
    engine->resolution = resolution;
  }
  explicit InfoFixture(velto::EngineConfig config) : Fixture(std::move(config), fast_constants()) {
    engine->resolution = resolution;
  }
  ~InfoFixture() { engine->resolution.reset(); }

  http::Response info(std::string target, http::Verb method = http::Verb::get) {
    http::Request request;
    request.head.method(method);
    request.head.target(target);
    return run(velto::handle_stream_info(resolution, std::move(request)));
  }

  void seed(const StreamRequest& request, velto::ResolvedSource source) {
    engine->caches.source_cache.insert(
        request, velto::new_source_cache_entry(std::make_shared<const velto::ResolvedSource>(std::move(source))));
  }

  const velto::StreamStats& stats() const { return engine->stats; }

  // A source whose master, variants and first segments the origin serves, so
  // the readiness check passes.
  velto::ResolvedSource playable_source(StreamProvider provider, std::vector<std::uint32_t> heights = {720}) {
    return finished_source(provider, playable("a", heights), heights);
  }
};

std::string body(const http::Response& reply) { return std::get<std::string>(reply.body); }

std::string target(std::string_view extra = {}) {
  std::string t = "/stream/info?" + std::string(kAnimeQuery);
  if (!extra.empty()) t += "&" + std::string(extra);
  return t;
}

TEST(StreamInfoHandler, AnswersTheResolvedSourceAndCountsTheRequest) {
  InfoFixture f;
  f.stubs[P::FramexAnime].fail(K::NotFound);
  f.stubs[P::Megaplay].succeed(f.playable_source(P::Megaplay));
  auto reply = f.info(target());
  ASSERT_EQ(reply.status(), http::Status::ok) << body(reply);
  EXPECT_EQ(reply.header(http::Field::content_type), "application/json");
  auto doc = json::parse(body(reply));
  EXPECT_EQ(doc["source"]["provider"], "luna");
  EXPECT_EQ(doc["qualities"][0]["height"], 720);
  EXPECT_EQ(doc.size(), 13u);
  EXPECT_EQ(body(reply).find(' '), std::string::npos) << "compact";
  EXPECT_EQ(f.stats().requests.load(), 1u);
  EXPECT_EQ(f.stats().active_requests.load(), 0u);

  // The source is cached now: the next identical request asks no provider.
  const auto calls = f.stubs[P::Megaplay].calls();
  EXPECT_EQ(f.info(target()).status(), http::Status::ok);
  EXPECT_EQ(f.stubs[P::Megaplay].calls(), calls);
  EXPECT_EQ(f.stats().requests.load(), 2u);
}

TEST(StreamInfoHandler, FailuresAnswerTheirKindAndAreLoggedOnce) {
  struct Case {
    std::string target;
    K provider_failure;
    int status;
    std::string_view error;
  };
  const Case cases[] = {
      {"/stream/info?episode=2&language=sub", K::NotFound, 422, "Invalid"},  // no anime id
      {target("discover_quality=2160p&language=klingon"), K::NotFound, 422, "Invalid"},
      {target("provider=luna"), K::NotFound, 404, "NotFound"},
      {target("provider=luna"), K::RateLimited, 503, "RateLimited"},
  };
  for (const auto& c : cases) {
    InfoFixture f;
    f.stubs[P::Megaplay].fail(c.provider_failure);
    LogCapture log;
    auto reply = f.info(c.target);
    EXPECT_EQ(static_cast<int>(reply.status()), c.status) << c.target;
    EXPECT_TRUE(body(reply).ends_with(velto::MESSAGE_SUFFIX)) << body(reply);
    const std::string text = log.text();
    EXPECT_EQ(log.count("stream stage failed"), 1u) << text;
    const auto at = text.find("stream stage failed");
    const std::string event = at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
    EXPECT_TRUE(event.ends_with("stage=stream_info error=" + std::string(c.error))) << event;
    EXPECT_EQ(f.stats().active_requests.load(), 0u);
  }
}

TEST(StreamInfoHandler, DiscoveryWithoutACachedSourceIsBusyAndResolvesNothing) {
  InfoFixture f;
  f.stubs[P::Megaplay].succeed(finished_source(P::Megaplay, "https://cdn.fake-media.net/a/master.m3u8"));
  auto reply = f.info(target("discover_quality=2160p"));
  EXPECT_EQ(reply.status(), http::Status::service_unavailable);
  EXPECT_EQ(reply.header("retry-after"), "5");
  EXPECT_EQ(f.stubs[P::Megaplay].calls(), 0u);

  // A source cached for another query (another quality wish) is not this one's.
  auto other = anime(2, 21, 20);
  other.prefer_auto = true;
  f.seed(other, finished_source(P::Megaplay, "https://cdn.fake-media.net/a/master.m3u8", {2160}));
  EXPECT_EQ(f.info(target("discover_quality=2160p")).status(), http::Status::service_unavailable);

  // A stale entry is no answer either.
  f.seed(anime(2, 21, 20), finished_source(P::Megaplay, "https://cdn.fake-media.net/a/master.m3u8", {2160}));
  f.engine->caches.source_cache.get(anime(2, 21, 20)).value()->stale = true;
  EXPECT_EQ(f.info(target("discover_quality=2160p")).status(), http::Status::service_unavailable);
  EXPECT_EQ(f.stubs[P::Megaplay].calls(), 0u);
}

TEST(StreamInfoHandler, DiscoveryAnswersFromTheCachedSourceBeforeAnyRace) {
  InfoFixture f;
  f.stubs[P::Movy].succeed(finished_source(P::Movy, "https://cdn.fake-media.net/m/master.m3u8", {2160}));
  auto pinned = anime(2, 21, 20);
  pinned.provider = P::Megaplay;
  f.seed(anime(2, 21, 20), finished_source(P::Megaplay, "https://cdn.fake-media.net/a/master.m3u8", {1080, 2160}));
  f.seed(pinned, finished_source(P::Megaplay, "https://cdn.fake-media.net/a/master.m3u8", {1080}));

  auto uhd = f.info(target("discover_quality=2160p"));
  EXPECT_EQ(body(uhd), R"({"available_4k":true})");
  EXPECT_EQ(uhd.header(http::Field::content_type), "application/json");
  auto none = f.info(target("provider=luna&discover_quality=2160p"));
  EXPECT_EQ(body(none), R"({"available_4k":false})");
  EXPECT_EQ(f.stubs[P::Movy].calls(), 0u) << "no race for either";
  EXPECT_EQ(f.stats().requests.load(), 2u);
}

TEST(StreamInfoHandler, DiscoveryRacesTheOtherProvidersWhenTheSourceLacksUhd) {
  InfoFixture f;
  f.seed(anime(2, 21, 20), finished_source(P::Megaplay, "https://cdn.fake-media.net/a/master.m3u8", {1080}));
  f.stubs[P::Movy].succeed(finished_source(P::Movy, "https://cdn.fake-media.net/m/master.m3u8", {2160}));
  EXPECT_EQ(body(f.info(target("discover_quality=2160p"))), R"({"available_4k":true})");
  EXPECT_EQ(f.stubs[P::Megaplay].calls(), 0u) << "the cached source's provider is excluded";
  EXPECT_GE(f.stubs[P::Movy].calls(), 1u);

  InfoFixture g;
  g.seed(anime(2, 21, 20), finished_source(P::Megaplay, "https://cdn.fake-media.net/a/master.m3u8", {1080}));
  EXPECT_EQ(body(g.info(target("discover_quality=2160p"))), R"({"available_4k":false})");
}

TEST(StreamInfoHandler, OtherDiscoverValuesBuildTheFullReply) {
  for (std::string_view value : {"2160P", "4k", "", "2160p%20"}) {
    InfoFixture f;
    f.stubs[P::Megaplay].succeed(f.playable_source(P::Megaplay));
    auto reply = f.info(target("discover_quality=" + std::string(value)));
    ASSERT_EQ(reply.status(), http::Status::ok) << value;
    EXPECT_TRUE(json::parse(body(reply)).contains("qualities")) << value;
  }
}

TEST(StreamInfoHandler, ManyConcurrentRequestsShareOneResolution) {
  // The program's budgets: thousands of waiting requests must not make the
  // one resolution they share look slow.
  InfoFixture f{velto::ResolutionConstants{}};
  f.stubs[P::FramexAnime].fail(K::NotFound);
  f.stubs[P::Megaplay].succeed(f.playable_source(P::Megaplay), 50ms);
  constexpr std::size_t kRequests = 2000;
  std::vector<std::future<http::Response>> replies;
  replies.reserve(kRequests);
  for (std::size_t i = 0; i < kRequests; ++i) {
    http::Request request;
    request.head.method(http::Verb::get);
    request.head.target(target());
    replies.push_back(boost::asio::co_spawn(f.net.runtime.next_executor(),
                                            velto::handle_stream_info(f.resolution, std::move(request)),
                                            boost::asio::use_future));
  }
  std::string first;
  for (auto& reply : replies) {
    auto r = reply.get();
    ASSERT_EQ(r.status(), http::Status::ok);
    if (first.empty()) first = body(r);
    EXPECT_EQ(body(r), first);
  }
  EXPECT_EQ(f.stubs[P::Megaplay].calls(), 1u);
  EXPECT_EQ(f.stats().requests.load(), kRequests);
  EXPECT_EQ(f.stats().active_requests.load(), 0u);
}

// The client goes away after `after`: what "active_requests" showed then.
boost::asio::awaitable<std::uint64_t> active_when_dropped(const velto::StreamStats& stats,
                                                          std::chrono::milliseconds after) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, after);
  co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return stats.active_requests.load();
}

boost::asio::awaitable<std::uint64_t> dropped_while_resolving(InfoFixture& f) {
  using namespace boost::asio::experimental::awaitable_operators;
  http::Request request;
  request.head.method(http::Verb::get);
  request.head.target(target("provider=luna"));
  auto first = co_await (velto::handle_stream_info(f.resolution, std::move(request)) ||
                         active_when_dropped(f.engine->stats, 100ms));
  co_return first.index() == 1 ? std::get<1>(first) : 0;
}

TEST(StreamInfoHandler, AClientThatGoesAwayWhileItsSourceResolvesGivesItsUnitBack) {
  InfoFixture f{velto::ResolutionConstants{}};
  f.stubs[P::Megaplay].hang();
  EXPECT_EQ(f.run(dropped_while_resolving(f)), 1u) << "held while it waited";
  EXPECT_EQ(f.stats().active_requests.load(), 0u);
  EXPECT_EQ(f.stats().requests.load(), 1u);
}

TEST(StreamInfoRoute, HeadCountsLikeGetAndOtherMethodsNeverReachTheHandler) {
  using http::testing::body_of;
  using http::testing::status_line;
  InfoFixture f;
  f.stubs[P::Megaplay].succeed(f.playable_source(P::Megaplay));
  http::testing::TestServer server(*velto::build_stream_router(f.shared_engine).into_handler());
  auto send = [&](std::string_view method) {
    return server.exchange(std::string(method) + " " + target("provider=luna") +
                           " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  };
  EXPECT_EQ(status_line(send("POST")), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(f.stats().requests.load(), 0u);
  auto get = send("GET");
  EXPECT_EQ(status_line(get), "HTTP/1.1 200 OK") << get;
  auto head = send("HEAD");
  EXPECT_EQ(status_line(head), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(head), "");
  EXPECT_EQ(f.stats().requests.load(), 2u);
  EXPECT_EQ(f.stats().active_requests.load(), 0u);
}

}  // namespace
