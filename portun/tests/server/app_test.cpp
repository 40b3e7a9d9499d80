// The assembled local server: routing between the engine, the metadata service
// and the embedded files, the host check and the isolation headers.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/runtime/blocking_pool.hpp"
#include "platform/tests/http/test_server.hpp"
#include "platform/sys/fake_system_info.hpp"
#include "portun/src/assets/embedded_assets.hpp"
#include "portun/src/server/app.hpp"
#include "portun/src/server/host_check.hpp"
#include "portun/src/server/isolation.hpp"

namespace portun::server {
namespace {

namespace asio = boost::asio;
namespace http = platform::http;
using http::testing::body_of;
using http::testing::has_header;
using http::testing::status_line;

// The metadata service's client on a network where no name resolves: these
// tests never reach an outside service.
platform::client::Result<platform::client::Client> offline_client(asio::any_io_executor executor,
                                                                  const platform::client::ProxySettings&) {
  platform::client::Options options;
  options.resolver = [](std::string host) -> asio::awaitable<platform::Result<std::vector<asio::ip::address>>> {
    co_return platform::fail(platform::Errc::not_found, host + " is not reachable from this test");
  };
  return platform::client::Client::create(std::move(executor), std::move(options));
}

constexpr std::string_view kSecret = "5f0c9e2d7a41b8c36e1f90d2a4b7c8e15d3a6f0b9c2e4d7a1b8f3c6e0d9a2b4c";

// The application is built for a port before the server exists, so the tests
// serve it on its own listener and name that listener's port in Host. Every
// request carries the launch secret unless a test sends it raw.
class LocalServer {
 public:
  LocalServer() {
    // The engine creates its cache folder under the working directory.
    static const bool in_temp_folder = [] {
      auto dir = std::filesystem::temp_directory_path() / ("nalvo-app-test-" + std::to_string(::getpid()));
      std::filesystem::create_directories(dir);
      std::filesystem::current_path(dir);
      return true;
    }();
    (void)in_temp_folder;
    // The server binds its own ephemeral port first; the app is then built for it.
    server_ = std::make_unique<http::testing::TestServer>(
        [this](http::Request req) -> asio::awaitable<http::Response> {
          co_return co_await app_(std::move(req));
        });
    auto& io = build_io_;
    auto built = asio::co_spawn(
        io,
        build_app({.port = server_->port(),
                   .secret = LaunchSecret::from_text(std::string(kSecret)),
                   .engine = {.executor = io.get_executor(),
                              .blocking = blocking_,
                              .system = std::make_shared<platform::sys::FakeSystemInfo>(),
                              .env = [](std::string_view) { return std::optional<std::string>(); },
                              .clients = [](const velto::EngineTuning&, const std::vector<asio::any_io_executor>&,
                                           platform::outbound::DnsCache&) {
                                return platform::Result<velto::EngineClients>(velto::EngineClients{});
                              }},
                   .metadata = {.executor = io.get_executor(),
                                .env = platform::env::table_lookup({}),
                                .processors = 8,
                                .client = offline_client}}),
        asio::use_future);
    // Run only until the app is built: the engine's background tasks never end.
    while (built.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      io.run_one_for(std::chrono::milliseconds(100));
    }
    auto app = built.get();
    EXPECT_TRUE(app.has_value());
    app_ = *app;
  }

  std::string send(const std::string& method, const std::string& target,
                   const std::string& host = "", const std::string& extra = "") const {
    return send_without_secret(method, target, host, secret_cookie() + extra);
  }
  std::string send_without_secret(const std::string& method, const std::string& target,
                                  const std::string& host = "", const std::string& extra = "") const {
    const std::string h = host.empty() ? "127.0.0.1:" + std::to_string(server_->port()) : host;
    return server_->exchange(method + " " + target + " HTTP/1.1\r\nHost: " + h +
                             "\r\nConnection: close\r\n" + extra + "\r\n");
  }
  std::string secret_cookie() const {
    return "Cookie: nalvo_" + std::to_string(server_->port()) + "=" + std::string(kSecret) + "\r\n";
  }
  unsigned short port() const { return server_->port(); }
  std::string raw(const std::string& bytes) const { return server_->exchange(bytes); }

