// The server against clients that frame requests wrongly, stall, stop reading
// or open too many connections. Every bad request is tried on a connection of
// its own and pipelined after a good one: the good reply arrives whole, the bad
// request gets its status, and nothing after it is served as a request.
#include "platform/http/server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/http/router.hpp"
#include "raw_client.hpp"
#include "test_server.hpp"

namespace platform::http {
namespace {

using testing::TestServer;
using testing::raw::Connection;
using testing::raw::Reply;

constexpr std::size_t kBigReply = 32 * 1024 * 1024;

const std::string kGood = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kAfter = "GET /after HTTP/1.1\r\nHost: x\r\n\r\n";

std::string chunked_post(const std::string& extra_head, const std::string& body) {
  return "POST /echo HTTP/1.1\r\nHost: x\r\n" + extra_head + "\r\n" + body;
}

// The size line of a 5-byte chunk, `length` bytes long with its extension.
std::string chunk_line(std::size_t length) { return "5;" + std::string(length - 2, 'e'); }

// A last chunk and trailer section of `length` bytes in all, blank line included.
std::string trailer_section(std::size_t length) {
  const std::string frame = "0\r\nX-T: \r\n\r\n";
  return "0\r\nX-T: " + std::string(length - frame.size(), 't') + "\r\n\r\n";
}

std::string te_post(const std::string& codings) {
  return chunked_post("Transfer-Encoding: " + codings + "\r\n", "5\r\nhello\r\n0\r\n\r\n");
}

// A sparse file of `size` zero bytes, removed with the object.
class TempFile {
 public:
  explicit TempFile(std::size_t size) {
    char name[] = "/tmp/nalvo-http-XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
    EXPECT_EQ(::ftruncate(fd_, static_cast<off_t>(size)), 0);
  }
  ~TempFile() {
    ::close(fd_);
    std::remove(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

Handler app(const TempFile& big_file) {
  Router r;
  r.route("/hello", Methods::get([](Request) -> asio::awaitable<Response> {
            co_return Response::text(Status::ok, "hello");
          }));
  r.route("/echo", Methods::post([](Request req) -> asio::awaitable<Response> {
            auto body = co_await read_all(*req.body, 1 << 20);
            // Deliberately not a 4xx: the server answers for the connection's faults.
            if (!body) co_return Response::text(Status::internal_server_error, body.error().message);
            co_return Response::text(Status::ok, *body);
          }));
  r.route("/big-bytes", Methods::get([](Request) -> asio::awaitable<Response> {
            co_return Response::text(Status::ok, std::string(kBigReply, 'b'));
          }));
  r.route("/big-stream", Methods::get([](Request) -> asio::awaitable<Response> {
            std::vector<std::string> chunks(kBigReply / (64 * 1024), std::string(64 * 1024, 's'));
            auto res = Response::empty(Status::ok);
            res.body = StreamBody{chunks_source(std::move(chunks)), std::nullopt};
            co_return res;
          }));
  r.route("/big-file", Methods::get([path = big_file.path()](Request) -> asio::awaitable<Response> {
            auto res = Response::empty(Status::ok);
            res.body = FileBody{std::make_shared<FileHandle>(::open(path.c_str(), O_RDONLY)), 0,
                                kBigReply};
            co_return res;
          }));
  r.fallback([](Request req) -> asio::awaitable<Response> {
    co_return Response::text(Status::not_found, "served " + std::string(req.path()));
  });
  return *std::move(r).into_handler();
}

class ServerLimitsTest : public ::testing::Test {
 protected:
  explicit ServerLimitsTest(ServerLimits limits = {}) : big_file_(kBigReply), server_(app(big_file_), limits) {}

  // Sends `bytes` on a fresh connection and returns every reply until the
  // server closes it.
  std::vector<Reply> replies_to(const std::string& bytes) {
    Connection connection(server_.port());
    connection.send(bytes);
    return testing::raw::parse_replies(connection.read_to_end());
  }

  // The bad request alone, then after a good one with a good one behind it.
  void expect_refused(const std::string& bad, int status) {
    const auto alone = replies_to(bad);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].status, status);
    EXPECT_EQ(alone[0].headers[bh::field::connection], "close");

    const auto pipelined = replies_to(kGood + bad + kAfter);
    ASSERT_EQ(pipelined.size(), 2u) << "nothing after the bad request is served";
    EXPECT_EQ(pipelined[0].status, 200);
    EXPECT_EQ(pipelined[0].body, "hello");
    EXPECT_EQ(pipelined[1].status, status);
  }

  TempFile big_file_;
  TestServer server_;
};

struct BadRequest {
  const char* name;
  std::string bytes;
  int status;
};

TEST_F(ServerLimitsTest, BadFramingIsRefusedAndEndsTheConnection) {
  const std::string long_extension = "5;a=" + std::string(8 * 1024, 'e');
  const std::vector<BadRequest> cases = {
      // A chunk-size line that never ends, or ends too late.
      {"chunk line without end", chunked_post("Transfer-Encoding: chunked\r\n", long_extension), 400},
      {"chunk line too long", chunked_post("Transfer-Encoding: chunked\r\n", long_extension + "\r\nhello\r\n0\r\n\r\n"), 400},
      {"chunk line one byte over", chunked_post("Transfer-Encoding: chunked\r\n", chunk_line(4 * 1024 + 1) + "\r\nhello\r\n0\r\n\r\n"), 400},
      {"second chunk line too long",
       chunked_post("Transfer-Encoding: chunked\r\n", "2\r\nhe\r\n" + long_extension), 400},
      // A trailer section that never ends, or ends past the head limit.
      {"trailer line without end",
       chunked_post("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\nX-T: " + std::string(70 * 1024, 't')), 400},
      {"trailer section too large",
       chunked_post("Transfer-Encoding: chunked\r\n",
                    "5\r\nhello\r\n0\r\n" + [] {
                      std::string fields;
                      for (int i = 0; i < 1200; ++i) fields += "X-Trailer-" + std::to_string(i) + ": " + std::string(50, 'v') + "\r\n";
                      return fields + "\r\n";
                    }()),
       400},
      {"trailer section one byte over",
       chunked_post("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n" + trailer_section(64 * 1024 + 1)), 400},
      {"chunk size not hex", chunked_post("Transfer-Encoding: chunked\r\n", "zz\r\nhello\r\n0\r\n\r\n"), 400},
      // Final codings other than chunked leave the body's length unknown; the
      // request behind would be read from the body.
      {"gzip", te_post("gzip") + kAfter, 400},
      {"identity", te_post("identity") + kAfter, 400},
      {"xchunked", te_post("xchunked") + kAfter, 400},
      {"chunked then gzip", te_post("chunked, gzip") + kAfter, 400},
      {"chunked twice", te_post("chunked, chunked") + kAfter, 400},
      {"chunked twice without space", te_post("chunked,chunked") + kAfter, 400},
      {"only commas", te_post(" , ") + kAfter, 400},
      // Framed soundly, but the body would reach the handler still encoded.
      {"gzip under chunked", te_post("gzip, chunked"), 501},
      {"gzip and chunked in two fields",
       chunked_post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), 501},
      // Two Host fields, whatever their values.
      {"two equal hosts", "GET /hello HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n", 400},
      {"two different hosts", "GET /hello HTTP/1.1\r\nHost: x\r\nhost: y\r\n\r\n", 400},
      {"empty second host", "GET /hello HTTP/1.1\r\nHost: x\r\nHost:\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(c.bytes, c.status);
  }
}

TEST_F(ServerLimitsTest, FramingWithinTheBoundsIsServed) {
  // A chunk-size line and a trailer section of exactly their bounds, codings
  // in any letter case.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"longest chunk line", chunked_post("Transfer-Encoding: chunked\r\n", chunk_line(4 * 1024) + "\r\nhello\r\n0\r\n\r\n")},
      {"longest second chunk line", chunked_post("Transfer-Encoding: chunked\r\n", "2\r\nhe\r\n" + chunk_line(4 * 1024).replace(0, 1, "3") + "\r\nllo\r\n0\r\n\r\n")},
      {"largest trailer", chunked_post("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n" + trailer_section(64 * 1024))},
      {"upper case", te_post("CHUNKED")},
      {"empty elements", te_post(" , chunked ,")},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    Connection connection(server_.port());
    connection.send(kGood + request + kAfter);
    const auto replies = connection.read_replies(3);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[1].status, 200);
    EXPECT_EQ(replies[1].body, "hello");
    EXPECT_EQ(replies[2].body, "served /after");
  }
}

TEST_F(ServerLimitsTest, AnEndlessChunkLineOrTrailerIsCutOff) {
  // Without a bound the server would read on for as long as the client sends.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"chunk line", chunked_post("Transfer-Encoding: chunked\r\n", "5;a=")},
      {"trailer", chunked_post("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\nX-T: ")},
  };
  const std::string flood(64 * 1024, 'f');
  for (const auto& [name, head] : cases) {
    SCOPED_TRACE(name);
    Connection connection(server_.port());
    connection.send(kGood + head);
    std::thread sender([&] {
      while (connection.send(flood)) {
      }
    });
    const auto replies = testing::raw::parse_replies(connection.read_to_end());
    sender.join();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].body, "hello");
    EXPECT_EQ(replies[1].status, 400);
  }
}

