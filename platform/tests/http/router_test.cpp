/*
 * Exercises the router end to end: a test registers routes, layers and a fallback, turns the
 * router into one handler, serves it from a TestServer and inspects the raw reply text. The stub
 * handlers echo their name and captures, so a reply's body tells which route matched and with
 * what. Mistakes in the route table are checked without a server, through the results of merge and
 * into_handler.
 */
#include "platform/http/router.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "test_server.hpp"

namespace platform::http {
namespace {

using testing::body_of;
using testing::has_header;
using testing::status_line;
using testing::TestServer;

// The body is the name followed by " key=value" for each capture, so a match of /stream/:kind/list
// on /stream/a/list reads "param kind=a". The closure owns the name, and must outlive the
// coroutine it starts, since a coroutine does not copy its lambda's captures.
Handler reply_with(std::string name) {
  return [name](Request req) -> asio::awaitable<Response> {
    std::string text = name;
    for (const auto& [k, v] : req.params) text += " " + k + "=" + v;
    co_return Response::text(Status::ok, text);
  };
}

std::string get(const TestServer& server, const std::string& target, const std::string& method = "GET") {
  // The target goes out as written, so percent escapes reach the router undecoded. Connection:
  // close tells the server that no further request follows.
  return server.exchange(method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}

Handler build(Router router) {
  auto handler = std::move(router).into_handler();
  EXPECT_TRUE(handler.has_value());
  return *handler;
}

TEST(Router, LiteralBeatsParamBeatsWildcard) {
  Router r;
  // The wildcard is registered first, so the wins of the literal and the parameter below cannot
  // come from registration order.
  r.route("/stream/*path", Methods::any_method(reply_with("wild")));
  r.route("/stream/info", Methods::get(reply_with("info")));
  r.route("/stream/:kind/list", Methods::get(reply_with("param")));
  r.route("/api/anime/episodes/:id", Methods::get(reply_with("episodes")));
  r.fallback(reply_with("fallback"));
  TestServer server(build(std::move(r)));

  struct Case {
    const char* target;
    const char* body;
  };
  // A query string plays no part in matching. A wildcard spans slashes, as in path=watch/variant,
  // but a parameter stops at one, so episodes/1/2 falls through to the fallback.
  const Case cases[] = {
      {"/stream/info", "info"},
      {"/stream/info?x=1", "info"},
      {"/stream/anikoto", "wild path=anikoto"},
      {"/stream/watch/variant", "wild path=watch/variant"},
      {"/stream/a/list", "param kind=a"},
      {"/stream/", "fallback"},  // a wildcard needs at least one character
      {"/stream", "fallback"},
      {"/api/anime/episodes/21", "episodes id=21"},
      {"/api/anime/episodes/a%20b", "episodes id=a b"},
      {"/api/anime/episodes/", "fallback"},
      {"/api/anime/episodes/1/2", "fallback"},
      {"/", "fallback"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body_of(get(server, c.target)), c.body) << c.target;
  }
}

// A capture must be UTF-8 once decoded; otherwise the route answers 400 and
// its handler never runs. The refusal is the route's reply, so the route's
// layers wrap it as they wrap every other one.
TEST(Router, ACaptureThatIsNotUtf8AnswersBadRequest) {
  Router r;
  // Declared before the server, and so destroyed after it, because the handlers hold a reference
  // to it. Being atomic, it can be counted up on one thread and read on another.
  std::atomic<int> handled = 0;
  auto counted = [&handled](Request req) -> asio::awaitable<Response> {
    ++handled;
    co_return Response::text(Status::ok, std::string(req.params.front().second));
  };
  r.route("/!!/*key", Methods::any_method(counted));
  r.route("/api/anime/episodes/:id", Methods::get(counted));
  r.layer([](Handler inner) -> Handler {
    return [inner](Request req) -> asio::awaitable<Response> {
      auto res = co_await inner(std::move(req));
      res.set("x-layer", "yes");
      co_return res;
    };
  });
  TestServer server(build(std::move(r)));
  // Each target breaks UTF-8 differently: a byte that never occurs, a lead byte without its
  // continuation, a surrogate, a sequence cut short, and an overlong slash.
  for (const char* target : {"/!!/%FF", "/!!/abc/%C3%28", "/!!/%ED%A0%80", "/api/anime/episodes/%E2%82",
                             "/api/anime/episodes/%C0%AF"}) {
    auto reply = get(server, target);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request") << target;
    EXPECT_EQ(body_of(reply), "invalid path") << target;
    EXPECT_TRUE(has_header(reply, "Cache-Control: no-store")) << target;
    EXPECT_TRUE(has_header(reply, "x-layer: yes")) << target;
  }
  // Must come before the two valid requests below, which raise the count to 2.
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(body_of(get(server, "/api/anime/episodes/caf%C3%A9")), "caf\xC3\xA9");
  EXPECT_EQ(body_of(get(server, "/!!/100%/%zz")), "100%/%zz");  // a '%' that escapes nothing stays
  EXPECT_EQ(handled, 2);
}

TEST(Router, MethodTableAnswers405WithAllowAndGetAnswersHead) {
  Router r;
  r.route("/health", Methods::get(reply_with("ok")));
  r.route("/both", Methods::get_post(reply_with("both")));
  r.route("/post", Methods::post(reply_with("post")));
  TestServer server(build(std::move(r)));

  auto post = get(server, "/health", "POST");
  EXPECT_EQ(status_line(post), "HTTP/1.1 405 Method Not Allowed");
  // HEAD is listed although just GET was registered, because the GET handler answers it too; a
  // route with POST alone lists neither.
  EXPECT_TRUE(has_header(post, "Allow: GET,HEAD"));

  EXPECT_TRUE(has_header(get(server, "/both", "DELETE"), "Allow: GET,HEAD,POST"));
  EXPECT_TRUE(has_header(get(server, "/post", "GET"), "Allow: POST"));

  auto head = get(server, "/health", "HEAD");
  EXPECT_EQ(status_line(head), "HTTP/1.1 200 OK");
  // The length is that of the "ok" a GET would return, though no body follows.
  EXPECT_TRUE(has_header(head, "Content-Length: 2"));
  EXPECT_EQ(body_of(head), "");

  // A method the parser does not know still reaches the method table.
  EXPECT_EQ(status_line(get(server, "/health", "BREW")), "HTTP/1.1 405 Method Not Allowed");
}

TEST(Router, LayersWrapRoutesRegisteredBeforeThemAndTheir405) {
  Layer tag = [](Handler inner) {
    return Handler([inner](Request req) -> asio::awaitable<Response> {
      // The header is set after the inner handler has finished, so it lands on whatever reply
      // comes back, the 405 included.
      auto res = co_await inner(std::move(req));
      res.set("x-layer", "yes");
      co_return res;
    });
  };
  Router engine;
  engine.route("/health", Methods::get(reply_with("ok")));
  engine.layer(tag);
  Router app;
  ASSERT_TRUE(app.merge(std::move(engine)).has_value());
  app.route("/plain", Methods::get(reply_with("plain")));
  TestServer server(build(std::move(app)));

  EXPECT_TRUE(has_header(get(server, "/health"), "x-layer: yes"));
  EXPECT_TRUE(has_header(get(server, "/health", "POST"), "x-layer: yes"));
  // A layer stays with the routes of the router it was put on: merging engine into app does not
  // spread its tag to app's own route.
  EXPECT_FALSE(has_header(get(server, "/plain"), "x-layer: yes"));
}

TEST(Router, MergingAPathTwiceIsReported) {
  Router a;
  a.route("/health", Methods::get(reply_with("a")));
  Router b;
  b.route("/health", Methods::get(reply_with("b")));
  EXPECT_FALSE(a.merge(std::move(b)).has_value());

  Router c;
  c.route("/x", Methods::get(reply_with("1")));
  // The second registration reports nothing here; the clash surfaces when the router is turned
  // into a handler. The misplaced wildcard below, which is not the last segment, is reported at
  // the same point.
  c.route("/x", Methods::get(reply_with("2")));
  EXPECT_FALSE(std::move(c).into_handler().has_value());

  Router d;
  d.route("/*rest/more", Methods::get(reply_with("bad")));
  EXPECT_FALSE(std::move(d).into_handler().has_value());
}

TEST(Router, BodyLimitRefusesDeclaredAndChunkedBodies) {
  Router r;
  r.route("/!!/*key",
          Methods::post([](Request req) -> asio::awaitable<Response> {
            // With SIZE_MAX the handler sets no bound of its own, so a read that fails for size
            // comes from the route's body_limit of 16.
            auto body = co_await read_all(*req.body, SIZE_MAX);
            if (!body) co_return Response::text(Status::payload_too_large, "too large while reading");
            co_return Response::text(Status::ok, std::to_string(body->size()));
          }),
          {.body_limit = 16});
  TestServer server(build(std::move(r)));

  // Sixteen bytes meet the limit exactly and pass; the next request declares seventeen.
  auto exact = server.exchange(
      "POST /!!/k HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 16\r\n\r\n0123456789abcdef");
  EXPECT_EQ(body_of(exact), "16");

  auto declared = server.exchange(
      "POST /!!/k HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 17\r\n\r\n0123456789abcdefg");
  EXPECT_EQ(status_line(declared), "HTTP/1.1 413 Payload Too Large");

  // Chunk sizes are hexadecimal: "10" is 16 bytes, which just fits, and the one-byte chunk after
  // it makes 17. No length is declared, so the excess shows up only as the chunks are read.
  auto chunked = server.exchange(
      "POST /!!/k HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
      "10\r\n0123456789abcdef\r\n1\r\ng\r\n0\r\n\r\n");
  EXPECT_EQ(status_line(chunked), "HTTP/1.1 413 Payload Too Large");
}

}  // namespace
}  // namespace platform::http
