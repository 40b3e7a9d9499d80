#include "platform/http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include <gtest/gtest.h>

#include "platform/http/router.hpp"
#include "raw_client.hpp"
#include "test_server.hpp"

namespace platform::http {
namespace {

using testing::body_of;
using testing::has_header;
using testing::status_line;
using testing::TestServer;

// A source that yields its chunks and then fails.
class FailingSource final : public BodySource {
 public:
  asio::awaitable<Result<std::optional<std::string>, BodyErrc>> next() override {
    if (sent_++ == 0) co_return std::optional<std::string>{"partial"};
    co_return fail(BodyErrc::aborted, "upstream went away");
  }

 private:
  int sent_ = 0;
};

// A source whose first chunks are at hand at once (`ready`), the rest only
// by waiting (`next`), which fails at the end when told to.
class ReadySource final : public BodySource {
 public:
  ReadySource(std::vector<std::string> at_hand, std::vector<std::string> later, bool fails)
      : at_hand_(std::move(at_hand)), later_(std::move(later)), fails_(fails) {}

  std::optional<std::string> ready() override {
    if (at_hand_.empty()) return std::nullopt;
    std::string chunk = std::move(at_hand_.front());
    at_hand_.erase(at_hand_.begin());
    return chunk;
  }
  asio::awaitable<Result<std::optional<std::string>, BodyErrc>> next() override {
    if (auto chunk = ready()) co_return std::optional<std::string>{std::move(*chunk)};
    if (!later_.empty()) {
      std::string chunk = std::move(later_.front());
      later_.erase(later_.begin());
      co_return std::optional<std::string>{std::move(chunk)};
    }
    if (fails_) co_return fail(BodyErrc::aborted, "upstream went away");
    co_return std::optional<std::string>{};
  }

