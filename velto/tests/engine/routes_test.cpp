// The engine's routes and the cross-origin layer, through a real server.
#include "velto/src/engine/routes.hpp"

#include <gtest/gtest.h>

#include "platform/tests/http/test_server.hpp"
#include "velto/src/engine/engine.hpp"
#include "velto/src/layers/cors.hpp"
#include "velto/src/errors/messages.hpp"
#include "velto/src/layers/memory_guard.hpp"

namespace velto {
namespace {

namespace http = platform::http;
using http::testing::body_of;
using http::testing::has_header;
using http::testing::status_line;
using http::testing::TestServer;

std::string send(const TestServer& server, const std::string& method, const std::string& target,
                 const std::string& extra = "", const std::string& body = "") {
  return server.exchange(method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                         extra + "\r\n" + body);
}

std::shared_ptr<EngineState> small_engine() {
  EngineTuning tuning;
  tuning.cover_cache_bytes = 1 << 20;
  tuning.segment_cache_bytes = 1 << 20;
  tuning.memory_cache_ttl_secs = 60;
  return std::make_shared<EngineState>(EngineConfig{.tuning = tuning},
                                       drevin::new_capacity_limiter(1, 1, 1));
}

http::Handler engine(std::shared_ptr<EngineState> state = small_engine()) {
  return *build_stream_router(std::move(state)).into_handler();
}

const std::string kVary = "vary: " + std::string(kCorsVary);

TEST(StreamRouter, HealthAnswersOkWithOpenAccess) {
  TestServer server(engine());
  auto get = send(server, "GET", "/health");
  EXPECT_EQ(status_line(get), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(get), "ok");
  EXPECT_TRUE(has_header(get, "content-type: text/plain; charset=utf-8"));
  EXPECT_TRUE(has_header(get, "access-control-allow-origin: *"));
  EXPECT_TRUE(has_header(get, kVary));

  auto head = send(server, "HEAD", "/health");
  EXPECT_TRUE(has_header(head, "content-length: 2"));
  EXPECT_EQ(body_of(head), "");

  auto post = send(server, "POST", "/health");
  EXPECT_EQ(status_line(post), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_TRUE(has_header(post, "allow: GET,HEAD"));
  EXPECT_TRUE(has_header(post, "access-control-allow-origin: *"));
  EXPECT_EQ(body_of(post), "");
}

TEST(StreamRouter, PreflightsAreAnsweredOnEveryRouteWithoutTheHandler) {
  TestServer server(engine());
  for (const char* target : {"/stream/info", "/health", "/!!/key", "/stream/anikoto", "/!cover!/k"}) {
    for (const char* extra : {"", "Origin: http://127.0.0.1:4455\r\nAccess-Control-Request-Method: GET\r\n"}) {
      auto reply = send(server, "OPTIONS", target, extra);
      EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << target;
      EXPECT_EQ(body_of(reply), "") << target;
      for (const char* h : {"access-control-allow-origin: *", "access-control-allow-methods: *",
                            "access-control-allow-headers: *"}) {
        EXPECT_TRUE(has_header(reply, h)) << target << " " << h;
      }
      EXPECT_TRUE(has_header(reply, kVary));
      EXPECT_EQ(reply.find("access-control-allow-credentials"), std::string::npos);
      EXPECT_EQ(reply.find("access-control-max-age"), std::string::npos);
      EXPECT_EQ(reply.find("access-control-expose-headers"), std::string::npos);
    }
  }
}

TEST(StreamRouter, MethodsAndPrecedenceOfTheStreamRoutes) {
  TestServer server(engine());
  // Literal routes are GET/HEAD only; the wildcard takes every method.
  EXPECT_EQ(status_line(send(server, "PUT", "/stream/info")), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(status_line(send(server, "PUT", "/stream/metrics")), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(status_line(send(server, "PUT", "/stream/anikoto?x=1")), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(status_line(send(server, "DELETE", "/!!/key")), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(status_line(send(server, "POST", "/!cover!/key")), "HTTP/1.1 405 Method Not Allowed");
}

TEST(StreamRouter, MetricsAnswerEvenWithoutOutboundClients) {
  auto state = small_engine();
  state->stats.requests.add(4);
  TestServer server(engine(state));
  auto metrics = send(server, "GET", "/stream/metrics");
  EXPECT_EQ(status_line(metrics), "HTTP/1.1 200 OK");
  EXPECT_TRUE(has_header(metrics, "content-type: application/json"));
  EXPECT_TRUE(has_header(metrics, "cache-control: no-store, max-age=0"));
  EXPECT_TRUE(body_of(metrics).starts_with(R"({"active_requests":0,"bytes_served":0,)")) << body_of(metrics);
  EXPECT_NE(body_of(metrics).find(R"("requests":4,)"), std::string::npos);
  // No client, no resolution: the information route says so.
  EXPECT_EQ(body_of(send(server, "GET", "/stream/info?anilist_id=1&episode=1")),
            "the stream engine is not available yet" + std::string(MESSAGE_SUFFIX));
}

TEST(StreamRouter, ProxyBodyLimitIsInsideTheLayers) {
  TestServer server(engine());
  const std::string at_limit(65536, 'a');
  auto ok = send(server, "POST", "/!!/key", "Content-Length: 65536\r\n", at_limit);
  EXPECT_NE(status_line(ok), "HTTP/1.1 413 Payload Too Large");

  auto over = send(server, "POST", "/!!/key", "Content-Length: 65537\r\n", at_limit + "a");
  EXPECT_EQ(status_line(over), "HTTP/1.1 413 Payload Too Large");
  EXPECT_TRUE(has_header(over, "access-control-allow-origin: *"));
}

TEST(StreamRouter, MemoryGuardRefusesBehindTheCrossOriginLayer) {
  auto state = small_engine();
  state->memory->under_pressure = true;
  TestServer server(engine(state));
  auto refused = send(server, "GET", "/stream/info");
  EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable");
  EXPECT_TRUE(has_header(refused, "retry-after: 2"));
  EXPECT_TRUE(has_header(refused, "access-control-allow-origin: *"));
  EXPECT_EQ(body_of(refused), "proxy is busy, try again shortly" + std::string(MESSAGE_SUFFIX));
  EXPECT_EQ(status_line(send(server, "GET", "/health")), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(send(server, "OPTIONS", "/stream/info")), "HTTP/1.1 200 OK");
  EXPECT_EQ(state->memory->refused.load(), 1u);
}

TEST(CorsLayer, AddsItsVaryBesideTheHandlersAndReplacesAllowOrigin) {
  auto inner = [](http::Request) -> boost::asio::awaitable<http::Response> {
    auto res = http::Response::text(http::Status::ok, "body");
    res.head.insert(http::Field::vary, "accept-encoding");
    res.set("access-control-allow-origin", "https://elsewhere.example");
    co_return res;
  };
  TestServer server(cors_layer(inner));
  auto reply = send(server, "GET", "/");
  EXPECT_TRUE(has_header(reply, "vary: accept-encoding"));
  EXPECT_TRUE(has_header(reply, kVary));
  EXPECT_TRUE(has_header(reply, "access-control-allow-origin: *"));
  EXPECT_FALSE(has_header(reply, "access-control-allow-origin: https://elsewhere.example"));
}

}  // namespace
}  // namespace velto
