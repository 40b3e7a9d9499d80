// The metadata API proxy route against fake AniList and Kitsu hosts over TLS.
#include "velto/src/proxy/proxy_route.hpp"

#include <gtest/gtest.h>

#include "velto/tests/support/outbound_fixture.hpp"
#include "platform/http/router.hpp"
#include "platform/tests/http/test_server.hpp"
#include "velto/tests/support/proxy_key_encoder.hpp"

namespace velto {
namespace {

namespace http = platform::http;
using http::testing::body_of;
using http::testing::has_header;
using http::testing::status_line;
using nalvo::testing::FakeService;

// Both names lie below the parent domains put on the allow-list, so a request to either passes as
// a subdomain: graphql.fake-anilist.net is admitted by fake-anilist.net.
constexpr const char* kAnilist = "graphql.fake-anilist.net";
constexpr const char* kKitsu = "api.fake-kitsu.net";


// Runs the route end to end: send() writes a raw request to the server, the router hands it to
// proxy_api_request, and the API client carries it over TLS to one of the fake services, whose
// journal then shows what really arrived. The handler captures `this`, so a fixture must stay
// where it was built.
struct ProxyFixture {
  // Declared first so it goes last: the client's threads hand their last
  // completions to the server's event loop, which must outlive them.
  std::unique_ptr<http::testing::TestServer> server;
  // Has to precede the members below: the fake services are opened on its network, and the client
  // is built from its executor and its outbound settings. Members initialise in declaration order.
  outbound_test::Outbound o;
  FakeService& anilist = o.network.serve({kAnilist});
  FakeService& kitsu = o.network.serve({kKitsu});
  ProxyHostAllowlist allowlist{{"fake-anilist.net", "fake-kitsu.net"}};
  std::vector<std::string> kitsu_domains{kKitsu};
  platform::client::Client api;

  // `total`: the API client's whole-request limit (30 s in the program).
  explicit ProxyFixture(std::chrono::milliseconds total = std::chrono::seconds(30))
      : api(*velto::upstream::api_client(o.runtime.executor(), 120, o.outbound,
                                         {.api_total_timeout = total})) {
    http::Router router;
    // Every method is routed so that the handler itself, not the router, answers the unsupported
    // ones; the 405 text checked further down depends on that. The wildcard takes the rest of the
    // path, including the slash that send() puts after the key.
    router.route("/!!/*key", http::Methods::any_method([this](http::Request req) {
                   return proxy_api_request(api, allowlist, kitsu_domains, std::move(req));
                 }),
                 {.body_limit = 65536});
    // Turning the router into a handler consumes it, so the route has to be registered before
    // this. Until this line the server pointer is null.
    server = std::make_unique<http::testing::TestServer>(*std::move(router).into_handler());
  }