TEST_F(ServerLimitsTest, AChunkedBodyOnHttp10IsServedThenTheConnectionCloses) {
  const std::string request =
      "POST /echo HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n"
      "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  const auto replies = replies_to(request + kAfter);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, 200);
  EXPECT_EQ(replies[0].body, "abc");
  EXPECT_EQ(replies[0].headers[bh::field::connection], "close");

  // Without a transfer coding, HTTP/1.0 keep-alive goes on as before.
  const auto kept = replies_to(
      "GET /hello HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"
      "GET /after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].body, "served /after");
}

TEST_F(ServerLimitsTest, ABodyEndedEarlyIsRefused) {
  for (const auto& prefix : {std::string(), kGood}) {
    Connection connection(server_.port());
    connection.send(prefix + "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
    connection.finish_sending();
    const auto replies = testing::raw::parse_replies(connection.read_to_end());
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back().status, 400);
    EXPECT_EQ(replies.size(), prefix.empty() ? 1u : 2u);
  }
}

// ---- stalls -----------------------------------------------------------------

class StallTest : public ServerLimitsTest {
 protected:
  StallTest()
      : ServerLimitsTest(ServerLimits{.body_idle_timeout = std::chrono::milliseconds(50),
                                      .send_idle_timeout = std::chrono::milliseconds(50)}) {}
};

class IdleTest : public ServerLimitsTest {
 protected:
  IdleTest() : ServerLimitsTest(ServerLimits{.idle_timeout = std::chrono::milliseconds(100)}) {}
};

// A client that never finishes a head is let go without a reply, whether it
// sent nothing, half a head, or stopped between two requests on a kept-alive
// connection; the requests it did send are answered first.
TEST_F(IdleTest, AHeadThatNeverCompletesClosesTheConnectionSilently) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"nothing sent", ""},
      {"half a head", "GET /hello HTTP/1.1\r\nHo"},
      {"idle after a request", kGood},
      {"half a head after two requests", kGood + kGood + "GET /hel"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const auto replies = replies_to(bytes);
    const auto answered = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n') / 3);
    ASSERT_EQ(replies.size(), answered);
    for (const auto& reply : replies) EXPECT_EQ(reply.body, "hello");
  }
}

