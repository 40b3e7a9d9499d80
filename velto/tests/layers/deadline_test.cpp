// The response deadline and the request-body stall guard, through a real
// server with budgets of milliseconds. Waits in the handlers are far longer or
// far shorter than the budgets, so no outcome hangs on a close race.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <mutex>
#include <sstream>
#include <thread>

#include "platform/http/router.hpp"
#include "platform/log/log.hpp"
#include "platform/tests/http/test_server.hpp"
#include "velto/src/layers/admission/admission_layer.hpp"
#include "velto/src/layers/route_policy.hpp"
#include "velto/src/layers/deadline.hpp"
#include "velto/src/layers/inert_replies.hpp"
#include "velto/src/errors/messages.hpp"

namespace velto {
namespace {

namespace asio = boost::asio;
namespace http = platform::http;
using namespace std::chrono_literals;
using http::testing::body_of;
using http::testing::has_header;
using http::testing::status_line;
using http::testing::TestServer;

// Scaled-down budgets: most routes get the longer one, cover-like routes the shorter.
struct TestTimes {
  // The two budgets limit the wait for the head of a reply; a body that follows a timely head may
  // take longer.
  std::chrono::milliseconds response_budget;
  std::chrono::milliseconds cover_response_budget;
  // Limits the silence between pieces of a request body, not the time of the whole upload.
  std::chrono::milliseconds body_stall;
};
// 60 and 150 leave room between them for a handler that takes 100 ms, which one route refuses and
// the other serves.
constexpr TestTimes kTimes{.response_budget = 150ms, .cover_response_budget = 60ms,
                           .body_stall = 150ms};
const std::string kTimeoutBody = "the source took too long to respond" + std::string(MESSAGE_SUFFIX);
const std::string kStalledText = "request body stalled" + std::string(MESSAGE_SUFFIX);

// A cancelled wait throws here, so a handler stopped in this call unwinds at once and none of its
// later lines run. Handlers that must act after a cancellation wait on their own timer with
// as_tuple instead.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// What a handler saw, written on the server's threads and read by the test.
struct Probe {
  // The flags are atomic because the test reads them while the server's threads may still write;
  // the string needs the mutex for the same reason.
  std::atomic<bool> cancelled{false};
  std::atomic<bool> child_finished{false};
  std::mutex mutex;
  std::string seen;
  void note(std::string text) {
    std::lock_guard lock(mutex);
    seen = std::move(text);
  }
  // Returns a copy made under the lock, so the caller never holds a reference to text that a
  // handler may replace.
  std::string read() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// A client that writes a request in pieces and reads one whole reply
// (by its length or its chunked end) without waiting for the connection to close.
class RawClient {
 public:
  // Only blocking socket calls are used, so the io_context is never run and the client needs no
  // thread of its own.
  explicit RawClient(unsigned short port) : socket_(io_) {
    socket_.connect(http::tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }
  void write(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // Also stops when the server closes the connection or the read fails, and then returns what has
  // arrived so far. Anything read past the end of the reply stays in the same string, so a second
  // request should be written only after the first reply was read.
  std::string read_reply() {
    std::string reply;
    char buf[4096];
    boost::system::error_code ec;
    while (!complete(reply)) {
      const auto n = socket_.read_some(asio::buffer(buf), ec);
      reply.append(buf, n);
      if (ec) break;
    }
    return reply;
  }

 private:
  // Works on everything received so far, from the start, on each call. A head without its closing
  // blank line is never complete.
  static bool complete(const std::string& reply) {
    const auto end = reply.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const auto head = reply.substr(0, end);
    // Lower-casing keeps the length, so a position found in the copy is also right for the
    // original head.
    std::string lower = head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const auto at = lower.find("content-length: "); at != std::string::npos) {
      // 16 is the length of "content-length: ", and the 4 skips the blank line's "\r\n\r\n". With
      // the head ending at 100 and a declared length of 4, the reply is complete from 108 bytes
      // on.
      return reply.size() - end - 4 >= std::stoull(head.substr(at + 16));
    }
    // Without a length the reply is taken to be chunked, and the zero-size chunk marks its end.
    return reply.ends_with("0\r\n\r\n");
  }
  // Declared before the socket, which is built on it and has to be destroyed first.
  asio::io_context io_;
  http::tcp::socket socket_;
};

// The engine's order of layers: inert replies, deadline, admission, handler.
http::Handler stack(std::vector<std::pair<std::string, http::Handler>> routes,
                    std::shared_ptr<AdmissionState> admission = make_admission_state({}),
                    TestTimes times = kTimes) {
  http::Router router;
  for (auto& [path, handler] : routes) {
    // The budget travels with the route as an option. The deadline layer itself is given nothing
    // but the stall time, so one layer can serve routes with different budgets.
    const auto budget = path.starts_with("/!cover!") ? times.cover_response_budget : times.response_budget;
    router.route(path, http::Methods::any_method(std::move(handler)),
                 route_options({.deadline = budget}));
  }
  // A layer added later wraps those added before it, so these calls run from the inside out. With
  // the deadline outside admission, cancelling the handler also unwinds the admission layer, which
  // then gives its permit back.
  router.layer(admission_layer(std::move(admission)));
  router.layer(deadline_layer({.body_stall = times.body_stall}));
  router.layer(inert_replies_layer);
  return *std::move(router).into_handler();
}

std::string get(const TestServer& server, const std::string& target) {
  return server.exchange("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}

// Captures the engine's warnings for the life of the object.
class LogCapture {
 public:
  // The sink keeps a reference to out_, so the destructor puts a null sink in its place before
  // out_ goes away.
  LogCapture() {
    platform::log::install(*platform::log::Filter::parse("velto=warn"),
                           std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
  }
  ~LogCapture() {
    platform::log::install(*platform::log::Filter::parse("off"),
                           std::make_shared<spdlog::sinks::null_sink_mt>());
  }
  std::string text() {
    // Flushes first, so that lines already logged are in the stream when it is read.
    platform::log::flush();
    return out_.str();
  }

 private:
  std::ostringstream out_;
};

TEST(ResponseBudget, ProductionFigures) {
  // The other tests run on scaled-down times, so these checks are what notices a change to the
  // real defaults.
  EXPECT_EQ(RoutePolicy{}.deadline, 25s);
  EXPECT_EQ(kCoverResponseBudget, 15s);
  EXPECT_EQ(DeadlineTimes{}.body_stall, 60s);
}

TEST(ResponseDeadline, LateHandlerIsCancelledAndTheClientGets504) {
  // Declared before the server and therefore destroyed after it, so the sink is still there for
  // whatever the server logs while it shuts down.
  LogCapture log;
  auto probe = std::make_shared<Probe>();
  auto late = [probe](http::Request req) -> asio::awaitable<http::Response> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 60s);
    // as_tuple turns the cancellation into an error code instead of an exception, so the handler
    // goes on past its wait and can record what it saw. Its 200 reply is then thrown away in
    // favour of the 504.
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // Still inside its own frame after the cancellation: under ASan any use
    // of freed state here would show.
    probe->note(std::string(req.target()));
    probe->cancelled = ec == asio::error::operation_aborted;
    co_return http::Response::text(http::Status::ok, "too late");
  };
  TestServer server(stack({{"/stream/*path", late}}));
  auto reply = get(server, "/stream/slow");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 504 Gateway Timeout");
  EXPECT_EQ(body_of(reply), kTimeoutBody);
  EXPECT_TRUE(has_header(reply, "content-type: text/plain; charset=utf-8"));
  const auto no_store = reply.find("cache-control: no-store");
  const auto error_class = reply.find("x-error-class: network-timeout");
  // A missing header gives npos, the largest possible position, so both must be found before their
  // order means anything.
  ASSERT_NE(no_store, std::string::npos);
  ASSERT_NE(error_class, std::string::npos);
  EXPECT_LT(no_store, error_class);
  // The handler had ended before the reply was written.
  EXPECT_TRUE(probe->cancelled);
  EXPECT_EQ(probe->read(), "/stream/slow");
  const auto lines = log.text();
  EXPECT_NE(lines.find("velto::deadline"), std::string::npos) << lines;
  EXPECT_NE(lines.find(std::string(kDeadlineExceeded)), std::string::npos) << lines;
  // 150 is the response budget in milliseconds, which shows that the route's own figure is logged.
  EXPECT_NE(lines.find("budget_ms=150"), std::string::npos) << lines;
}

TEST(ResponseDeadline, EachRouteRunsOnItsOwnBudget) {
  LogCapture log;
  auto slowish = [](http::Request) -> asio::awaitable<http::Response> {
    co_await sleep_for(100ms);  // between the cover budget and the other one
    co_return http::Response::text(http::Status::ok, "made it");
  };
  // Both routes share one handler, so the budget alone explains the difference: 100 ms is past 60
  // but within 150.
  TestServer server(stack({{"/!cover!/*key", slowish}, {"/stream/*path", slowish}}));
  EXPECT_EQ(status_line(get(server, "/!cover!/k")), "HTTP/1.1 504 Gateway Timeout");
  EXPECT_NE(log.text().find("budget_ms=60"), std::string::npos);
  EXPECT_EQ(body_of(get(server, "/stream/k")), "made it");
}

TEST(ResponseDeadline, BodyAfterATimelyHeadTakesAsLongAsItNeeds) {
  // Gives the digits 0 to 5, one every 60 ms. That is 360 ms in all, more than twice the response
  // budget, although the head was ready at once.
  class SlowChunks final : public http::BodySource {
   public:
    asio::awaitable<platform::Result<std::optional<std::string>, http::BodyErrc>> next() override {
      // An empty optional marks the end of the body, as opposed to an error.
      if (sent_ == 6) co_return std::optional<std::string>{};
      co_await sleep_for(60ms);
      co_return std::optional<std::string>{std::to_string(sent_++)};
    }

   private:
    int sent_ = 0;
  };
  auto streaming = [](http::Request) -> asio::awaitable<http::Response> {
    auto res = http::Response::empty(http::Status::ok);
    res.body = http::StreamBody{std::make_shared<SlowChunks>(), std::nullopt};
    co_return res;
  };
  TestServer server(stack({{"/stream/*path", streaming}}));
  auto reply = get(server, "/stream/long");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  // The last digit directly followed by the closing chunk proves that the stream was not cut off
  // on the way.
  EXPECT_NE(body_of(reply).find("1\r\n5\r\n0\r\n\r\n"), std::string::npos) << reply;
}

TEST(ResponseDeadline, PermitIsGivenBackWhenTheDeadlineFires) {
  // With a limit of one, a permit kept by the timed-out handler would get the next request
  // refused.
  auto admission = make_admission_state({.max_in_flight = {1, 1}});
  auto hang = [](http::Request) -> asio::awaitable<http::Response> {
    co_await sleep_for(60s);
    co_return http::Response::text(http::Status::ok, "never");
  };
  // The literal path wins over the wildcard, so the hanging handler gets its own request and any
  // other path the quick one.
  TestServer server(stack({{"/stream/hang", hang}, {"/stream/*path", [](http::Request) -> asio::awaitable<http::Response> {
                             co_return http::Response::text(http::Status::ok, "next");
                           }}},
                          admission));
  EXPECT_EQ(status_line(get(server, "/stream/hang")), "HTTP/1.1 504 Gateway Timeout");
  // The bucket belongs to the client's address, here the loopback one. The count is read right
  // after the reply, so the permit has to be back by the time the client has its 504.
  EXPECT_EQ(admission->bucket(boost::asio::ip::make_address("127.0.0.1"))->in_flight[0], 0u);
  EXPECT_EQ(body_of(get(server, "/stream/fast")), "next");
  // Hanging once more after a normal reply shows that this reply gave its permit back as well: a
  // refusal here would not be a 504.
  EXPECT_EQ(status_line(get(server, "/stream/hang")), "HTTP/1.1 504 Gateway Timeout");
}

// The handler is stopped on the connection's own coroutine: after the 504,
// that coroutine reads and answers the next request on the same connection.
TEST(ResponseDeadline, AConnectionGoesOnAfterA504) {
  auto hang = [](http::Request) -> asio::awaitable<http::Response> {
    co_await sleep_for(60s);
    co_return http::Response::text(http::Status::ok, "never");
  };
  auto fast = [](http::Request) -> asio::awaitable<http::Response> {
    // A real wait, however short, makes this handler suspend. A cancellation left over from the
    // first request would stop it here, while a handler that never waits might not notice.
    co_await sleep_for(1ms);
    co_return http::Response::text(http::Status::ok, "next");
  };
  TestServer server(stack({{"/stream/hang", hang}, {"/stream/*path", fast}}));
  RawClient client(server.port());
  // Without a Connection: close header HTTP/1.1 keeps the connection open, which the second
  // request relies on.
  client.write("GET /stream/hang HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(status_line(client.read_reply()), "HTTP/1.1 504 Gateway Timeout");
  client.write("GET /stream/fast HTTP/1.1\r\nHost: x\r\n\r\n");
  auto reply = client.read_reply();
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(reply), "next");
}

TEST(ResponseDeadline, TasksTheHandlerSpawnedRunOn) {
  auto probe = std::make_shared<Probe>();
  auto spawner = [probe](http::Request) -> asio::awaitable<http::Response> {
    auto executor = co_await asio::this_coro::executor;
    // A detached task is not part of the handler's own chain of awaits, so cancelling the handler
    // does not reach it. co_spawn is given the lambda itself rather than a coroutine already
    // started from it, so the closure and its probe live as long as the task.
    asio::co_spawn(
        executor,
        [probe]() -> asio::awaitable<void> {
          // Twice the 150 ms budget, so the task finishes well after its handler was stopped.
          co_await sleep_for(300ms);
          probe->child_finished = true;
        },
        asio::detached);
    co_await sleep_for(60s);
    co_return http::Response::text(http::Status::ok, "never");
  };
  TestServer server(stack({{"/stream/*path", spawner}}));
  EXPECT_EQ(status_line(get(server, "/stream/x")), "HTTP/1.1 504 Gateway Timeout");
  // Polls for up to 500 times 10 ms, or 5 s, but leaves as soon as the flag is set; a slow machine
  // gets time without slowing the usual run.
  for (int i = 0; i < 500 && !probe->child_finished; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(probe->child_finished);
}

// Answers with what the body read gave: the bytes, or the error's kind and text.
asio::awaitable<http::Response> echo_body(http::Request req) {
  // Reads at most 1 MiB (1 << 20 bytes), far above what these tests send. A failed read still
  // gives a 200, so the test can see the error's kind and text in the body.
  auto body = co_await http::read_all(*req.body, 1 << 20);
  if (body) co_return http::Response::text(http::Status::ok, "body:" + *body);
  const auto kind = body.error().kind == http::BodyErrc::stalled ? "stalled" : "other";
  co_return http::Response::text(http::Status::ok, std::string(kind) + "|" + body.error().message);
}

// Answers as the proxy route does when the body cannot be read.
asio::awaitable<http::Response> read_or_refuse(http::Request req) {
  // Any read error gives the same 400, so a 408 seen by the client cannot have come from this
  // handler.
  auto body = co_await http::read_all(*req.body, 1 << 20);
  if (!body) co_return http::Response::no_store_text(http::Status::bad_request, "request body could not be read");
  co_return http::Response::text(http::Status::ok, "body:" + *body);
}

// A body that stops after 3 of its 10 bytes meets whichever limit comes
// first. With the server's idle limit above the stall guard, as the engine's
// server is set up, that is the guard's 400; when the server's limit comes
// first, its 408 still passes through the route's layers like any reply.
TEST(StallGuard, AStalledBodyMeetsTheFirstLimitAndItsReplyPassesTheLayers) {
  // The rows put the server's idle limit at 900 ms and 100 ms, on either side of this 300 ms. The
  // assertion below ties the first order to the production constants.
  constexpr auto stall = 300ms;
  static_assert(kServerBodyIdle > kBodyStall);
  struct Case {
    const char* name;
    std::chrono::milliseconds server_idle;
    std::string status;
    std::string body;
  } cases[] = {
      {"the server's limit above the guard", stall * 3, "HTTP/1.1 400 Bad Request", "request body could not be read"},
      {"the server's limit below the guard", stall / 3, "HTTP/1.1 408 Request Timeout", "Request Timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Budgets of 5 s keep the response deadline out of the way, so one of the two body limits has
    // to end the request.
    TestServer server(stack({{"/!!/*key", read_or_refuse}}, make_admission_state({}),
                            {.response_budget = 5s, .cover_response_budget = 5s, .body_stall = stall}),
                      http::ServerLimits{.body_idle_timeout = c.server_idle});
    RawClient client(server.port());
    client.write("POST /!!/k HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
    const auto reply = client.read_reply();
    EXPECT_EQ(status_line(reply), c.status);
    EXPECT_EQ(body_of(reply), c.body);
    EXPECT_TRUE(has_header(reply, "x-content-type-options: nosniff")) << reply;
  }
}

TEST(StallGuard, TricklingBodyLongerThanTheBudgetIsServed) {
  // A stall time far above the gaps, so a slow machine cannot turn a gap into a stall.
  TestServer server(stack({{"/stream/*path", echo_body}}, make_admission_state({}),
                          {.response_budget = 150ms, .cover_response_budget = 150ms, .body_stall = 5s}));
  RawClient client(server.port());
  client.write("POST /stream/up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  // Eight pieces 50 ms apart: more than the response budget in all, each well
  // inside the stall time.
  std::string sent;
  for (int i = 0; i < 8; ++i) {
    // Eight gaps of 50 ms make 400 ms of upload against a 150 ms budget. The reply can be a 200
    // only if the budget's clock stands still while the body is being read.
    std::this_thread::sleep_for(50ms);
    client.write("1\r\n" + std::to_string(i) + "\r\n");
    sent += std::to_string(i);
  }
  client.write("0\r\nx-checksum: abc\r\n\r\n");
  const auto reply = client.read_reply();
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  // The trailer never reaches the handler.
  EXPECT_EQ(body_of(reply), "body:" + sent);
}

TEST(StallGuard, StalledBodyFailsTheReadAndThenTheBudgetRuns) {
  auto probe = std::make_shared<Probe>();
  auto read_then_hang = [probe](http::Request req) -> asio::awaitable<http::Response> {
    auto body = co_await http::read_all(*req.body, 1 << 20);
    probe->note(body ? "read" : body.error().message);
    // The failed read ends the guard's hold on the budget, so the clock starts here: about 150 ms
    // of stall and then 150 ms of budget lead to the 504.
    co_await sleep_for(60s);
    co_return http::Response::text(http::Status::ok, "never");
  };
  TestServer server(stack({{"/stream/echo", echo_body}, {"/stream/*path", read_then_hang}}));
  {
    RawClient client(server.port());
    client.write("POST /stream/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
    const auto reply = client.read_reply();
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
    EXPECT_EQ(body_of(reply), "stalled|" + kStalledText);
  }
  {
    RawClient client(server.port());
    client.write("POST /stream/hang HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
    const auto reply = client.read_reply();
    EXPECT_EQ(status_line(reply), "HTTP/1.1 504 Gateway Timeout");
    // The handler had its stall error before the deadline stopped it, so the two limits worked one
    // after the other.
    EXPECT_EQ(probe->read(), kStalledText);
  }
}

TEST(StallGuard, BudgetStartsOnlyWhenTheHandlerLetsGoOfTheBody) {
  // Holds the unread body far longer than the budget, then answers.
  auto holder = [](http::Request) -> asio::awaitable<http::Response> {
    // The unnamed request parameter lives in the coroutine's frame until the handler ends, so the
    // body is held through this wait although nothing reads it. 400 ms is far past the 150 ms
    // budget, yet the reply is served.
    co_await sleep_for(400ms);
    co_return http::Response::text(http::Status::ok, "held");
  };
  // Holds it as long, drops it, then never answers.
  auto dropper = [](http::Request req) -> asio::awaitable<http::Response> {
    co_await sleep_for(400ms);
    // Dropping the body starts the budget even though it was never read, so the 504 is due about
    // 550 ms after the start: 400 held and 150 of budget.
    req.body.reset();
    co_await sleep_for(60s);
    co_return http::Response::text(http::Status::ok, "never");
  };
  TestServer server(stack({{"/stream/hold", holder}, {"/stream/drop", dropper}}));
  for (const auto& [target, status] :
       std::vector<std::pair<std::string, std::string>>{{"/stream/hold", "HTTP/1.1 200 OK"},
                                                        {"/stream/drop", "HTTP/1.1 504 Gateway Timeout"}}) {
    RawClient client(server.port());
    client.write("POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_EQ(status_line(client.read_reply()), status) << target;
  }
}

TEST(StallGuard, OnlyRequestsWithABodyAreWrapped) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool wrapped;
  };
  // The headers decide, not the source: every row has the same empty one, and a declared length of
  // 0 counts as no body.
  const std::vector<Case> cases = {
      {{}, false},
      {{{"content-length", "0"}}, false},
      {{{"content-length", "5"}}, true},
      {{{"transfer-encoding", "chunked"}}, true},
  };
  for (const auto& c : cases) {
    http::Request req;
    for (const auto& [name, value] : c.headers) req.head.insert(name, value);
    req.body = http::empty_source();
    const auto* before = req.body.get();
    auto done = guard_request_body(req, 1s);
    // The returned signal and the replaced source go together. A request without a body gets a
    // null signal, which means there is nothing to wait for before the budget starts.
    EXPECT_EQ(done != nullptr, c.wrapped);
    EXPECT_EQ(req.body.get() != before, c.wrapped);
  }
}

// Runs one coroutine to its end on a private context.
template <typename T>
T run(asio::awaitable<T> work) {
  // The loop returns once no work is left, timers included, so get() does not block afterwards. An
  // exception from the coroutine comes out of get() in the caller.
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return result.get();
}

// Fails on the first read, so a test can see whether the guard passes on an error that is not its
// own.
class FailingSource final : public http::BodySource {
 public:
  asio::awaitable<platform::Result<std::optional<std::string>, http::BodyErrc>> next() override {
    co_return platform::fail(http::BodyErrc::io, "connection reset");
  }
};

TEST(StallGuard, SignalsTheEndAFailureAndBeingDropped) {
  {
    auto done = std::make_shared<BodyDone>();
    StallGuardBody guard(done, http::chunks_source({"ab", "c"}), 10s);
    // The closure is a temporary, but it lasts until the full expression ends, and run() has
    // finished the coroutine by then. Reading to the end, not merely getting the last piece, is
    // what fires the signal.
    EXPECT_EQ(run([&]() -> asio::awaitable<std::string> {
                auto all = co_await http::read_all(guard, 100);
                co_return all.value_or("error");
              }()),
              "abc");
    EXPECT_TRUE(done->fired());
  }
  {
    auto done = std::make_shared<BodyDone>();
    StallGuardBody guard(done, std::make_shared<FailingSource>(), 10s);
    auto result = run(guard.next());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, http::BodyErrc::io);
    EXPECT_NE(result.error().message.find("connection reset"), std::string::npos);
    // The guard is still alive here, so the failure fired the signal and not the destructor.
    EXPECT_TRUE(done->fired());
  }
  {
    auto done = std::make_shared<BodyDone>();
    auto guard = std::make_shared<StallGuardBody>(done, http::chunks_source({"x"}), 10s);
    EXPECT_TRUE(run(guard->next()).has_value());
    // The only piece has been delivered, but the source has not yet reported its end, so the body
    // still counts as in use. Destroying the guard then fires the signal in place of the end.
    EXPECT_FALSE(done->fired());
    guard.reset();
    EXPECT_TRUE(done->fired());
  }
}

// The caller's own cancellation (its task ending) reaches the handler through
// the deadline, whether the request has a body or not.
TEST(ResponseDeadline, ACancelledCallerCancelsTheHandler) {
  for (const bool with_body : {false, true}) {
    SCOPED_TRACE(with_body ? "with a body" : "without a body");
    auto probe = std::make_shared<Probe>();
    http::Handler waits = [probe](http::Request) -> asio::awaitable<http::Response> {
      asio::steady_timer timer(co_await asio::this_coro::executor, 60s);
      auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      probe->cancelled = ec == asio::error::operation_aborted;
      co_return http::Response::text(http::Status::ok, "late");
    };
    http::Handler handler = deadline_layer({})(waits);
    http::Request req;
    req.head.target("/stream/x");
    // The header alone makes the request count as having a body, so the second pass takes the
    // guarded path even though the source is empty.
    if (with_body) req.head.insert("content-length", "5");
    req.body = http::empty_source();
    const auto start = std::chrono::steady_clock::now();
    run([&]() -> asio::awaitable<void> {
      using namespace asio::experimental::awaitable_operators;
      // The operator cancels the slower side once one has finished and waits for it to end before
      // it returns. The 20 ms sleep wins, so the probe is already set when run() comes back.
      co_await (handler(std::move(req)) || sleep_for(20ms));
    }());
    EXPECT_TRUE(probe->cancelled);
    // run() returns only when no timer is pending, so a handler still waiting out its 60 s would
    // break this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

}  // namespace
}  // namespace velto
