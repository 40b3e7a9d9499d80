// The engine's routes and the cross-origin layer, through a real server.
#include "velto/src/engine/routes.hpp"

#include <gtest/gtest.h>

#include "platform/tests/http/test_server.hpp"
#include "velto/src/engine/engine.hpp"
#include "velto/src/layers/inert_replies.hpp"
#include "velto/src/errors/messages.hpp"
#include "velto/src/layers/memory_guard.hpp"

namespace velto {
namespace {

namespace http = platform::http;
using http::testing::body_of;
using http::testing::has_header;
using http::testing::status_line;
using http::testing::TestServer;

// Writes the request by hand. Each header in extra must end with its own CRLF, because the blank
// line that closes the head follows it directly. No Content-Length is added for a body, so a
// caller that sends one must declare its length in extra.
std::string send(const TestServer& server, const std::string& method, const std::string& target,
                 const std::string& extra = "", const std::string& body = "") {
  return server.exchange(method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                         extra + "\r\n" + body);
}

// An engine with 1 MiB (1 << 20 bytes) for each of the two caches and a limiter built from ones.
// The state is shared, so a test can keep its pointer, change a flag or counter, and have the
// running router see it.
std::shared_ptr<EngineState> small_engine() {
  EngineTuning tuning;
  tuning.cover_cache_bytes = 1 << 20;
  tuning.segment_cache_bytes = 1 << 20;
  tuning.memory_cache_ttl_secs = 60;
  return std::make_shared<EngineState>(EngineConfig{.tuning = tuning},
                                       drevin::new_capacity_limiter(1, 1, 1));
}

// The default argument is evaluated on each call, so a test that passes no state gets an
// EngineState of its own.
http::Handler engine(std::shared_ptr<EngineState> state = small_engine()) {
  return *build_stream_router(std::move(state)).into_handler();
}

const std::string kPolicy = "content-security-policy: " + std::string(kInertContentPolicy);

// Every engine reply: no grant to other origins, no sniffing, and inert if
// opened as a page.
void expect_inert(const std::string& reply) {
  // Searches the whole reply for the bare prefix, which catches every access-control header at
  // once, whatever its name or value.
  EXPECT_EQ(reply.find("access-control-"), std::string::npos) << reply;
  EXPECT_TRUE(has_header(reply, "x-content-type-options: nosniff")) << reply;
  EXPECT_TRUE(has_header(reply, kPolicy)) << reply;
}

TEST(StreamRouter, HealthAnswersOkAndInert) {
  TestServer server(engine());
  auto get = send(server, "GET", "/health");
  EXPECT_EQ(status_line(get), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(get), "ok");
  EXPECT_TRUE(has_header(get, "content-type: text/plain; charset=utf-8"));
  expect_inert(get);

  auto head = send(server, "HEAD", "/health");
  // HEAD announces the length GET would send, 2 for "ok", but leaves the body out.
  EXPECT_TRUE(has_header(head, "content-length: 2"));
  EXPECT_EQ(body_of(head), "");

  auto post = send(server, "POST", "/health");
  EXPECT_EQ(status_line(post), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_TRUE(has_header(post, "allow: GET,HEAD"));
  expect_inert(post);
  EXPECT_EQ(body_of(post), "");
}

// A preflight never reaches a handler (the proxy route would send it on) and
// grants nothing: no other origin may call the engine.
TEST(StreamRouter, PreflightsAreAnsweredOnEveryRouteWithoutTheHandlerAndGrantNothing) {
  TestServer server(engine());
  for (const char* target : {"/stream/info", "/health", "/!!/key", "/stream/anikoto", "/!cover!/k"}) {
    // Two forms of OPTIONS: a bare one, and a browser's preflight with an origin and the method it
    // wants to use. Both must get the same empty 200.
    for (const char* extra : {"", "Origin: http://127.0.0.1:4455\r\nAccess-Control-Request-Method: GET\r\n"}) {
      auto reply = send(server, "OPTIONS", target, extra);
      EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << target;
      EXPECT_EQ(body_of(reply), "") << target;
      expect_inert(reply);
    }
  }
}

TEST(StreamRouter, MethodsAndPrecedenceOfTheStreamRoutes) {
  TestServer server(engine());
  // Literal routes are GET/HEAD only; the wildcard takes every method.
  EXPECT_EQ(status_line(send(server, "PUT", "/stream/info")), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(status_line(send(server, "PUT", "/stream/metrics")), "HTTP/1.1 405 Method Not Allowed");
  // A 503 instead of a 405 is the point here: the method was accepted by the wildcard route and
  // the request failed only further on. The cover route below is not part of that wildcard and
  // refuses POST by method.
  EXPECT_EQ(status_line(send(server, "PUT", "/stream/anikoto?x=1")), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(status_line(send(server, "DELETE", "/!!/key")), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(status_line(send(server, "POST", "/!cover!/key")), "HTTP/1.1 405 Method Not Allowed");
}

TEST(StreamRouter, MetricsAnswerEvenWithoutOutboundClients) {
  auto state = small_engine();
  // Set before the server starts, then read back through the route. Finding exactly 4 in the reply
  // also shows that the metrics request does not add itself to this counter before the body is
  // written.
  state->stats.requests.add(4);
  TestServer server(engine(state));
  auto metrics = send(server, "GET", "/stream/metrics");
  EXPECT_EQ(status_line(metrics), "HTTP/1.1 200 OK");
  EXPECT_TRUE(has_header(metrics, "content-type: application/json"));
  EXPECT_TRUE(has_header(metrics, "cache-control: no-store, max-age=0"));
  // The order of the first two members is part of the check, and active_requests is 0 even while
  // this very request is being answered.
  EXPECT_TRUE(body_of(metrics).starts_with(R"({"active_requests":0,"bytes_served":0,)")) << body_of(metrics);
  EXPECT_NE(body_of(metrics).find(R"("requests":4,)"), std::string::npos);
  // No client, no resolution: the information route says so.
  EXPECT_EQ(body_of(send(server, "GET", "/stream/info?anilist_id=1&episode=1")),
            "the stream engine is not available yet" + std::string(MESSAGE_SUFFIX));
}

TEST(StreamRouter, ProxyBodyLimitIsInsideTheLayers) {
  TestServer server(engine());
  // 65536 bytes (64 KiB) is the largest body let through and 65537 the first one refused. For the
  // body at the limit, any status but 413 will do, since what the proxy route answers afterwards
  // is not the subject.
  const std::string at_limit(65536, 'a');
  auto ok = send(server, "POST", "/!!/key", "Content-Length: 65536\r\n", at_limit);
  EXPECT_NE(status_line(ok), "HTTP/1.1 413 Payload Too Large");

  auto over = send(server, "POST", "/!!/key", "Content-Length: 65537\r\n", at_limit + "a");
  EXPECT_EQ(status_line(over), "HTTP/1.1 413 Payload Too Large");
  // The 413 still carries the inert headers, so the limit is applied inside the layer that adds
  // them.
  expect_inert(over);
}

TEST(StreamRouter, MemoryGuardRefusesBehindTheCrossOriginLayer) {
  auto state = small_engine();
  // Raises the flag directly on the state the router shares, so the guard reacts without any
  // memory really being used up.
  state->memory->under_pressure = true;
  TestServer server(engine(state));
  auto refused = send(server, "GET", "/stream/info");
  EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable");
  EXPECT_TRUE(has_header(refused, "retry-after: 2"));
  expect_inert(refused);
  EXPECT_EQ(body_of(refused), "proxy is busy, try again shortly" + std::string(MESSAGE_SUFFIX));
  EXPECT_EQ(status_line(send(server, "GET", "/health")), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(send(server, "OPTIONS", "/stream/info")), "HTTP/1.1 200 OK");
  // Three requests were sent under pressure but only the GET of /stream/info counts as refused.
  // The health route and the preflight are answered with 200 and leave the counter alone.
  EXPECT_EQ(state->memory->refused.load(), 1u);
}

// Whatever a handler passes on from elsewhere, no grant to other origins
// and no weaker policy goes out.
TEST(InertRepliesLayer, ReplacesAHandlersGrantsAndPolicy) {
  // Stands in for a handler that passes on foreign headers: two grants, a loose policy and a wrong
  // sniffing value, each of which the layer must remove or overwrite.
  auto inner = [](http::Request) -> boost::asio::awaitable<http::Response> {
    auto res = http::Response::text(http::Status::ok, "body");
    res.set("access-control-allow-origin", "https://elsewhere.example");
    res.set("access-control-allow-credentials", "true");
    res.set("content-security-policy", "script-src *");
    res.set("x-content-type-options", "sniff");
    co_return res;
  };
  TestServer server(inert_replies_layer(inner));
  auto reply = send(server, "GET", "/");
  expect_inert(reply);
  // Finding the right policy is not enough. If the layer added its header beside the handler's,
  // expect_inert would still pass, and only the absence of the old value proves that it was
  // replaced.
  EXPECT_EQ(reply.find("script-src"), std::string::npos);
  // The colon and space keep this from matching the correct "nosniff" value.
  EXPECT_EQ(reply.find(": sniff"), std::string::npos);
}

// A refusal made by an outer layer is inert too.
TEST(StreamRouter, AnAdmissionRefusalIsInert) {
  auto state = small_engine();
  TestServer server(engine(state));
  // The metrics test above sends the same request without X-Real-IP and gets a 200; this header is
  // the one difference in the request, and with it the answer is 403.
  auto denied = send(server, "GET", "/stream/metrics", "X-Real-IP: 127.0.0.1\r\n");
  EXPECT_EQ(status_line(denied), "HTTP/1.1 403 Forbidden");
  expect_inert(denied);
}

}  // namespace
}  // namespace velto