 private:
  std::vector<std::string> at_hand_;
  std::vector<std::string> later_;
  bool fails_;
};

struct ReadyCase {
  std::string name;
  std::vector<std::string> at_hand;
  std::vector<std::string> later;
  std::optional<std::uint64_t> length;
  bool fails = false;
  std::string wire_body;  // what the client reads after the head
};

const std::vector<ReadyCase>& ready_cases() {
  static const std::vector<ReadyCase> cases{
      {"sized", {"abc"}, {"def"}, 6, false, "abcdef"},
      {"chunked", {"hello "}, {"world"}, std::nullopt, false, "6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n"},
      {"all-at-hand", {"abc", "def"}, {}, 6, false, "abcdef"},
      {"empty-first", {""}, {"x"}, std::nullopt, false, "1\r\nx\r\n0\r\n\r\n"},
      // Longer than announced: the head goes, then the connection closes.
      {"too-long", {"abc"}, {}, 2, false, ""},
      {"fails-later", {"partial"}, {}, std::nullopt, true, "7\r\npartial\r\n"},
      {"ends-short", {"ab"}, {}, 6, false, "ab"},
  };
  return cases;
}

Handler app() {
  Router r;
  r.route("/peer", Methods::get([](Request req) -> asio::awaitable<Response> {
            auto peer = req.peer();
            co_return Response::text(Status::ok, peer ? peer->address().to_string() : "none");
          }));
  r.route("/chunked", Methods::get([](Request) -> asio::awaitable<Response> {
            auto res = Response::empty(Status::ok);
            res.body = StreamBody{chunks_source({"hello ", "", "world"}), std::nullopt};
            co_return res;
          }));
  r.route("/sized", Methods::get([](Request) -> asio::awaitable<Response> {
            auto res = Response::empty(Status::ok);
            res.body = StreamBody{chunks_source({"abc", "def"}), 6};
            co_return res;
          }));
  r.route("/broken", Methods::get([](Request) -> asio::awaitable<Response> {
            auto res = Response::empty(Status::ok);
            res.body = StreamBody{std::make_shared<FailingSource>(), std::nullopt};
            co_return res;
          }));
  r.route("/ready/:case", Methods::get([](Request req) -> asio::awaitable<Response> {
            const auto name = req.param("case").value_or("");
            for (const auto& c : ready_cases()) {
              if (c.name != name) continue;
              auto res = Response::empty(Status::ok);
              res.body = StreamBody{std::make_shared<ReadySource>(c.at_hand, c.later, c.fails), c.length};
              co_return res;
            }
            co_return Response::text(Status::not_found, "no such case");
          }));
  r.route("/body", Methods::post([](Request req) -> asio::awaitable<Response> {
            auto body = co_await read_all(*req.body, 1 << 20);
            co_return Response::text(Status::ok, body ? *body : "error");
          }));
  r.route("/status/:code", Methods::get([](Request req) -> asio::awaitable<Response> {
            // A handler that wrongly gives a bodiless status a body and a length.
            const auto code = std::stoi(std::string(req.param("code").value_or("200")));
            auto res = Response::text(static_cast<Status>(code), "stray");
            res.set(Field::content_length, "5");
            co_return res;
          }));
  r.fallback([](Request req) -> asio::awaitable<Response> {
    co_return Response::text(Status::not_found, std::string(req.path()));
  });
  return *std::move(r).into_handler();
}

std::string request(const std::string& line, const std::string& extra = "") {
  return line + "\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n";
}

TEST(Server, EveryRequestCarriesThePeerAddress) {
  TestServer server(app());
  EXPECT_EQ(body_of(server.exchange(request("GET /peer HTTP/1.1"))), "127.0.0.1");
}

TEST(Server, StreamedBodiesAreChunkedOrSized) {
  TestServer server(app());
  auto chunked = server.exchange(request("GET /chunked HTTP/1.1"));
  EXPECT_TRUE(has_header(chunked, "Transfer-Encoding: chunked"));
  EXPECT_EQ(body_of(chunked), "6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n");

  auto sized = server.exchange(request("GET /sized HTTP/1.1"));
  EXPECT_TRUE(has_header(sized, "Content-Length: 6"));
  EXPECT_EQ(body_of(sized), "abcdef");

  auto head = server.exchange(request("HEAD /sized HTTP/1.1"));
  EXPECT_TRUE(has_header(head, "Content-Length: 6"));
  EXPECT_EQ(body_of(head), "");
}

// A first chunk at hand goes out with the head; whatever the source does
// next, the client reads the same bytes as when everything is waited for.
TEST(Server, AFirstChunkAtHandLeavesTheReplyAsItWouldBe) {
  TestServer server(app());
  for (const auto& c : ready_cases()) {
    auto reply = server.exchange(request("GET /ready/" + c.name + " HTTP/1.1"));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << c.name;
    EXPECT_EQ(body_of(reply), c.wire_body) << c.name;
    auto head = server.exchange(request("HEAD /ready/" + c.name + " HTTP/1.1"));
    EXPECT_EQ(body_of(head), "") << c.name;
  }
}

// The next answer on the connection starts right after the head of a 204
// or 304: no body and no length that announces one go out with them.
TEST(Server, NoContentAndNotModifiedEndWithTheirHead) {
  TestServer server(app());
  for (const char* code : {"204", "304"}) {
    auto replies = server.exchange("GET /status/" + std::string(code) + " HTTP/1.1\r\nHost: x\r\n\r\n" +
                                   request("GET /peer HTTP/1.1"));
    const auto first_end = replies.find("\r\n\r\n");
    ASSERT_NE(first_end, std::string::npos) << code;
    const auto first = replies.substr(0, first_end + 4);
    EXPECT_TRUE(status_line(first).starts_with("HTTP/1.1 " + std::string(code))) << code;
    EXPECT_EQ(first.find("Content-Length"), std::string::npos) << code;
    EXPECT_EQ(first.find("stray"), std::string::npos) << code;
    const auto second = replies.substr(first_end + 4);
    EXPECT_EQ(status_line(second), "HTTP/1.1 200 OK") << code << "\n" << replies;
    EXPECT_EQ(body_of(second), "127.0.0.1") << code;
  }
}

TEST(Server, AFailingBodyTruncatesTheReplyInsteadOfEndingIt) {
  TestServer server(app());
  auto reply = server.exchange(request("GET /broken HTTP/1.1"));
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(reply), "7\r\npartial\r\n");  // no terminating chunk
}

TEST(Server, OversizedOrMalformedRequestsGetTheServersOwnAnswer) {
  TestServer server(app());
  const std::string long_target = "/" + std::string(8 * 1024, 'a');
  EXPECT_EQ(status_line(server.exchange(request("GET " + long_target + " HTTP/1.1"))),
            "HTTP/1.1 414 URI Too Long");
  EXPECT_EQ(status_line(server.exchange(request("GET /" + std::string(8 * 1024 - 1, 'a') + " HTTP/1.1"))),
            "HTTP/1.1 404 Not Found");
  const std::string big_header = "X-Big: " + std::string(70 * 1024, 'b') + "\r\n";
  EXPECT_EQ(status_line(server.exchange(request("GET / HTTP/1.1", big_header))),
            "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(status_line(server.exchange("NOT AN HTTP REQUEST\r\n\r\n")), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status_line(server.exchange(request("GET / HTTP/1.1", "Content-Length: x\r\n"))),
            "HTTP/1.1 400 Bad Request");
}

// A browser that another server of the same host loaded with cookies sends
// heads too large with every request: the answer says what mends it, and
// only when the cookies are what made the head too large. The cookies are
// named for the host the request names, else for the address it reached.
// Each head is far enough past the limit that how the server's reads happen
// to split it cannot change the answer.
TEST(Server, TooLargeAHeadSaysWhenTheCookiesMadeItSo) {
  const std::string plain = "request headers are too large";
  const auto cookies_for = [&plain](const std::string& host) {
    return plain + ": the browser sends too many or too large cookies for " + host + "; clearing its cookies for " +
           host + " mends it";
  };
  std::string many_cookies;
  for (int i = 0; i < 40; ++i) many_cookies += "Cookie: c" + std::to_string(i) + "=" + std::string(2048, 'v') + "\r\n";
  const std::string head = "GET / HTTP/1.1\r\nHost: localhost:8080\r\n";
  const std::string big(70 * 1024, 'b');
  const struct {
    std::string name;
    std::string sent;
    std::string text;
  } cases[] = {
      {"one huge other field", head + "X-Big: " + big + "\r\n\r\n", plain},
      {"many cookie fields", head + many_cookies + "\r\n", cookies_for("localhost")},
      {"one huge cookie field", head + "cookie: a=" + big + "\r\n\r\n", cookies_for("localhost")},
      {"no host named", "GET / HTTP/1.0\r\nCookie: a=" + big + "\r\n\r\n", cookies_for("127.0.0.1")},
      {"cut inside a cookie field", head + "Cookie: a=" + big, cookies_for("localhost")},
      {"cut inside another field after a cookie", head + "Cookie: a=1\r\nX-Big: " + big, plain},
  };
  TestServer server(app());
  for (const auto& c : cases) {
    const auto reply = server.exchange(c.sent);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 431 Request Header Fields Too Large") << c.name;
    EXPECT_EQ(body_of(reply), c.text) << c.name;
  }
}

TEST(Server, KeepAliveCarriesSeveralRequestsAndSkipsUnreadBodies) {
  TestServer server(app());
  auto reply = server.exchange(
      "GET /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
      "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
      "GET /last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(reply.find("/nowhere"), std::string::npos);
  EXPECT_NE(reply.find("\r\n\r\nabc"), std::string::npos);
  EXPECT_NE(reply.find("/last"), std::string::npos);
}

TEST(Server, ExpectContinueIsAnsweredWhenTheHandlerReadsTheBody) {
  TestServer server(app());
  auto reply = server.exchange(
      request("POST /body HTTP/1.1", "Expect: 100-continue\r\nContent-Length: 2\r\n") + "hi");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK"));
  EXPECT_EQ(body_of(reply.substr(reply.find("HTTP/1.1 200"))), "hi");
}

// A layer may await its inner handler on the request's own coroutine and
// still stop it: the server hands every request the signal that cancels what
// that coroutine waits on. Once the layer has reset the coroutine's
// cancellation, the connection goes on to the next request.
TEST(Server, TheRequestsOwnCancellationStopsItsHandlerAndTheConnectionGoesOn) {
  Router r;
  r.route("/wait", Methods::get([](Request req) -> asio::awaitable<Response> {
            auto* signal = req.own_cancellation.usable_from((co_await asio::this_coro::cancellation_state).slot());
            if (signal == nullptr) co_return Response::text(Status::ok, "no own cancellation");
            auto executor = co_await asio::this_coro::executor;
            asio::post(executor, [signal] { signal->emit(asio::cancellation_type::terminal); });
            asio::steady_timer timer(executor, std::chrono::seconds(60));
            auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            co_await asio::this_coro::reset_cancellation_state();
            co_return Response::text(Status::ok, ec == asio::error::operation_aborted ? "stopped" : "ran out");
          }));
  // Elsewhere than on the request's own coroutine the signal would stop
  // whatever that coroutine waits on, not this work: it is not offered.
  r.route("/elsewhere", Methods::get([](Request req) -> asio::awaitable<Response> {
            auto executor = co_await asio::this_coro::executor;
            auto offered = co_await asio::co_spawn(
                executor,
                [&req]() -> asio::awaitable<bool> {
                  co_return req.own_cancellation.usable_from(
                                (co_await asio::this_coro::cancellation_state).slot()) != nullptr;
                },
                asio::use_awaitable);
            co_return Response::text(Status::ok, offered ? "offered" : "not offered");
          }));
  r.route("/next", Methods::get([](Request) -> asio::awaitable<Response> {
            co_return Response::text(Status::ok, "next");
          }));
  TestServer server(*std::move(r).into_handler());
  auto reply = server.exchange(
      "GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /elsewhere HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto replies = testing::raw::parse_replies(reply);
  ASSERT_EQ(replies.size(), 3u) << reply;
  EXPECT_EQ(replies[0].body, "stopped");
  EXPECT_EQ(replies[1].body, "not offered");
  EXPECT_EQ(replies[2].body, "next");
}

}  // namespace
}  // namespace platform::http