 private:
  // The loop the app is built on outlives the blocking pool, which is joined
  // first: a blocking job may still be handing its result to the loop when
  // the build is seen to finish.
  asio::io_context build_io_;
  platform::runtime::BlockingPool blocking_{1};
  http::Handler app_;
  std::unique_ptr<http::testing::TestServer> server_;
};

void expect_isolated(const std::string& reply) {
  EXPECT_TRUE(has_header(reply, "cross-origin-opener-policy: same-origin")) << reply;
  EXPECT_TRUE(has_header(reply, "cross-origin-embedder-policy: require-corp")) << reply;
  EXPECT_TRUE(has_header(reply, "cross-origin-resource-policy: same-origin")) << reply;
  // Nothing the server sends may be framed, refusals included.
  EXPECT_TRUE(has_header(reply, "x-frame-options: DENY")) << reply;
}

// How many lines of the reply's head carry `name` (any letter case).
std::size_t header_count(const std::string& reply, std::string_view name) {
  std::size_t count = 0;
  const auto head = reply.substr(0, reply.find("\r\n\r\n"));
  for (auto at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    const auto line = std::string_view(head).substr(at + 2);
    count += line.size() > name.size() && line[name.size()] == ':' &&
             std::ranges::equal(line.substr(0, name.size()), name, [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
             });
  }
  return count;
}

// The asset route's replies: no page of any origin may frame them.
void expect_unframeable(const std::string& reply) {
  EXPECT_TRUE(has_header(reply, "content-security-policy: frame-ancestors 'none'")) << reply;
  EXPECT_EQ(header_count(reply, "content-security-policy"), 1u) << reply;
  EXPECT_TRUE(has_header(reply, "x-frame-options: DENY")) << reply;
}

std::string asset_named(std::string_view prefix, std::string_view suffix) {
  for (const auto& asset : assets::embedded_assets()) {
    if (asset.path.starts_with(prefix) && asset.path.ends_with(suffix)) return std::string(asset.path);
  }
  ADD_FAILURE() << "no embedded " << prefix << "*" << suffix;
  return "";
}

TEST(LocalServer, RootServesTheCatalogueUncachedAndIsolated) {
  LocalServer server;
  for (const char* target : {"/", "//", "/index.html?x=1", "/index%2Ehtml", "/%2Findex.html"}) {
    auto reply = server.send("GET", target);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << target;
    EXPECT_TRUE(has_header(reply, "content-type: text/html")) << target;
    EXPECT_TRUE(has_header(reply, "cache-control: no-store")) << target;
    EXPECT_NE(body_of(reply).find("<html"), std::string::npos) << target;
    expect_isolated(reply);
    expect_unframeable(reply);
  }
}

TEST(LocalServer, AssetRouteTable) {
  LocalServer server;
  const auto main_js = asset_named("assets/main-", ".js");
  const auto hashed = "public, max-age=31536000, immutable";
  struct Case {
    std::string method, target;
    std::string status;
    std::string content_type;
    std::string cache_control;
  };
  const Case cases[] = {
      {"GET", "/" + main_js, "200 OK", "text/javascript", hashed},
      {"GET", "/" + asset_named("assets/main-", ".css"), "200 OK", "text/css", hashed},
      {"GET", "/" + asset_named("assets/nalvo-logo-", ".png"), "200 OK", "image/png", hashed},
      {"GET", "/player.html", "200 OK", "text/html", "no-store"},
      // An encoded backslash finds the file but misses the hashed-prefix test.
      {"GET", "/assets%5C" + main_js.substr(7), "200 OK", "text/javascript", "no-store"},
      {"GET", "/Index.html", "404 Not Found", "text/plain; charset=utf-8", ""},
      {"GET", "/assets/", "404 Not Found", "text/plain; charset=utf-8", ""},
      {"GET", "/assets", "404 Not Found", "text/plain; charset=utf-8", ""},
      {"GET", "/%ZZ", "404 Not Found", "text/plain; charset=utf-8", ""},
      {"GET", "/favicon.ico", "404 Not Found", "text/plain; charset=utf-8", ""},
      {"GET", "/../../etc/passwd", "404 Not Found", "text/plain; charset=utf-8", ""},
      {"GET", "/%2e%2e/%2e%2e/etc/passwd", "404 Not Found", "text/plain; charset=utf-8", ""},
      {"GET", "/api/anime/unknown", "404 Not Found", "text/plain; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    auto reply = server.send(c.method, c.target);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 " + c.status) << c.target;
    EXPECT_TRUE(has_header(reply, "content-type: " + c.content_type)) << c.target << "\n" << reply;
    if (!c.cache_control.empty()) {
      EXPECT_TRUE(has_header(reply, "cache-control: " + c.cache_control)) << c.target;
    }
    expect_isolated(reply);
    expect_unframeable(reply);
  }
  EXPECT_EQ(body_of(server.send("GET", "/nope")), "not found");
}

TEST(LocalServer, HeadAndConditionalRequestsOnFiles) {
  LocalServer server;
  const auto* player = assets::get_embedded_asset("player.html");
  ASSERT_NE(player, nullptr);
  auto head = server.send("HEAD", "/player.html");
  EXPECT_EQ(status_line(head), "HTTP/1.1 200 OK");
  EXPECT_TRUE(has_header(head, "content-length: " + std::to_string(player->data.size())));
  EXPECT_EQ(body_of(head), "");

  auto conditional = server.send("GET", "/player.html", "", "If-None-Match: *\r\nRange: bytes=0-1\r\n");
  EXPECT_EQ(status_line(conditional), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(conditional).size(), player->data.size());
}

TEST(LocalServer, OtherMethodsOnFilesAre405WithoutAllow) {
  LocalServer server;
  for (const char* method : {"POST", "PUT", "DELETE", "BREW"}) {
    auto reply = server.send(method, "/");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 405 Method Not Allowed") << method;
    EXPECT_FALSE(has_header(reply, "allow: GET,HEAD")) << method;
    EXPECT_EQ(body_of(reply), "");
    expect_isolated(reply);
    expect_unframeable(reply);
  }
}

TEST(LocalServer, EngineAndMetadataRoutesAreMountedWithTheirMethods) {
  LocalServer server;
  auto health = server.send("POST", "/health");
  EXPECT_EQ(status_line(health), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_TRUE(has_header(health, "Allow: GET,HEAD"));
  expect_isolated(health);

  // The metadata service's client is offline here: the relations route
  // answers its own failure, in its own shape.
  auto metadata = server.send("GET", "/api/anime/relations/1");
  EXPECT_EQ(status_line(metadata), "HTTP/1.1 502 Bad Gateway");
  EXPECT_TRUE(has_header(metadata, "content-type: application/json"));
  EXPECT_NE(body_of(metadata).find("\"error\""), std::string::npos);
  EXPECT_NE(body_of(metadata).find("\"relations\":[]"), std::string::npos);
  expect_isolated(metadata);

  EXPECT_EQ(status_line(server.send("GET", "/api/anime/identity/resolve")),
            "HTTP/1.1 405 Method Not Allowed");

  auto metrics = server.send("GET", "/api/anime/metrics");
  EXPECT_EQ(status_line(metrics), "HTTP/1.1 200 OK");
  EXPECT_NE(body_of(metrics).find(R"("upstream":{"active":0,"limit":32,)"), std::string::npos);
  expect_isolated(metrics);
  // The catalogue service has no address unless one is configured, and says so.
  auto catalogue = server.send("GET", "/api/watch/home");
  EXPECT_EQ(status_line(catalogue), "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(body_of(catalogue).find(R"("code":"NOT_CONFIGURED")"), std::string::npos);
}

TEST(LocalServer, ForeignHostsAreRefusedWithIsolationHeaders) {
  LocalServer server;
  const auto port = std::to_string(server.port());
  for (const std::string& host : std::vector<std::string>{"evil.example", "evil.example:" + port, "127.0.0.1",
                                 "127.0.0.1:1", "127.0.0.2:" + port, "[::1]:" + port}) {
    auto reply = server.send("GET", "/", host);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 403 Forbidden") << host;
    expect_isolated(reply);
  }
  EXPECT_EQ(status_line(server.send("GET", "/", "LocalHost:" + port)), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(server.raw("GET / HTTP/1.1\r\nConnection: close\r\n\r\n")),
            "HTTP/1.1 403 Forbidden");
}

// What a browser sends when another page, another port of 127.0.0.1 or a
// downloaded file reads from the server or navigates into it.
std::vector<std::string> foreign_marks(const std::string& port) {
  return {
      "Origin: http://127.0.0.2:" + port + "\r\n",
      "Origin: http://127.0.0.1:8000\r\n",
      "Origin: https://evil.example\r\n",
      "Origin: null\r\n",
      // Another name for this server is another origin.
      "Origin: http://localhost:" + port + "\r\n",
      "Origin: http://127.0.0.1:" + port + ".evil.example\r\n",
      "Sec-Fetch-Site: cross-site\r\n",
      // 127.0.0.1 on another port is the same site to a browser.
      "Sec-Fetch-Site: same-site\r\n",
      "Sec-Fetch-Site: something-new\r\n",
      "Sec-Fetch-Site: same-origin\r\nOrigin: http://127.0.0.2:" + port + "\r\n",
      "Sec-Fetch-Site: cross-site\r\nOrigin: http://127.0.0.1:" + port + "\r\n",
      // A downloaded file as chromium marks it.
      "Sec-Fetch-Site: cross-site\r\nOrigin: null\r\n",
      "Sec-Fetch-Site: none\r\nOrigin: null\r\n",
  };
}

// What the app's own pages send, and what a request without a browser sends.
std::vector<std::string> own_marks(const std::string& port) {
  return {
      "",
      "Sec-Fetch-Site: same-origin\r\n",
      "Sec-Fetch-Site: none\r\n",
      "Origin: http://127.0.0.1:" + port + "\r\n",
      "Sec-Fetch-Site: same-origin\r\nOrigin: http://127.0.0.1:" + port + "\r\n",
      // A POST of a page that asks for no referrer, as WebKit sends it.
      "Sec-Fetch-Site: same-origin\r\nOrigin: null\r\n",
  };
}

const std::pair<const char*, const char*> kServiceRoutes[] = {
    {"GET", "/stream/metrics"},          {"GET", "/stream/info?anilist_id=1&episode=1"},
    {"GET", "/health"},                  {"GET", "/stream/anikoto?anilist_id=1&episode=1"},
    {"GET", "/!!/key"},                  {"POST", "/!!/key"},
    {"GET", "/!cover!/key"},             {"OPTIONS", "/stream/info"},
    {"GET", "/api/anime/metrics"},       {"GET", "/api/watch/home"},
    {"POST", "/api/anime/identity/resolve"}, {"PUT", "/api/anime/metrics"},
};

TEST(LocalServer, OtherOriginsReachNoServiceRoute) {
  LocalServer server;
  const auto port = std::to_string(server.port());
  for (const auto& [method, target] : kServiceRoutes) {
    for (const auto& mark : foreign_marks(port)) {
      auto reply = server.send(method, target, "", mark);
      EXPECT_EQ(status_line(reply), "HTTP/1.1 403 Forbidden") << method << " " << target << " " << mark;
      EXPECT_EQ(body_of(reply), "cross-origin request refused") << target;
      EXPECT_TRUE(has_header(reply, "cache-control: no-store"));
      EXPECT_EQ(reply.find("access-control-"), std::string::npos);
      expect_isolated(reply);
    }
    for (const auto& mark : own_marks(port)) {
      auto reply = server.send(method, target, "", mark);
      EXPECT_NE(body_of(reply), "cross-origin request refused") << method << " " << target << " " << mark;
      EXPECT_EQ(reply.find("access-control-allow-origin"), std::string::npos) << target;
      EXPECT_TRUE(has_header(reply, "x-content-type-options: nosniff")) << target << "\n" << reply;
    }
  }
  // Over the other name of this server, its own origin is that name.
  auto own = server.send("GET", "/stream/metrics", "localhost:" + port, "Origin: http://localhost:" + port + "\r\n");
  EXPECT_EQ(status_line(own), "HTTP/1.1 200 OK");
}

// A page opened from another site would start its own work (the player asks
// for its stream): the pages open from the app's own origin, a bookmark or a
// typed address only, as the services do.
TEST(LocalServer, ThePagesOpenOnlyFromTheirOwnOriginOrTheUser) {
  LocalServer server;
  const auto port = std::to_string(server.port());
  for (const char* target : {"/", "/player.html", "/index.html?x=1"}) {
    for (const auto& mark : foreign_marks(port)) {
      auto reply = server.send("GET", target, "", mark);
      EXPECT_EQ(status_line(reply), "HTTP/1.1 403 Forbidden") << target << " " << mark;
      expect_isolated(reply);
    }
    for (const auto& mark : own_marks(port)) {
      EXPECT_EQ(status_line(server.send("GET", target, "", mark)), "HTTP/1.1 200 OK") << target << " " << mark;
    }
  }
}

// What a browser sends for a prefetch by rules in a page, or a prerender: it
// marks it "none", as if the user had typed the address, whatever page asked.
// A prerendered player, once shown, would play as the user's own page: the
// pages are refused as the services are.
TEST(LocalServer, PrefetchAndPrerenderReachNoRoute) {
  LocalServer server;
  std::vector<std::pair<std::string, std::string>> routes(std::begin(kServiceRoutes), std::end(kServiceRoutes));
  routes.insert(routes.end(), {{"GET", "/"},
                               {"GET", "/index.html"},
                               {"GET", "/player.html?title=Frieren&anilist_id=154587&episode=1&language=sub"},
                               {"HEAD", "/player.html"},
                               {"GET", "/" + asset_named("assets/main-", ".js")},
                               {"GET", "/nope"}});
  for (const char* mark : {"Sec-Purpose: prefetch\r\nSec-Fetch-Site: none\r\n",
                           "Sec-Purpose: prefetch;prerender\r\nSec-Fetch-Site: same-origin\r\n",
                           "Sec-Purpose: prefetch;anonymous-client-ip\r\n", "Purpose: prefetch\r\n",
                           "purpose: prerender\r\n", "Sec-Purpose: \r\n"}) {
    for (const auto& [method, target] : routes) {
      auto reply = server.send(method, target, "", mark);
      EXPECT_EQ(status_line(reply), "HTTP/1.1 403 Forbidden") << method << " " << target << " " << mark;
      if (method != "HEAD") EXPECT_EQ(body_of(reply), "prefetch and prerender requests are refused") << target;
      EXPECT_TRUE(has_header(reply, "cache-control: no-store"));
      expect_isolated(reply);
    }
    // Nor is the secret handed over to a prefetch of the printed address.
    auto hand_over = server.send_without_secret("GET", "/open?secret=" + std::string(kSecret), "", mark);
    EXPECT_EQ(status_line(hand_over), "HTTP/1.1 403 Forbidden") << mark;
    EXPECT_EQ(hand_over.find("set-cookie"), std::string::npos) << mark;
  }
  // Typed, from a bookmark or by the app's own links, the pages open.
  for (const char* mark : {"Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n", "Sec-Fetch-Site: same-origin\r\n"}) {
    EXPECT_EQ(status_line(server.send("GET", "/player.html?title=x&anilist_id=1&episode=1", "", mark)),
              "HTTP/1.1 200 OK") << mark;
    EXPECT_EQ(status_line(server.send_without_secret("GET", "/open?secret=" + std::string(kSecret), "", mark)),
              "HTTP/1.1 303 See Other") << mark;
  }
}

// A value one byte off the secret.
std::string one_byte_off(std::size_t at = 63) {
  std::string off(kSecret);
  off[at] = off[at] == 'c' ? 'd' : 'c';
  return off;
}

// Every way a request can fail to show this launch's secret, including forged
// browser marks that say it comes from the app's own page.
std::vector<std::string> without_the_secret(const std::string& port) {
  const std::string name = "nalvo_" + port;
  const std::string right(kSecret);
  std::string past_the_bound = "Cookie: " + name + "=" + right;
  for (int i = 0; i < 8; ++i) past_the_bound += "; " + name + "=junk" + std::to_string(i);
  return {
      "",
      "Sec-Fetch-Site: same-origin\r\nOrigin: http://127.0.0.1:" + port + "\r\n",
      "Sec-Fetch-Site: none\r\n",
      "Cookie: " + name + "=" + one_byte_off() + "\r\n",
      "Cookie: " + name + "=" + std::string(kSecret.substr(0, 63)) + "\r\n",
      "Cookie: " + name + "=" + right + "0\r\n",
      "Cookie: " + name + "=\r\n",
      // A stale secret: another launch's.
      "Cookie: " + name + "=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\r\n",
      // Two values, neither of them right.
      "Cookie: " + name + "=" + one_byte_off() + "; " + name + "=junk\r\n",
      "Cookie: " + name + "=" + one_byte_off(0) + "\r\nCookie: " + name + "=" + one_byte_off() + "\r\n",
      // Nine values, past the bound, even when the first is right.
      past_the_bound + "\r\n",
      // Another port's cookie, and the secret where no cookie is read.
      "Cookie: nalvo_1=" + right + "\r\n",
      "Cookie: x" + name + "=" + right + "\r\n",
      "Authorization: Bearer " + right + "\r\n",
  };
}

TEST(LaunchSecret, EveryRouteButHealthRefusesARequestWithoutItTheSameWay) {
  LocalServer server;
  const auto port = std::to_string(server.port());
  const auto refusal = server.send_without_secret("GET", "/stream/metrics");
  EXPECT_EQ(status_line(refusal), "HTTP/1.1 403 Forbidden");
  EXPECT_NE(body_of(refusal).find("\"serving Nalvo at\""), std::string::npos) << refusal;
  EXPECT_TRUE(has_header(refusal, "cache-control: no-store"));
  // The pages tell this refusal from any other by its header.
  EXPECT_TRUE(has_header(refusal, "x-nalvo-secret: required")) << refusal;
  expect_isolated(refusal);
  std::vector<std::pair<std::string, std::string>> routes(std::begin(kServiceRoutes), std::end(kServiceRoutes));
  routes.insert(routes.end(), {{"GET", "/"}, {"GET", "/player.html"}, {"GET", "/nope"},
                               {"GET", "/" + asset_named("assets/nalvo-logo-", ".png")},
                               {"GET", "/stream/info?secret=" + std::string(kSecret)}});
  for (const auto& [method, target] : routes) {
    if (target == "/health") continue;
    for (const auto& mark : without_the_secret(port)) {
      auto reply = server.send_without_secret(method, target, "", mark);
      EXPECT_EQ(status_line(reply), "HTTP/1.1 403 Forbidden") << method << " " << target << " " << mark;
      EXPECT_EQ(body_of(reply), body_of(refusal)) << method << " " << target << " " << mark;
      EXPECT_TRUE(has_header(reply, "x-nalvo-secret: required")) << method << " " << target << " " << mark;
    }
  }
  EXPECT_EQ(status_line(server.send_without_secret("GET", "/health")), "HTTP/1.1 200 OK");
  // No other refusal carries the header: the pages take it for a new launch.
  for (const auto& other : {server.send("GET", "/stream/metrics", "", "Sec-Fetch-Site: cross-site\r\n"),
                            server.send("GET", "/stream/metrics", "", "Sec-Purpose: prefetch\r\n"),
                            server.send("GET", "/", "evil.example")}) {
    EXPECT_EQ(status_line(other), "HTTP/1.1 403 Forbidden") << other;
    EXPECT_EQ(header_count(other, "x-nalvo-secret"), 0u) << other;
  }
}

// Another server on 127.0.0.1 may set a cookie of the secret's name (with
// another path, the browser keeps both and sends both): a value that matches,
// among a few, still admits the request, wherever it stands.
TEST(LaunchSecret, AStrayValueUnderItsNameLocksNobodyOut) {
  LocalServer server;
  const auto name = "nalvo_" + std::to_string(server.port());
  const std::string right(kSecret);
  std::string seven_before = "Cookie: ";
  for (int i = 0; i < 7; ++i) seven_before += name + "=junk" + std::to_string(i) + "; ";
  const std::string admitted[] = {
      "Cookie: " + name + "=" + right + "\r\n",
      // Among other cookies and however spaced.
      "Cookie: a=b;" + name + " = " + right + " ; c=d\r\n",
      "Cookie: " + name + "=junk; " + name + "=" + right + "\r\n",
      "Cookie: " + name + "=" + right + "; " + name + "=junk\r\n",
      "Cookie: " + name + "=" + right + "; " + name + "=" + one_byte_off() + "\r\n",
      "Cookie: " + name + "=\r\nCookie: " + name + "=" + right + "\r\n",
      "Cookie: " + name + "=" + right + "\r\nCookie: " + name + "=" + right + "\r\n",
      // Eight values, the bound, the right one last.
      seven_before + name + "=" + right + "\r\n",
  };
  for (const auto& cookies : admitted) {
    for (const char* target : {"/stream/metrics", "/player.html"}) {
      EXPECT_EQ(status_line(server.send_without_secret("GET", target, "", cookies)), "HTTP/1.1 200 OK")
          << target << " " << cookies;
    }
  }
}

TEST(LaunchSecret, TheHandOverAddressGivesItAsAStrictSessionCookieAndLeadsToTheCatalogue) {
  LocalServer server;
  const auto port = std::to_string(server.port());
  auto reply = server.send_without_secret("GET", "/open?secret=" + std::string(kSecret), "", "Sec-Fetch-Site: none\r\n");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 303 See Other") << reply;
  EXPECT_TRUE(has_header(reply, "location: /")) << reply;
  EXPECT_TRUE(has_header(reply, "set-cookie: nalvo_" + port + "=" + std::string(kSecret) +
                                    "; Path=/; HttpOnly; SameSite=Strict")) << reply;
  EXPECT_TRUE(has_header(reply, "cache-control: no-store"));
  EXPECT_TRUE(has_header(reply, "referrer-policy: no-referrer"));
  expect_isolated(reply);
  const auto refusal = body_of(server.send_without_secret("GET", "/stream/metrics"));
  for (const std::string& target : std::vector<std::string>{"/open", "/open?secret=", "/open?secret=" + one_byte_off(0),
                                    "/open?secret=" + std::string(kSecret) + "&secret=" + std::string(kSecret),
                                    "/open?x=" + std::string(kSecret), "/open/?secret=" + std::string(kSecret)}) {
    auto refused = server.send_without_secret("GET", target);
    EXPECT_EQ(status_line(refused), "HTTP/1.1 403 Forbidden") << target;
    EXPECT_EQ(body_of(refused), refusal) << target;
    EXPECT_FALSE(has_header(refused, "set-cookie: nalvo_" + port + "=" + std::string(kSecret) +
                                         "; Path=/; HttpOnly; SameSite=Strict")) << target;
  }
  EXPECT_EQ(status_line(server.send_without_secret("POST", "/open?secret=" + std::string(kSecret))),
            "HTTP/1.1 403 Forbidden");
  // There is nowhere else to be led: whatever else the address carries, the
  // hand-over leads to the catalogue of this origin.
  for (const std::string extra : {"&next=//evil.net", "&next=https://x", "&next=\\\\evil.net", "&next=%2F%2Fx",
                                  "&next=/player.html", "&location=//evil.net", "&next=%5C%5Cx"}) {
    const auto target = "/open?secret=" + std::string(kSecret) + extra;
    auto led = server.send_without_secret("GET", target);
    EXPECT_EQ(status_line(led), "HTTP/1.1 303 See Other") << target;
    EXPECT_EQ(header_count(led, "location"), 1u) << target;
    EXPECT_TRUE(has_header(led, "location: /")) << target << "\n" << led;
  }
  const auto first = "/open?next=//evil.net&secret=" + std::string(kSecret);
  EXPECT_TRUE(has_header(server.send_without_secret("GET", first), "location: /")) << first;
}

TEST(LaunchSecret, EachLaunchMakesItsOwnAndOnlyItMatches) {
  auto first = LaunchSecret::generate();
  auto second = LaunchSecret::generate();
  ASSERT_TRUE(first && second);
  const auto address = first->hand_over_address(4455);
  ASSERT_TRUE(address.starts_with("http://127.0.0.1:4455/open?secret=")) << address;
  const auto value = address.substr(address.find('=') + 1);
  EXPECT_EQ(value.size(), 64u);
  EXPECT_EQ(value.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(first->matches(value));
  EXPECT_FALSE(second->matches(value));
  EXPECT_FALSE(first->matches(""));
  EXPECT_FALSE(first->matches(value.substr(1)));
}

TEST(IsolationHeaders, ReplaceEveryEarlierValue) {
  boost::beast::http::fields headers;
  headers.insert("cross-origin-resource-policy", "cross-origin");
  headers.insert("cross-origin-resource-policy", "same-site");
  headers.insert("content-security-policy", "frame-ancestors *");
  headers.insert("X-Frame-Options", "SAMEORIGIN");
  headers.insert("x-frame-options", "ALLOWALL");
  headers.insert("x-other", "kept");
  insert_isolation_headers(headers);
  insert_framing_headers(headers);
  const auto count = [&](std::string_view name) {
    return std::distance(headers.equal_range(name).first, headers.equal_range(name).second);
  };
  for (std::string_view name : {"cross-origin-resource-policy", "content-security-policy", "x-frame-options"}) {
    EXPECT_EQ(count(name), 1) << name;
  }
  EXPECT_EQ(headers["cross-origin-resource-policy"], "same-origin");
  EXPECT_EQ(headers["content-security-policy"], "frame-ancestors 'none'");
  EXPECT_EQ(headers["x-frame-options"], "DENY");
  EXPECT_EQ(headers["x-other"], "kept");
}

TEST(IsolationHeaders, FramingKeepsTheRestOfAPolicyAlreadyThere) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "frame-ancestors 'none'"},
      {{"default-src 'none'; sandbox"}, "default-src 'none'; sandbox; frame-ancestors 'none'"},
      {{"default-src 'none'; Frame-Ancestors *; sandbox"}, "default-src 'none'; sandbox; frame-ancestors 'none'"},
      {{"frame-ancestors 'self';"}, "frame-ancestors 'none'"},
      {{"sandbox", "img-src 'self'"}, "sandbox, img-src 'self'; frame-ancestors 'none'"},
      {{"frame-ancestors 'none'"}, "frame-ancestors 'none'"},
  };
  for (const auto& [policies, want] : cases) {
    boost::beast::http::fields headers;
    for (const auto& policy : policies) headers.insert("content-security-policy", policy);
    insert_framing_headers(headers);
    insert_framing_headers(headers);  // twice changes nothing
    EXPECT_EQ(std::distance(headers.equal_range("content-security-policy").first,
                            headers.equal_range("content-security-policy").second),
              1);
    EXPECT_EQ(headers["content-security-policy"], want);
    EXPECT_EQ(headers["x-frame-options"], "DENY");
  }
}

}  // namespace
}  // namespace portun::server
