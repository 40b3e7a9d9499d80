// The metadata routes through a real server: methods, HEAD, the metrics
// document, and the "unavailable" answers of services without an address.
#include "portun/src/orvo/app/router.hpp"

#include <gtest/gtest.h>

#include "platform/tests/http/test_server.hpp"
#include "portun/src/orvo/app/replies.hpp"
#include "portun/tests/orvo/support/orvo_fixture.hpp"

namespace orvo {
namespace {

namespace http = platform::http;
using http::testing::body_of;
using http::testing::has_header;
using http::testing::status_line;

const std::string kSuffix(kMessageSuffix);

struct Served {
  orvo_test::Services services;
  std::shared_ptr<MetadataState> state;
  std::unique_ptr<http::testing::TestServer> server;

  explicit Served(std::optional<Endpoints> endpoints = std::nullopt) {
    MetadataConfig config{.endpoints = endpoints ? *endpoints : services.endpoints(), .processors = 8};
    state = std::make_shared<MetadataState>(std::move(config), services.client(), services.clock);
    server = std::make_unique<http::testing::TestServer>(*build_metadata_router(state).into_handler());
  }

  // The client's threads hand body reads back to the server's loop: they are
  // stopped before the server goes.
  ~Served() { services.runtime.shutdown(); }

  std::string send(const std::string& method, const std::string& target) const {
    return server->exchange(method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
};

TEST(Router, MetricsOnAFreshService) {
  Served served;
  auto reply = served.send("GET", "/api/anime/metrics?anything=1");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_TRUE(has_header(reply, "content-type: application/json"));
  EXPECT_TRUE(has_header(reply, "cache-control: no-store"));
  EXPECT_EQ(reply.find("access-control-"), std::string::npos);
  EXPECT_EQ(body_of(reply),
            R"({"cache":{"episodes":0,"failures":0,"identity":0,"relations":0,"titles":0,"watch":0,"watch_failures":0},)"
            R"("upstream":{"active":0,"limit":32,"maximum":32,"minimum":1,"peak":0,"rejected":0,"waits":0}})");
}

TEST(Router, MethodsAndHead) {
  Served served;
  auto post = served.send("POST", "/api/anime/metrics");
  EXPECT_EQ(status_line(post), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_TRUE(has_header(post, "allow: GET,HEAD"));
  auto head = served.send("HEAD", "/api/anime/metrics");
  EXPECT_EQ(status_line(head), "HTTP/1.1 200 OK");
  EXPECT_TRUE(has_header(head, "content-type: application/json"));
  EXPECT_EQ(body_of(head), "");
  for (const char* path : {"/api/anime/resolve-stream", "/api/anime/identity/resolve"}) {
    auto get = served.send("GET", path);
    EXPECT_EQ(status_line(get), "HTTP/1.1 405 Method Not Allowed") << path;
    EXPECT_TRUE(has_header(get, "allow: POST")) << path;
  }
}

// The pages learn where AniList, Kitsu and anikoto are from the service, so a
// variable that moves one of them moves the pages' calls too.
TEST(Router, EndpointsTellThePagesWhatIsConfigured) {
  Served configured(*Endpoints::with({{Endpoint::AnilistGraphql, "https://graphql.fake-anilist.net/"},
                                      {Endpoint::AnikotoApi, "https://api.fake-anikoto.net/v1"}}));
  auto reply = configured.send("GET", "/api/anime/endpoints");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_TRUE(has_header(reply, "cache-control: no-store"));
  EXPECT_EQ(body_of(reply),
            R"({"anikoto":"https://api.fake-anikoto.net/v1","anilist":"https://graphql.fake-anilist.net/","kitsu":null})");

  Served defaults(Endpoints::defaults());
  EXPECT_EQ(body_of(defaults.send("GET", "/api/anime/endpoints")),
            R"({"anikoto":null,"anilist":"https://graphql.anilist.co/","kitsu":"https://kitsu.app/api/edge/"})");
}

// A service without an address is no outage: the route says it is not
// configured, names the variables and the README's section, and keeps the
// members the page reads on that route.
TEST(Router, RoutesOfServicesWithoutAnAddressSayTheyAreNotConfigured) {
  Served served(*Endpoints::with({}));
  const std::string readme = R"( (\"Getting something to play\" in the README))" + kSuffix;
  const std::string catalogue =
      R"({"code":"NOT_CONFIGURED","error":"the movie and show catalogue is not configured: set )"
      R"(NALVO_ENDPOINT_CATALOGUE_API or NALVO_ENDPOINT_CATALOGUE_API_MIRROR)" + readme +
      R"(","missing":["NALVO_ENDPOINT_CATALOGUE_API","NALVO_ENDPOINT_CATALOGUE_API_MIRROR"]})";
  const std::string episodes =
      R"({"code":"NOT_CONFIGURED","count":0,"episodes":[],"error":"the anime episode service is not configured: set )"
      R"(NALVO_ENDPOINT_JIKAN_API)" + readme + R"(","missing":["NALVO_ENDPOINT_JIKAN_API"]})";
  struct Case {
    const char* target;
    std::string body;
  };
  const Case cases[] = {
      {"/api/watch/home", catalogue},
      {"/api/watch/search/deep/path", catalogue},
      {"/api/anime/relations/21",
       R"({"code":"NOT_CONFIGURED","error":"the anime relation service is not configured: set )"
       R"(NALVO_ENDPOINT_JIKAN_API or NALVO_ENDPOINT_ANILIST_GRAPHQL)" + readme +
           R"(","missing":["NALVO_ENDPOINT_JIKAN_API","NALVO_ENDPOINT_ANILIST_GRAPHQL"],"relations":[]})"},
      {"/api/anime/alttitles/21",
       R"({"code":"NOT_CONFIGURED","error":"the anime title service is not configured: set )"
       R"(NALVO_ENDPOINT_ANILIST_GRAPHQL)" + readme + R"(","missing":["NALVO_ENDPOINT_ANILIST_GRAPHQL"],"titles":[]})"},
      {"/api/anime/episodes/21", episodes},
      {"/api/anime/episodes?mal_id=21", episodes},
  };
  for (const auto& c : cases) {
    auto reply = served.send("GET", c.target);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 503 Service Unavailable") << c.target;
    EXPECT_EQ(body_of(reply), c.body) << c.target;
    EXPECT_TRUE(has_header(reply, "cache-control: no-store")) << c.target;
    EXPECT_TRUE(has_header(reply, "content-type: application/json")) << c.target;
  }
  // The metrics never depend on an outside service.
  EXPECT_EQ(status_line(served.send("GET", "/api/anime/metrics")), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace orvo
