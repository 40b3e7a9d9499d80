// The catalogue through the metadata router, against two fake mirrors over
// TLS: caching and freshness, the failure cache, mirror switching, the
// upstream limiter, and the replies of every failure.
#include "portun/src/orvo/catalogue/proxy.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/outbound/outbound_network.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tests/http/test_server.hpp"
#include "portun/src/orvo/app/replies.hpp"
#include "portun/src/orvo/app/router.hpp"
#include "portun/src/orvo/upstream/metadata_client.hpp"
#include "testing/fake_catalogue_service.hpp"

namespace orvo {
namespace {

namespace http = platform::http;
using http::testing::body_of;
using http::testing::has_header;
using http::testing::status_line;
using nalvo::testing::blank_reply;
using nalvo::testing::catalogue_movie;
using nalvo::testing::catalogue_page;
using nalvo::testing::catalogue_show;
using nalvo::testing::FakeCatalogue;
using nalvo::testing::html_reply;
using nalvo::testing::json_reply;
using nlohmann::json;
using namespace std::chrono_literals;

// A std::string, so that raw literals can be joined to it with +. It must stay above the two
// constants below, which are built from it during initialization.
const std::string kSuffix(kMessageSuffix);
const std::string kUnavailable =
    R"({"code":"WATCH_METADATA_UNAVAILABLE","error":"movie and show metadata is temporarily unavailable)" + kSuffix +
    R"("})";