TEST_F(StallTest, ABodyThatStopsOnAReadingRouteAnswers408AndCloses) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789"},
      {"no body byte at all", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n"},
      {"inside a chunk", chunked_post("Transfer-Encoding: chunked\r\n", "5\r\nhel")},
      {"inside a chunk line", chunked_post("Transfer-Encoding: chunked\r\n", "5;a=")},
      {"before the trailer ends", chunked_post("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n")},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    // The client keeps its side open: only the server's deadline ends this.
    const auto alone = replies_to(request);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].status, 408);
    EXPECT_EQ(alone[0].headers[bh::field::connection], "close");

    const auto pipelined = replies_to(kGood + request);
    ASSERT_EQ(pipelined.size(), 2u);
    EXPECT_EQ(pipelined[0].body, "hello");
    EXPECT_EQ(pipelined[1].status, 408);
  }
}

TEST_F(StallTest, ABodyThatStopsOnARouteThatIgnoresItClosesAfterTheReply) {
  // The reply went out before the body was due, so the stall can only close.
  const auto replies = replies_to(kGood + "GET /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].status, 200);
  EXPECT_EQ(replies[1].body, "hello");
}

TEST_F(StallTest, AClientThatStopsReadingIsReset) {
  // One route per kind of body: bytes in memory, a stream of chunks, a file.
  for (const char* target : {"/big-bytes", "/big-stream", "/big-file"}) {
    SCOPED_TRACE(target);
    Connection connection(server_.port(), 4 * 1024);
    connection.send(kGood + "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n" + kAfter);
    ASSERT_TRUE(connection.waits_for_hangup(60'000));
    const auto received = connection.read_to_end();
    EXPECT_LT(received.size(), kBigReply);
    const auto replies = testing::raw::parse_replies(received);
    ASSERT_EQ(replies.size(), 1u);  // the good one; the big one cut short
    EXPECT_EQ(replies[0].body, "hello");
  }
}

TEST_F(StallTest, AnIdleConnectionBetweenRequestsStaysOpen) {
  // The body deadline starts with a body: a kept connection waits the idle
  // timeout for the next request, as before.
  Connection connection(server_.port());
  connection.send(kGood);
  ASSERT_EQ(connection.read_replies(1).size(), 1u);
  EXPECT_FALSE(connection.hears_within(300));
  connection.send("GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto replies = connection.read_replies(2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].body, "served /after");
}

// ---- the connection cap -------------------------------------------------------

class ConnectionCapTest : public ServerLimitsTest {
 protected:
  static constexpr std::size_t kCap = 4;
  ConnectionCapTest()
      : ServerLimitsTest(ServerLimits{.max_connections = kCap,
                                      .accept_pause = std::chrono::milliseconds(10)}) {}

  // A kept-alive connection that the server has taken and answered.
  std::unique_ptr<Connection> open_connection() {
    auto connection = std::make_unique<Connection>(server_.port());
    connection->send(kGood);
    EXPECT_EQ(connection->read_replies(1).size(), 1u);
    return connection;
  }
};

TEST_F(ConnectionCapTest, AtTheCapNewClientsWaitUntilAConnectionCloses) {
  std::vector<std::unique_ptr<Connection>> held;
  for (std::size_t i = 0; i < kCap; ++i) held.push_back(open_connection());

  Connection waiting(server_.port());  // queued by the kernel, not taken
  waiting.send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_FALSE(waiting.hears_within(200));

  held.front()->close();
  const auto replies = testing::raw::parse_replies(waiting.read_to_end());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].body, "hello");
}

TEST_F(ConnectionCapTest, TheServerAnswersAgainOnceAFloodEnds) {
  std::vector<std::unique_ptr<Connection>> flood;
  for (int i = 0; i < 64; ++i) flood.push_back(std::make_unique<Connection>(server_.port()));
  for (auto& connection : flood) connection->close();

  const auto replies = replies_to("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].body, "hello");
}

TEST(ConnectionCap, HalfTheOpenFileLimit) {
  const std::vector<std::pair<std::uint64_t, std::size_t>> cases = {
      {1024, 512}, {20000, 10000}, {1048576, 524288}, {1, 0}};
  for (const auto& [limit, cap] : cases) EXPECT_EQ(connection_cap(limit), cap) << limit;
}

}  // namespace
}  // namespace platform::http