  // `extra` is pasted in as raw header text, so each header in it must end with its own CRLF, as
  // in "Accept: text/html\r\n". Without that it would run into the next header or into the blank
  // line that ends the head.
  std::string send(const std::string& method, const std::string& url, const std::string& extra = "",
                   const std::string& body = "") {
    // A two-byte body such as "{}" gives "Content-Length: 2"; an empty one gives no length header
    // at all, as an ordinary GET has.
    std::string length = body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return server->exchange(method + " /!!/" + testing::encode_key(url) + "/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                            extra + length + "\r\n" + body);
  }
};

TEST(ProxyRoute, AcceptRulesAndJsonReplies) {
  ProxyFixture f;
  f.kitsu.route("GET", "/anime").reply(200, R"({"data":[]})").header("Content-Type", "application/vnd.api+json");
  f.anilist.route("GET", "/").reply(200, "plain text");

  auto kitsu = f.send("GET", std::string("https://") + kKitsu + "/anime");
  EXPECT_EQ(status_line(kitsu), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(kitsu), R"({"data":[]})");
  EXPECT_TRUE(has_header(kitsu, "content-type: application/json"));
  EXPECT_TRUE(has_header(kitsu, "cache-control: no-store"));
  // The caller named no Accept, so the route chose one to suit the service: Kitsu is asked for its
  // JSON:API type. The page still gets plain application/json, although the service labelled its
  // answer application/vnd.api+json.
  EXPECT_EQ(f.kitsu.journal().back().header("accept").value_or(""), "application/vnd.api+json");

  // A wildcard counts as no preference even with blanks around it, so it is replaced by the
  // service's default. An Accept that names real types, as in the next request, goes through
  // unchanged.
  f.send("GET", std::string("https://") + kAnilist + "/", "Accept:  */*  \r\n");
  EXPECT_EQ(f.anilist.journal().back().header("accept").value_or(""), "application/json");
  auto reply = f.send("GET", std::string("https://") + kAnilist + "/", "Accept: text/html, application/json\r\n");
  EXPECT_EQ(f.anilist.journal().back().header("accept").value_or(""), "text/html, application/json");
  EXPECT_TRUE(has_header(reply, "content-type: application/json"));  // whatever upstream sent
}

TEST(ProxyRoute, PostForwardsBodyAndTypeAndStatusesPassThrough) {
  ProxyFixture f;
  f.anilist.route("POST", "/").reply(404, R"({"errors":[{"message":"Not Found."}]})");
  const std::string query = R"({"query":"{ Media(id: 1) { id } }"})";
  auto reply = f.send("POST", std::string("https://") + kAnilist + "/", "Content-Type: application/json\r\n", query);
  // An error status from the service is an answer, not a failure of the proxy: the 404 and its
  // JSON body are relayed as they came, so the page can read the GraphQL errors.
  EXPECT_EQ(status_line(reply), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body_of(reply), R"({"errors":[{"message":"Not Found."}]})");
  const auto journal = f.anilist.journal();  // a copy: keep it while reading
  const auto& seen = journal.back();
  EXPECT_EQ(seen.body, query);
  EXPECT_EQ(seen.header("content-type").value_or(""), "application/json");
}

TEST(ProxyRoute, FailuresAreBadGatewayWithTheirTexts) {
  ProxyFixture f;
  const std::string base = std::string("https://") + kAnilist;
  f.anilist.route("GET", "/moved").redirect(302, "/elsewhere");
  // The limit is 2 MiB, 2097152 bytes, and is inclusive: this body of 2097153 bytes is refused,
  // while /exact with 2097152 passes.
  f.anilist.route("GET", "/announced-big").reply(200).generated(2 * 1024 * 1024 + 1);
  f.anilist.route("GET", "/exact").reply(200).generated(2 * 1024 * 1024);
  // Chunked transfer announces no length, so the excess shows only while the body is being read.
  // The reply must still be a clean 502 rather than a 200 cut short.
  f.anilist.route("GET", "/growing").reply(200).generated(2 * 1024 * 1024 + 1).chunked();
  // The connection closes after 100 of 4096 bytes. A truncated body must turn into an error, not
  // be relayed as if it were whole.
  f.anilist.route("GET", "/cut").reply(200).generated(4096).close_after(100);
  // HTTP status classes end at 5xx, so 600 and 999 are treated as failed requests instead of being
  // passed on like the 404 above.
  f.anilist.route("GET", "/status-600").reply(600, "{}");
  f.anilist.route("GET", "/status-999").reply(999, "{}");
  struct Case {
    std::string path, status, body;
  };
  const Case cases[] = {
      {"/moved", "HTTP/1.1 502 Bad Gateway", "AniList redirected unexpectedly"},
      {"/announced-big", "HTTP/1.1 502 Bad Gateway", "AniList response is too large"},
      {"/growing", "HTTP/1.1 502 Bad Gateway", "AniList response is too large"},
      {"/cut", "HTTP/1.1 502 Bad Gateway", "AniList request failed"},
      {"/status-600", "HTTP/1.1 502 Bad Gateway", "AniList request failed"},
      {"/status-999", "HTTP/1.1 502 Bad Gateway", "AniList request failed"},
  };
  for (const auto& c : cases) {
    auto reply = f.send("GET", base + c.path);
    EXPECT_EQ(status_line(reply), c.status) << c.path;
    EXPECT_EQ(body_of(reply), c.body) << c.path;
  }
  // The redirect is reported, not followed: its destination was never asked for.
  EXPECT_EQ(f.anilist.count("GET", "/elsewhere"), 0u);
  EXPECT_EQ(body_of(f.send("GET", base + "/exact")).size(), 2u * 1024 * 1024);
}

// The address the key carries reaches the service as the policy read it:
// brackets in a Kitsu search, a bar or a stray '%' in a path are not refused
// by a second, stricter reading.
TEST(ProxyRoute, AddressesReachTheServiceAsTheyWereChecked) {
  ProxyFixture f;
  f.kitsu.route("GET", "/api/edge/anime").reply(200, R"({"data":[]})");
  f.anilist.route("GET", "/a|b[1]/100%").reply(200, "{}");
  // Each pair holds the address put into the key and the exact request target the service must
  // see. Brackets, the bar and the lone '%' have to arrive without being escaped or normalised.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("https://") + kKitsu + "/api/edge/anime?filter[text]=naruto&page[limit]=20",
       "/api/edge/anime?filter[text]=naruto&page[limit]=20"},
      {std::string("https://") + kAnilist + "/a|b[1]/100%", "/a|b[1]/100%"},
  };
  for (const auto& [url, target] : cases) {
    auto reply = f.send("GET", url);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << url << "\n" << reply;
  }
  // One request per service makes back() below the request under test, and shows that nothing was
  // sent twice.
  ASSERT_EQ(f.kitsu.journal().size(), 1u);
  EXPECT_EQ(f.kitsu.journal().back().target, cases[0].second);
  ASSERT_EQ(f.anilist.journal().size(), 1u);
  EXPECT_EQ(f.anilist.journal().back().target, cases[1].second);
}

// A 204 passes with neither body nor length; a 304 is one of the 3xx
// answers the route refuses as a redirect.
TEST(ProxyRoute, NoContentPassesWithoutBodyOrLength) {
  ProxyFixture f;
  f.anilist.route("GET", "/204").reply(204);
  f.anilist.route("GET", "/304").reply(304);
  auto reply = f.send("GET", std::string("https://") + kAnilist + "/204");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 204 No Content") << reply;
  // A 204 has no body by definition, so not even a zero length is announced, though the route's
  // own cache and type headers stay.
  EXPECT_EQ(reply.find("Content-Length"), std::string::npos) << reply;
  EXPECT_EQ(body_of(reply), "");
  EXPECT_TRUE(has_header(reply, "cache-control: no-store"));
  EXPECT_TRUE(has_header(reply, "content-type: application/json"));
  auto not_modified = f.send("GET", std::string("https://") + kAnilist + "/304");
  EXPECT_EQ(status_line(not_modified), "HTTP/1.1 502 Bad Gateway");
  EXPECT_EQ(body_of(not_modified), "AniList redirected unexpectedly");
}

TEST(ProxyRoute, AnUpstreamPastTheTotalLimitIsAFailedRequest) {
  // The service would answer after 5 s, far past the 300 ms limit, so the client gives up first.
  // The page sees the same 502 and text as for a broken transfer, not a separate timeout status.
  ProxyFixture f(std::chrono::milliseconds(300));
  f.anilist.route("GET", "/slow").reply(200, "{}").delay(std::chrono::seconds(5));
  auto reply = f.send("GET", std::string("https://") + kAnilist + "/slow");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 502 Bad Gateway");
  EXPECT_EQ(body_of(reply), "AniList request failed");
}

TEST(ProxyRoute, MethodsAndKeysAreCheckedBeforeAnythingIsSent) {
  ProxyFixture f;
  const std::string url = std::string("https://") + kAnilist + "/";
  // The key is valid and its host allowed, so the method alone causes these refusals.
  for (const char* method : {"PUT", "HEAD", "DELETE"}) {
    auto reply = f.send(method, url);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 405 Method Not Allowed") << method;
    // A reply to HEAD carries no body, so only its status can be compared.
    if (std::string_view(method) != "HEAD") {
      EXPECT_EQ(body_of(reply), "method not supported");
    }
  }
  EXPECT_EQ(body_of(f.send("GET", "https://evil.fake-elsewhere.net/")), "target host is not allowed");
  // This address also uses plain http, but the host check speaks first, so the reply names the
  // host and not the scheme.
  EXPECT_EQ(body_of(f.send("GET", "http://127.0.0.1:1/")), "target host is not allowed");
  // Covers the refused methods as well as the refused hosts: none of those requests got as far as
  // the service.
  EXPECT_TRUE(f.anilist.journal().empty());
}

// A host on the allow-list that also answers plain http: what it would
// answer there never reaches the page, nor is it asked.
TEST(ProxyRoute, PlainHttpTargetsAreRefusedBeforeAnythingIsSent) {
  ProxyFixture f;
  const std::string plain_host = "plain.fake-anilist.net";
  // Served without TLS under an allow-listed domain, so this host would answer if asked. The
  // scheme is then the one reason left for the refusals below.
  FakeService& plain = f.o.network.serve({plain_host}, {.tls = false});
  plain.route("GET", "/").reply(200, R"({"changed":true})");
  plain.route("POST", "/").reply(200, R"({"changed":true})");
  f.anilist.route("GET", "/").reply(200, R"({"data":{}})");
  for (const char* method : {"GET", "POST"}) {
    // Three spellings of plain http: the default port, port 80 written out with a query, and http
    // on 443. The last shows that the scheme decides, not the port. With two methods that makes
    // six requests.
    for (const std::string& url : {"http://" + plain_host + "/", "http://" + plain_host + ":80/?q=1",
                                   "http://" + std::string(kAnilist) + ":443/"}) {
      auto reply = f.send(method, url, "Content-Type: application/json\r\n", "{}");
      EXPECT_EQ(status_line(reply), "HTTP/1.1 403 Forbidden") << method << " " << url;
      EXPECT_EQ(body_of(reply), "only https targets are fetched") << url;
      EXPECT_TRUE(has_header(reply, "content-type: text/plain; charset=utf-8")) << url;
    }
  }
  EXPECT_TRUE(plain.journal().empty());
  EXPECT_TRUE(f.anilist.journal().empty());

  // The counterpart over https succeeds through the same fixture, so the empty journals above come
  // from the refusals and not from a setup that could reach nothing.
  auto secure = f.send("GET", std::string("https://") + kAnilist + "/");
  EXPECT_EQ(status_line(secure), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(secure), R"({"data":{}})");
}

}  // namespace
}  // namespace velto