const std::string kTitleNotFound =
    R"({"code":"WATCH_TITLE_NOT_FOUND","error":"this title was not found)" + kSuffix + R"("})";

// The path as a mirror sees it. The tests ask for /api/watch/search without a page, and the router
// fills in page 1.
constexpr std::string_view kSearchPath = "/api/search?q=Heat&type=movie&page=1";

json search_page() {
  return catalogue_page(json::array({catalogue_movie("949", "Heat", "1995-12-15", 7.9)}), 1, 1, 1);
}

// Runs the whole path of a request: the test server passes it to the metadata router, whose state
// asks the fake mirrors through the injected network. The order of the members matters, since
// outbound is built from dns and network, and the constructor body needs the runtime, the clock
// and outbound ready.
struct Catalogue {
  nalvo::testing::TestNetwork network;
  FakeCatalogue catalogue{network};
  platform::runtime::Runtime runtime{2};
  // Shared with the state, so cached replies and failures age just when a test advances it.
  std::shared_ptr<platform::cache::ManualClock> clock = std::make_shared<platform::cache::ManualClock>();
  platform::outbound::DnsCache dns{platform::outbound::dns_cache_options()};
  platform::outbound::OutboundNetwork outbound = platform::outbound::OutboundNetwork::injected(dns, network);
  std::shared_ptr<MetadataState> state;
  std::unique_ptr<http::testing::TestServer> server;

  explicit Catalogue(WatchTimings timings = {}) {
    // Mirror 0 is the main address and is asked first until a failure changes that; mirror 1 is
    // the fallback. The same indexes are used by asked().
    auto endpoints = Endpoints::with({{Endpoint::CatalogueApi, catalogue.base(0)},
                                      {Endpoint::CatalogueMirror, catalogue.base(1)},
                                      {Endpoint::CatalogueSite, FakeCatalogue::site()},
                                      {Endpoint::TmdbImages, FakeCatalogue::image_base()}});
    MetadataConfig config{.endpoints = *endpoints, .processors = 8, .watch_timings = timings};
    state = std::make_shared<MetadataState>(std::move(config), *metadata_client(runtime.executor(), outbound), clock);
    server = std::make_unique<http::testing::TestServer>(*build_metadata_router(state).into_handler());
  }
  // The client's threads hand body reads back to the server's loop: they are
  // stopped before the server goes.
  ~Catalogue() { runtime.shutdown(); }

  // The target goes into the request line as written, so tests must escape spaces themselves.
  // Connection: close tells the server to end the connection after its reply.
  std::string get(const std::string& target) const {
    return server->exchange("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  // A count that stays the same after another get() shows that the reply came from a cache.
  std::size_t asked(std::size_t mirror, std::string_view path) const { return catalogue.count(mirror, path); }
  // Reads the failure cache directly, because clients get the same reply for different codes. The
  // result is empty when nothing is remembered for the key.
  std::optional<std::string> failure(const std::string& key) const {
    return state->watch_upstream.watch_failures.get(key);
  }
};

TEST(WatchProxy, AnswersFromTheFirstMirrorWithTheCatalogueHeaders) {
  Catalogue c;
  // Both mirrors get this reply, so the single journal entry checked below shows that the second
  // was not asked.
  c.catalogue.on(kSearchPath, json_reply(200, search_page()));
  auto reply = c.get("/api/watch/search?q=Heat&type=movie");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_TRUE(has_header(reply, "cache-control: public, max-age=300, stale-while-revalidate=600"));
  EXPECT_TRUE(has_header(reply, "content-type: application/json"));
  // The body is compared as text. This works because JSON objects are written with their keys in
  // sorted order, so a renamed or added member changes the expected string.
  EXPECT_EQ(body_of(reply),
            R"({"page":1,"results":[{"backdropUrl":"https://image.fake-tmdb.net/t/p/w780/949-backdrop.jpg",)"
            R"("id":"949","overview":"The story of Heat.",)"
            R"("posterSmallUrl":"https://image.fake-tmdb.net/t/p/w185/949-poster.jpg",)"
            R"("posterUrl":"https://image.fake-tmdb.net/t/p/w342/949-poster.jpg","rating":7.9,"title":"Heat",)"
            R"("type":"movie","year":1995}],"totalPages":1,"totalResults":1})");
  const auto journal = c.catalogue.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].host, "api.fake-catalogue.net");
  // Both headers come from the configured site. The referer ends in a slash, and the origin must
  // not.
  EXPECT_EQ(journal[0].header("referer"), "https://www.fake-catalogue.net/");
  EXPECT_EQ(journal[0].header("origin"), "https://www.fake-catalogue.net");
  EXPECT_EQ(journal[0].header("user-agent"), std::string(kWatchUserAgent));
  EXPECT_EQ(journal[0].header("accept"), "application/json");
}

TEST(WatchProxy, FreshRepliesComeFromTheCacheAndStaleOnesAreFetchedAgain) {
  Catalogue c;
  const json home = {{"success", true},
                     {"rails",
                      {{"trending_movies",
                        {{"results", json::array({catalogue_movie("550", "Fight Club", "1999-10-15", 8.4)})}}}}}};
  c.catalogue.on("/api/home", json_reply(200, home));
  c.catalogue.on(kSearchPath, json_reply(200, search_page()));
  EXPECT_EQ(status_line(c.get("/api/watch/home")), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(c.get("/api/watch/search?q=Heat&type=movie")), "HTTP/1.1 200 OK");
  // Differs only in letter case and spacing: the same entry.
  EXPECT_EQ(status_line(c.get("/api/watch/search?q=%20%20hEaT&type=movie&page=1")), "HTTP/1.1 200 OK");
  EXPECT_EQ(c.asked(0, "/api/home"), 1u);
  // Two requests, one fetch: the second was answered from the entry of the first.
  EXPECT_EQ(c.asked(0, kSearchPath), 1u);

  // One second past the lifetime of the home entry and well within that of the search entry, so
  // just one of the two is fetched again.
  c.clock->advance(301s);  // home is fresh for 300 s, the other routes for 600 s
  c.get("/api/watch/home");
  c.get("/api/watch/search?q=Heat&type=movie");
  EXPECT_EQ(c.asked(0, "/api/home"), 2u);
  EXPECT_EQ(c.asked(0, kSearchPath), 1u);
  // The clock is now at 601 s, past the 600 s of the search entry. Being served from the cache at
  // 301 s did not extend its life.
  c.clock->advance(300s);
  c.get("/api/watch/search?q=Heat&type=movie");
  EXPECT_EQ(c.asked(0, kSearchPath), 2u);
}

TEST(WatchProxy, AMirrorThatTimesOutHandsOverToTheOtherWhichThenGoesFirst) {
  // Bounds the wait for the stalled mirror, so the hand-over comes after about two seconds.
  Catalogue c(WatchTimings{.request_timeout = 2s});
  c.catalogue.mirror(0).route("GET", std::string(kSearchPath)).reply(200, search_page().dump()).stall();
  c.catalogue.mirror(1).route("GET", std::string(kSearchPath)).reply(200, search_page().dump());
  EXPECT_EQ(status_line(c.get("/api/watch/search?q=Heat&type=movie")), "HTTP/1.1 200 OK");
  EXPECT_EQ(c.asked(0, kSearchPath), 1u);
  EXPECT_EQ(c.asked(1, kSearchPath), 1u);

  // A different route and key, so the cached search cannot answer. Both mirrors could reply, which
  // makes the counts below show which one is asked first.
  c.catalogue.on("/api/details?id=949&type=movie",
                 json_reply(200, [] {
                   json d = catalogue_movie("949", "Heat", "1995-12-15", 7.9);
                   // The details route refuses a document without this member.
                   d["success"] = true;
                   return d;
                 }()));
  EXPECT_EQ(status_line(c.get("/api/watch/details?type=movie&id=949")), "HTTP/1.1 200 OK");
  // The preference for the mirror that worked carries over to other routes: the one that timed out
  // is not tried again here.
  EXPECT_EQ(c.asked(0, "/api/details?id=949&type=movie"), 0u);
  EXPECT_EQ(c.asked(1, "/api/details?id=949&type=movie"), 1u);
}

TEST(WatchProxy, NotFoundStopsAtTheFirstMirrorAndIsRemembered) {
  // A 400 is treated like a 404. Each status gets a new fixture, as the failure remembered for the
  // first would answer the second.
  for (int status : {404, 400}) {
    Catalogue c;
    const std::string path = "/api/details?id=550&type=movie";
    // The JSON body matters: it makes this an answer from the catalogue. A 404 with an HTML page
    // is a failed request and moves on to the next mirror.
    c.catalogue.mirror(0).route("GET", path).reply(status, R"({"success":false,"message":"not found"})");
    // Never used. It is here so that a request that wrongly went on to this mirror would be
    // counted.
    c.catalogue.mirror(1).route("GET", path).reply(200, "{}");
    // The second round is answered from the failure cache with the same reply, and the count of
    // mirror 0 stays at 1.
    for (int i = 0; i < 2; ++i) {
      auto reply = c.get("/api/watch/details?type=movie&id=550");
      EXPECT_EQ(status_line(reply), "HTTP/1.1 404 Not Found") << status;
      EXPECT_EQ(body_of(reply), kTitleNotFound);
      EXPECT_TRUE(has_header(reply, "cache-control: no-store"));
    }
    EXPECT_EQ(c.asked(0, path), 1u) << status;
    EXPECT_EQ(c.asked(1, path), 0u) << status;
    EXPECT_EQ(c.failure("details:movie:550"), "not_found");
    // The remembered failure has expired by now, so the mirror is asked again. It is still mirror
    // 0, since a not-found answer does not change the order.
    c.clock->advance(16s);
    c.get("/api/watch/details?type=movie&id=550");
    EXPECT_EQ(c.asked(0, path), 2u) << status;
  }
}

TEST(WatchProxy, FailuresOfBothMirrors) {
  struct Case {
    nalvo::testing::Reply first, second;
    const char* code;
  };
  // In the first four cases the code is that of the second mirror. The body is judged before the
  // status, so an HTML page gives invalid_json even with a 502, while a JSON null with a 500 still
  // counts as JSON and gives status_500.
  const Case cases[] = {
      {json_reply(503, {{"success", false}}), json_reply(503, {{"success", false}}), "status_503"},
      // A 404 page that is not JSON is a failed request: the next mirror is asked.
      {html_reply(404), json_reply(500, nullptr), "status_500"},
      {html_reply(404), html_reply(502), "invalid_json"},
      {json_reply(503, nullptr), html_reply(200), "invalid_json"},
      {blank_reply(200), blank_reply(503), "invalid_payload"},  // the first answered, blank
  };
  for (const auto& k : cases) {
    // New for each case, because all cases use the same key and a remembered failure would hide
    // the next one. The handlers refer to k, which lives in cases and so outlasts the fixture.
    Catalogue c;
    c.catalogue.mirror(0).route("GET", std::string(kSearchPath)).handle([&](const auto&) { return k.first; });
    c.catalogue.mirror(1).route("GET", std::string(kSearchPath)).handle([&](const auto&) { return k.second; });
    auto reply = c.get("/api/watch/search?q=Heat&type=movie");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 502 Bad Gateway") << k.code;
    EXPECT_EQ(body_of(reply), kUnavailable) << k.code;
    // The key has the kind, the query in lower case and the page, which the request left out.
    EXPECT_EQ(c.failure("search:movie:heat:1"), std::string(k.code));
    c.get("/api/watch/search?q=Heat&type=movie");
    // The repeated request was answered from the failure cache: mirror 0 was asked just once.
    EXPECT_EQ(c.asked(0, kSearchPath), 1u) << k.code;
  }
}

TEST(WatchProxy, UnusableDocumentsAnswerByTheirCode) {
  Catalogue c;
  // Replies with status 200 can still fail. Here film 551 answers a request for 550, and below
  // season 1 answers one for season 2. Both are mismatches and reach the client as not found,
  // while the false success flag on home is an invalid payload and gives the unavailable reply.
  c.catalogue.on("/api/details?id=550&type=movie",
                 json_reply(200, {{"success", true}, {"id", 551}, {"title", "Another film"}}));
  c.catalogue.on("/api/season?id=1399&season=2", json_reply(200, {{"success", true}, {"season_number", 1}, {"episodes", json::array()}}));
  c.catalogue.on("/api/home", json_reply(200, {{"success", false}, {"rails", json::object()}}));
  EXPECT_EQ(body_of(c.get("/api/watch/details?type=movie&id=550")), kTitleNotFound);
  EXPECT_EQ(c.failure("details:movie:550"), "mismatch");
  EXPECT_EQ(body_of(c.get("/api/watch/season?id=1399&season=2")), kTitleNotFound);
  EXPECT_EQ(body_of(c.get("/api/watch/home")), kUnavailable);
  EXPECT_EQ(c.failure("home"), "invalid_payload");
}

TEST(WatchProxy, RefusedRoutesNeverReachTheMirrors) {
  Catalogue c;
  auto unknown = c.get("/api/watch/trending?type=movie");
  EXPECT_EQ(status_line(unknown), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body_of(unknown),
            R"({"code":"WATCH_ROUTE_NOT_FOUND","error":"watch metadata route was not found)" + kSuffix + R"("})");
  const std::string long_search = "/api/watch/search?type=movie&q=" + std::string(2000, 'a');
  // A query that is blank once unescaped, one that is too long, and a page just past the limit of
  // 500. The route is known in all three, hence 422 and not 404.
  for (const std::string target : {std::string("/api/watch/search?type=movie&q=%20"), long_search,
                                   std::string("/api/watch/discover?type=movie&page=501")}) {
    auto reply = c.get(target);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 422 Unprocessable Entity");
    EXPECT_EQ(body_of(reply),
              R"({"code":"WATCH_REQUEST_INVALID","error":"invalid watch metadata request)" + kSuffix + R"("})");
  }
  EXPECT_TRUE(c.catalogue.journal().empty());
  // Refused requests leave no entry behind, as the answer needs no mirror and can be worked out
  // again at no cost.
  EXPECT_EQ(c.state->watch_upstream.watch_failures.entry_count(), 0u);
}

TEST(WatchProxy, ALimiterRefusalIsNotRemembered) {
  // With no permit free the request gives up after a millisecond, which keeps the test short.
  Catalogue c(WatchTimings{.admission_bound = 1ms});
  c.catalogue.on(kSearchPath, json_reply(200, search_page()));
  std::vector<UpstreamPermit> held;
  // Takes as many permits as the limiter has, so the request below cannot be admitted. They are
  // held until the vector is cleared.
  for (std::uint64_t i = 0; i < c.state->limiter->limit(); ++i) {
    held.push_back(*c.runtime.block_on(c.state->limiter->admit(1s)));
  }
  auto refused = c.get("/api/watch/search?q=Heat&type=movie");
  EXPECT_EQ(status_line(refused), "HTTP/1.1 502 Bad Gateway");
  EXPECT_EQ(body_of(refused), kUnavailable);
  // A full limiter says nothing about this search, so nothing may be stored under its key.
  EXPECT_EQ(c.failure("search:movie:heat:1"), std::nullopt);
  // Gives the permits back. The clock has not moved, so a remembered failure would still answer
  // the next request with a 502.
  held.clear();
  EXPECT_EQ(status_line(c.get("/api/watch/search?q=Heat&type=movie")), "HTTP/1.1 200 OK");
  // The one request is the second: the refused one did not get as far as mirror 0.
  EXPECT_EQ(c.asked(0, kSearchPath), 1u);
}

TEST(WatchProxy, AReplyStoredAfterAFailureIsServedAtOnce) {
  // Two requests for one key: the first holds the key's lock and fails on
  // both mirrors; the second, waiting for the lock, fetches and succeeds. A
  // third must get that reply, not the first one's failure.
  Catalogue c;
  // Both mirrors fail once and then succeed, so the second request gets a good reply whichever
  // mirror it asks first. The delay on mirror 0 keeps the first request busy while the second
  // arrives.
  for (std::size_t m = 0; m < 2; ++m) {
    c.catalogue.mirror(m)
        .route("GET", std::string(kSearchPath))
        .reply(503, "{}")
        // Long enough for the second request to reach the key's lock even
        // in a sanitizer build on a busy machine; the test waits it once.
        .delay(m == 0 ? 2s : 0ms)
        .then()
        .reply(200, search_page().dump());
  }
  std::string first;
  // Runs on its own thread because the call blocks until both mirrors have failed. The loop below
  // waits for the first journal entry, which shows that this request is already at a mirror and
  // holds the key's lock.
  std::thread racer([&] { first = c.get("/api/watch/search?q=Heat&type=movie"); });
  while (c.catalogue.journal().empty()) std::this_thread::sleep_for(5ms);
  const std::string second = c.get("/api/watch/search?q=Heat&type=movie");
  // Must come before first is read, since the thread writes it.
  racer.join();
  EXPECT_EQ(status_line(first), "HTTP/1.1 502 Bad Gateway");
  EXPECT_EQ(status_line(second), "HTTP/1.1 200 OK");
  // The clock has not moved, so the first failure has not expired by age. The stored reply must
  // win over it.
  EXPECT_EQ(status_line(c.get("/api/watch/search?q=Heat&type=movie")), "HTTP/1.1 200 OK");
  // Two fetches by the first request, one by the second and none by the third.
  EXPECT_EQ(c.catalogue.journal().size(), 3u);
}

// The parts are put together by hand because the fixture configures both mirrors and a site. There
// is no server here: the mirror client is called directly.
TEST(WatchProxy, OnlyTheSecondMirrorConfigured) {
  nalvo::testing::TestNetwork network;
  FakeCatalogue catalogue(network);
  platform::runtime::Runtime runtime(2);
  platform::outbound::DnsCache dns(platform::outbound::dns_cache_options());
  auto outbound = platform::outbound::OutboundNetwork::injected(dns, network);
  catalogue.on(kSearchPath, json_reply(200, search_page()));
  auto state = std::make_shared<MetadataState>(
      MetadataConfig{.endpoints = *Endpoints::with({{Endpoint::CatalogueMirror, catalogue.base(1)}}), .processors = 8},
      *metadata_client(runtime.executor(), outbound), std::make_shared<platform::cache::ManualClock>());
  // Takes the path of the mirror, not that of the public route, and gives the document as the
  // mirror sent it, before it is normalized.
  auto payload = runtime.block_on(ask_watch_mirrors(*state, std::string(kSearchPath)));
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["results"][0]["title"], "Heat");
  const auto journal = catalogue.journal();
  // One request in all: the mirror that is not configured is skipped and does not count as a
  // failure.
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_FALSE(journal[0].header("referer"));  // no site configured: no referer or origin
  EXPECT_FALSE(journal[0].header("origin"));
}

}  // namespace
}  // namespace orvo
