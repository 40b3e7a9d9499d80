// The subtitle reply: what is read of the fetched body and how, and the WebVTT
// reply made of the converted text for the client's range.
#include "velto/src/surface/track_reply.hpp"

#include "platform/runtime/runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace velto::surface {
namespace {

namespace asio = boost::asio;
namespace http = platform::http;
using namespace std::chrono_literals;
using K = StreamErrorKind;

// A body that fails after its first chunk, or never ends.
class BrokenSource final : public http::BodySource {
 public:
  explicit BrokenSource(bool hang) : hang_(hang) {}
  asio::awaitable<platform::Result<std::optional<std::string>, http::BodyErrc>> next() override {
    if (!sent_) {
      sent_ = true;
      co_return std::string("WEBVTT\n");
    }
    if (hang_) {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return platform::fail(http::BodyErrc::io, "connection reset");
  }

 private:
  bool hang_;
  bool sent_ = false;
};

std::expected<std::string, K> read(http::Body body, std::size_t limit = 16) {
  platform::runtime::Runtime runtime{1};
  return runtime.block_on(read_whole_body(std::move(body), limit, 20ms));
}

TEST(TrackBody, OnlyAnOversizeBodyIsTooLarge) {
  EXPECT_EQ(read(std::string(16, 'a')), std::string(16, 'a'));
  EXPECT_EQ(read(std::string(17, 'a')), std::unexpected(K::TooLarge));
  EXPECT_EQ(read(http::StreamBody{http::chunks_source({"0123456789", "abcdef"}), {}}), "0123456789abcdef");
  EXPECT_EQ(read(http::StreamBody{http::chunks_source({"0123456789", "abcdefg"}), {}}), std::unexpected(K::TooLarge));
  EXPECT_EQ(read(http::StreamBody{http::chunks_source({}), 17}), std::unexpected(K::TooLarge));
  // A reset connection is an upstream failure, not a size.
  EXPECT_EQ(read(http::StreamBody{std::make_shared<BrokenSource>(false), {}}), std::unexpected(K::Upstream));
  // So is a body that stops coming.
  EXPECT_EQ(read(http::StreamBody{std::make_shared<BrokenSource>(true), {}}), std::unexpected(K::Upstream));
}

http::Response fetched_reply() {
  auto reply = http::Response::empty(http::Status::ok);
  using Field = std::pair<std::string_view, std::string_view>;
  for (auto [name, value] : std::initializer_list<Field>{{"content-type", "application/x-subrip"}, {"content-length", "999"},
                             {"content-encoding", "gzip"}, {"etag", "\"e1\""}, {"last-modified", "Mon, 01 Jan 2024"},
                             {"content-range", "bytes 0-998/999"}, {"transfer-encoding", "chunked"},
                             {"connection", "keep-alive"}, {"keep-alive", "timeout=5"}, {"trailer", "x-sum"},
                             {"upgrade", "h2c"}, {"x-cache", "MISS"}}) {
    reply.set(name, value);
  }
  return reply;
}

using Headers = std::vector<std::pair<http::Field, std::string>>;

http::Request client(const Headers& headers) {
  http::Request request;
  request.head.method(http::Verb::get);
  for (const auto& [field, value] : headers) request.head.set(field, value);
  request.body = http::empty_source();
  return request;
}

const std::string kVtt = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\n";

TEST(TrackReply, KeepsOnlyWhatDescribesTheConvertedText) {
  const auto reply = subtitle_reply(fetched_reply(), kVtt, client({}));
  EXPECT_EQ(reply.status(), http::Status::ok);
  EXPECT_EQ(reply.header("content-type"), "text/vtt; charset=utf-8");
  EXPECT_EQ(reply.header("accept-ranges"), "bytes");
  EXPECT_EQ(reply.header("x-cache"), "MISS");
  for (const char* gone : {"content-length", "content-encoding", "etag", "last-modified", "content-range",
                           "transfer-encoding", "connection", "keep-alive", "trailer", "upgrade"}) {
    EXPECT_FALSE(reply.header(gone)) << gone;
  }
  EXPECT_EQ(std::get<std::string>(reply.body), kVtt);
}

TEST(TrackReply, RangesOfTheConvertedText) {
  const std::string total = std::to_string(kVtt.size());
  struct Case {
    Headers headers;
    http::Status status;
    std::optional<std::string> content_range;
    std::string body;
  };
  const Case cases[] = {
      {{{http::Field::range, "bytes=0-9"}}, http::Status::partial_content, "bytes 0-9/" + total, kVtt.substr(0, 10)},
      {{{http::Field::range, "bytes=-4"}}, http::Status::partial_content,
       "bytes " + std::to_string(kVtt.size() - 4) + "-" + std::to_string(kVtt.size() - 1) + "/" + total,
       kVtt.substr(kVtt.size() - 4)},
      {{{http::Field::range, "bytes=0-9"}, {http::Field::if_range, "\"e1\""}}, http::Status::ok, {}, kVtt},
      {{{http::Field::range, "bytes=0-9\x7f"}}, http::Status::ok, {}, kVtt},
      {{{http::Field::range, "bytes=5-2"}}, http::Status::range_not_satisfiable, "bytes */" + total, ""},
      {{{http::Field::range, "bytes=" + total + "-"}}, http::Status::range_not_satisfiable, "bytes */" + total, ""},
  };
  for (const auto& c : cases) {
    const auto reply = subtitle_reply(fetched_reply(), kVtt, client(c.headers));
    EXPECT_EQ(reply.status(), c.status);
    EXPECT_EQ(reply.header("content-range"), c.content_range);
    EXPECT_EQ(std::get<std::string>(reply.body), c.body);
  }
}

}  // namespace
}  // namespace velto::surface
