// The admission layer in front of handlers: its refusals on the wire, the
// permit's lifetime through the response body, and what passes untouched.
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include <fcntl.h>

#include "platform/http/router.hpp"
#include "platform/tests/http/test_server.hpp"
#include "velto/src/layers/admission/own_page.hpp"
#include "velto/tests/support/admission_support.hpp"

namespace velto {
namespace {

namespace http = platform::http;
using http::testing::body_of;
using http::testing::has_header;
using http::testing::status_line;
using http::testing::TestServer;
using testing::env_of;
using testing::ip;
using testing::ManualClock;
using testing::request;
using testing::run;
namespace asio = boost::asio;

// The extra text goes into the head unchanged, so each header in it must end with its own CRLF;
// the CRLF appended after it forms the blank line that ends the head.
std::string send(const TestServer& server, const std::string& target, const std::string& extra = "") {
  return server.exchange("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra +
                         "\r\n");
}

asio::awaitable<http::Response> answer_ok(http::Request) {
  co_return http::Response::text(http::Status::ok, "handled");
}

// What the server in front of the engine does for a request that showed the
// launch secret; here a test header stands for the secret.
http::Layer marks_own_pages() {
  return [](http::Handler inner) -> http::Handler {
    // A coroutine lambda keeps its captures in the closure, not in the coroutine frame, so the
    // returned handler must outlive every call still in progress.
    return [inner = std::move(inner)](http::Request req) -> asio::awaitable<http::Response> {
      // The mark has to be set before req is moved into inner, since admission runs further in and
      // learns of it only through the request's extensions.
      if (req.header("x-test-launch-secret")) req.extensions.insert(OwnPageCaller{});
      auto res = co_await inner(std::move(req));
      co_return res;
    };
  };
}

// Admission in front of the routes, as the engine stacks it.
http::Handler stack(std::shared_ptr<AdmissionState> state, http::Handler handler = answer_ok) {
  http::Router router;
  for (const char* path : {"/health", "/stream/info", "/stream/metrics"}) {
    router.route(path, http::Methods::get(handler), route_options(testing::policy_of(path)));
  }
  // Paths without an entry above, such as /stream/a and /stream/x, land here with a default policy
  // and accept any method.
  router.route("/stream/*path", http::Methods::any_method(handler), route_options({}));
  router.layer(admission_layer(std::move(state)));
  // The marking layer wraps the finished router, so it runs first and the mark is in place when
  // admission picks the client's bucket.
  return marks_own_pages()(*std::move(router).into_handler());
}

// The head of a reply as "name: value" lines in wire order, status line first.
std::vector<std::string> head_lines(const std::string& reply) {
  std::vector<std::string> lines;
  // Without a blank line in the reply, find gives npos and substr keeps the whole reply as the
  // head.
  const auto head = reply.substr(0, reply.find("\r\n\r\n"));
  // The last line has no CRLF of its own, so its end is the head's size and the step of 2 carries
  // at past that size, which ends the loop. For "A\r\nB" (size 4) the lines start at 0 and 3, then
  // at becomes 6. An empty head still yields one empty line.
  for (std::size_t at = 0; at <= head.size();) {
    auto end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    lines.push_back(head.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST(AdmissionLayer, SixthQuickRequestIsRefusedWithRetryAfter) {
  // Time stands still for the bucket, however slow the machine.
  ManualClock clock;
  // The settings come through the environment loader here, so the test also covers the way from
  // the variables to the refusal on the wire. A burst of 5 on a frozen clock means five admissions
  // and no refill before the sixth request.
  TestServer server(stack(make_admission_state(
      load_admission_settings(
          env_of({{"VELTO_CLIENT_BURST", "5"}, {"VELTO_CLIENT_REQUESTS_PER_SECOND", "1"}})),
      clock.clock())));
  for (int i = 0; i < 5; ++i) {
    auto ok = send(server, "/stream/info");
    ASSERT_EQ(status_line(ok), "HTTP/1.1 200 OK") << i;
  }
  auto refused = send(server, "/stream/info");
  EXPECT_EQ(status_line(refused), "HTTP/1.1 429 Too Many Requests");
  EXPECT_EQ(body_of(refused), "client request limit reached... /\xE1\x90\xA0 - \xCB\x95 -\xE3\x83\x9E");
  const auto lines = head_lines(refused);
  const std::vector<std::string> want_order = {"Content-Type: text/plain; charset=utf-8",
                                               "retry-after: 1", "cache-control: no-store"};
  std::vector<std::string> got_order;
  // Only lines that match a wanted one exactly are kept, in wire order. One comparison thus checks
  // spelling, presence and relative order, fails on a repeated header, and ignores whatever other
  // headers the server puts between them.
  for (const auto& line : lines) {
    for (const auto& want : want_order) {
      if (line == want) got_order.push_back(line);
    }
  }
  EXPECT_EQ(got_order, want_order) << refused;
}

// Everything on this machine calls from 127.0.0.1: the app's own pages are
// charged apart, so another program's flood leaves the player its bucket
// and its slots, and the pages' own use leaves the others theirs.
TEST(AdmissionLayer, TheAppsOwnPagesAreAClientApartFromOtherLocalCallers) {
  ManualClock clock;
  // With a burst of 3 on a frozen clock, each separately charged caller gets exactly three
  // admissions.
  auto state = make_admission_state({.burst = 3}, clock.clock());
  TestServer server(stack(state));
  const std::string page = "X-Test-Launch-Secret: 1\r\n";
  // What a browser marks on a page's own requests is no proof: any local
  // program can send it, so it is charged as every other caller.
  for (const std::string& other :
       {std::string(), std::string("Sec-Fetch-Site: none\r\n"),
        std::string("Sec-Fetch-Site: same-origin\r\nOrigin: http://127.0.0.1:4455\r\n")}) {
    SCOPED_TRACE(other);
    // The first caller drains the shared bucket with three admissions; the next two find it empty
    // and leave the loop at once. Were the same-origin headers taken as proof, this loop would
    // drain the pages' bucket instead and the three 200s expected below would fail.
    while (status_line(send(server, "/stream/a", other)) == "HTTP/1.1 200 OK") {
    }
    EXPECT_EQ(status_line(send(server, "/stream/a", other)), "HTTP/1.1 429 Too Many Requests");
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(status_line(send(server, "/stream/a", page)), "HTTP/1.1 200 OK") << i;
  EXPECT_EQ(status_line(send(server, "/stream/a", page)), "HTTP/1.1 429 Too Many Requests");
  // The flag in the key separates the two buckets although the address is the same. Both stand at
  // exactly zero because the clock never moved and refusals take no token.
  EXPECT_EQ(state->bucket(ClientKey(ip("127.0.0.1"), true))->tokens, 0.0);
  EXPECT_EQ(state->bucket(ip("127.0.0.1"))->tokens, 0.0);
}

TEST(AdmissionLayer, HealthIsNeverChargedNorLimited) {
  ManualClock clock;
  // One token and one slot of each kind: a single charged health request would be enough to make
  // the next one fail.
  auto state = make_admission_state({.burst = 1, .max_in_flight = {1, 1}}, clock.clock());
  TestServer server(stack(state));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(status_line(send(server, "/health")), "HTTP/1.1 200 OK");
  // The health path does not merely leave the tokens alone, it creates no table entry for the
  // caller at all.
  EXPECT_FALSE(state->bucket(ip("127.0.0.1")));
  EXPECT_EQ(status_line(send(server, "/stream/info")), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(send(server, "/stream/info")), "HTTP/1.1 429 Too Many Requests");
  // The caller's bucket is empty by now, yet health still answers.
  EXPECT_EQ(status_line(send(server, "/health")), "HTTP/1.1 200 OK");
}

TEST(AdmissionLayer, ForgedForwardedForFromAnUntrustedPeerIsIgnored) {
  ManualClock clock;
  // A burst of 1 turns the second request into the proof: it is refused only if both header values
  // were charged to the same client, the connecting peer.
  auto state = make_admission_state({.burst = 1}, clock.clock());
  TestServer server(stack(state));
  EXPECT_EQ(status_line(send(server, "/stream/a", "X-Forwarded-For: 203.0.113.1\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(send(server, "/stream/a", "X-Forwarded-For: 203.0.113.2\r\n")),
            "HTTP/1.1 429 Too Many Requests");
  // The claimed address never enters the table, so made-up addresses cannot fill it either.
  EXPECT_FALSE(state->bucket(ip("203.0.113.1")));
  EXPECT_TRUE(state->bucket(ip("127.0.0.1")));
}

TEST(AdmissionLayer, ClientsBehindATrustedProxyAreChargedSeparately) {
  ManualClock clock;
  auto state = make_admission_state({.trusted_proxies = {ip("127.0.0.1")}, .burst = 1}, clock.clock());
  TestServer server(stack(state));
  for (const char* client : {"203.0.113.1", "203.0.113.2"}) {
    const std::string header = std::string("X-Forwarded-For: ") + client + "\r\n";
    EXPECT_EQ(status_line(send(server, "/stream/a", header)), "HTTP/1.1 200 OK") << client;
    EXPECT_EQ(status_line(send(server, "/stream/a", header)), "HTTP/1.1 429 Too Many Requests") << client;
  }
}

TEST(AdmissionLayer, MetricsRefusalsAndChargedAccess) {
  const std::string denied = "metrics access denied... /\xE1\x90\xA0 - \xCB\x95 -\xE3\x83\x9E";
  {
    ManualClock clock;
    auto state = make_admission_state({}, clock.clock());
    TestServer server(stack(state));
    auto ok = send(server, "/stream/metrics");
    EXPECT_EQ(status_line(ok), "HTTP/1.1 200 OK");
    // The default burst is 400, so one charged request leaves 399. The exact comparison needs the
    // frozen clock, as a running one would refill a fraction.
    EXPECT_EQ(state->bucket(ip("127.0.0.1"))->tokens, 399.0);  // charged like any request

    // Without a token, the mere presence of a forwarding header rules the caller out, even when it
    // names a local address.
    auto refused = send(server, "/stream/metrics", "X-Real-IP: 127.0.0.1\r\n");
    EXPECT_EQ(status_line(refused), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(body_of(refused), denied);
    EXPECT_TRUE(has_header(refused, "cache-control: no-store"));
  }
  {
    // Through a trusted proxy that forwards nothing, the caller is the proxy
    // itself: refused although it is local.
    auto state = make_admission_state({.trusted_proxies = {ip("127.0.0.1")}});
    TestServer server(stack(state));
    EXPECT_EQ(status_line(send(server, "/stream/metrics")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status_line(send(server, "/stream/metrics", "X-Forwarded-For: 127.0.0.1\r\n")),
              "HTTP/1.1 403 Forbidden");
  }
  {
    auto state = make_admission_state({.metrics_token = "tok"});
    TestServer server(stack(state));
    EXPECT_EQ(status_line(send(server, "/stream/metrics")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status_line(send(server, "/stream/metrics", "Authorization: Bearer tok\r\n")),
              "HTTP/1.1 200 OK");
    // The value after "Bearer " is compared as it stands, so the extra spaces count as part of the
    // token and the match fails.
    EXPECT_EQ(status_line(send(server, "/stream/metrics", "Authorization: Bearer   tok\r\n")),
              "HTTP/1.1 403 Forbidden");
    // Other paths never look at the token.
    EXPECT_EQ(status_line(send(server, "/stream/info")), "HTTP/1.1 200 OK");
  }
}

// The middleware is called directly with no peer, a state the test server's real connections would
// not produce. The check comes before the path policy, since even /health, which is otherwise
// exempt, gets 503.
TEST(AdmissionLayer, RequestWithoutPeerAddressIsRefusedEverywhere) {
  auto state = make_admission_state({});
  int calls = 0;
  http::Handler next = [&calls](http::Request) -> asio::awaitable<http::Response> {
    ++calls;
    co_return http::Response::text(http::Status::ok, "ok");
  };
  for (const char* path : {"/health", "/stream/info", "/metrics"}) {
    auto res = run(admission_middleware(state, request(path, {}, std::nullopt), next));
    EXPECT_EQ(res.status(), http::Status::service_unavailable) << path;
    EXPECT_EQ(std::get<std::string>(res.body),
              "client address unavailable... /\xE1\x90\xA0 - \xCB\x95 -\xE3\x83\x9E");
    EXPECT_EQ(res.header(http::Field::content_type), "text/plain; charset=utf-8");
    // Unlike the 429 and 403 replies, this refusal carries neither cache-control nor retry-after.
    EXPECT_FALSE(res.header(http::Field::cache_control));
    EXPECT_FALSE(res.header("retry-after"));
  }
  // The refusal happens before the handler runs and before a client is entered in the table.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(state->tracked_clients(), 0u);
}

// Reads a body to its end.
std::string drain(http::BodySource& source) {
  // The closure captures source by reference and lives until the end of this full expression,
  // which is long enough because run returns only with the finished result. Bodies over 1 MiB or
  // failed reads come back as an "error: " string, so a comparison shows the reason.
  return run([&]() -> asio::awaitable<std::string> {
    auto all = co_await http::read_all(source, 1 << 20);
    co_return all ? *all : "error: " + all.error().message;
  }());
}

TEST(AdmissionLayer, PermitLivesAsLongAsTheResponseBodyOfEveryKind) {
  static constexpr std::array<std::byte, 6> kStatic = {std::byte{'s'}, std::byte{'t'}, std::byte{'a'},
                                                       std::byte{'t'}, std::byte{'i'}, std::byte{'c'}};
  // The test's own executable is a file that surely exists on Linux and holds more than the four
  // bytes used below.
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto file = std::make_shared<const http::FileHandle>(fd);
  std::weak_ptr<const http::FileHandle> weak_file = file;

  // A missing length means the size is unknown in advance, as for a stream; a missing content
  // means the loop checks the body's file handle instead of reading it.
  struct Case {
    std::string label;
    http::Body body;
    std::optional<std::uint64_t> length;
    std::optional<std::string> content;
  };
  std::vector<Case> cases;
  cases.push_back({"bytes", std::string("hello"), 5, "hello"});
  cases.push_back({"static", http::StaticBody{kStatic}, 6, "static"});
  cases.push_back({"stream", http::StreamBody{http::chunks_source({"a", "bc"}), std::nullopt}, std::nullopt, "abc"});
  cases.push_back({"file", http::FileBody{file, 0, 4}, 4, std::nullopt});
  // From here the file case holds the only strong reference, so the weak pointer at the end can
  // show whether the response let go of the file.
  file.reset();

  // With one slot per kind, a refused try_admit is direct evidence that the response still holds
  // its permit; the default burst of 400 leaves tokens to spare.
  auto state = make_admission_state({.max_in_flight = {1, 1}});
  const auto client = ip("127.0.0.1");
  for (auto& c : cases) {
    std::optional<http::Response> held;
    {
      http::Response res = http::Response::empty(http::Status::ok);
      // The body must be moved, not copied: cases lives to the end of the test, and a copy left in
      // it would keep the file handle alive.
      res.body = std::move(c.body);
      // The handler gives its stored response away by move, so it is good for a single call. The
      // inner scope ends every local of the exchange, leaving held as the one owner of the
      // response.
      auto result = run(admission_middleware(
          state, request("/stream/x"),
          [res = std::move(res)](http::Request) mutable -> asio::awaitable<http::Response> {
            co_return std::move(res);
          }));
      held.emplace(std::move(result));
    }
    EXPECT_EQ(state->bucket(client)->in_flight[0], 1u) << c.label;
    EXPECT_FALSE(state->try_admit(client, PermitKind::request)) << c.label;
    EXPECT_EQ(held->body_length(), c.length) << c.label;
    EXPECT_EQ(std::holds_alternative<http::StaticBody>(held->body), c.label == "static") << c.label;
    if (auto* in_place = std::get_if<http::StaticBody>(&held->body)) {
      // Served where the bytes are, not copied.
      EXPECT_EQ(in_place->bytes.data(), kStatic.data()) << c.label;
      EXPECT_EQ(in_place->bytes.size(), kStatic.size()) << c.label;
    } else if (c.content) {
      // A string body comes back as a stream, the form in which it can carry the permit, yet its
      // length of 5 is still reported.
      auto* stream = std::get_if<http::StreamBody>(&held->body);
      ASSERT_TRUE(stream) << c.label;
      EXPECT_EQ(drain(*stream->source), *c.content) << c.label;
      // Read to its end, the body still holds the slot until it is dropped.
      EXPECT_EQ(state->bucket(client)->in_flight[0], 1u) << c.label;
    } else {
      auto* region = std::get_if<http::FileBody>(&held->body);
      ASSERT_TRUE(region) << c.label;
      // The same descriptor number shows that the region still refers to the handle passed in.
      EXPECT_EQ(region->file->fd(), fd);
    }
    held.reset();
    EXPECT_EQ(state->bucket(client)->in_flight[0], 0u) << c.label;
  }
  EXPECT_TRUE(weak_file.expired());
}

TEST(AdmissionLayer, HealthResponsesPassUnwrapped) {
  auto state = make_admission_state({});
  auto res = run(admission_middleware(state, request("/health"), answer_ok));
  // The body is still a plain string; on a charged path the same response would come back as a
  // stream that holds a permit.
  EXPECT_EQ(std::get<std::string>(res.body), "handled");
}

TEST(AdmissionLayer, HandlerSeesItsPermitInTheRequest) {
  auto state = make_admission_state({});
  bool saw_permit = false;
  auto res = run(admission_middleware(
      state, request("/stream/x", {{"upgrade", "websocket"}}),
      [&saw_permit](http::Request req) -> asio::awaitable<http::Response> {
        const auto* admitted = req.extensions.get<AdmittedClient>();
        saw_permit = admitted && admitted->permit &&
                     admitted->permit->kind() == PermitKind::websocket;
        co_return http::Response::text(http::Status::ok, "ok");
      }));
  EXPECT_TRUE(saw_permit);
  // Index 1 counts websockets. The slot is still taken because res is alive and its body holds the
  // permit.
  EXPECT_EQ(state->bucket(ip("127.0.0.1"))->in_flight[1], 1u);
}

}  // namespace
}  // namespace velto
