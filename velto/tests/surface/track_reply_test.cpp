// The subtitle reply: what is read of the fetched body and how, the WebVTT
// reply made of the converted text for the client's range, and the addresses
// the track route never fetches.
#include "velto/src/surface/track_reply.hpp"

#include "platform/runtime/runtime.hpp"
#include "velto/src/sources/subtitle_tracks.hpp"
#include "velto/tests/surface/stream_fixture.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// A source whose tracks are at `addresses`, in order.
ResolvedSource source_with_tracks(const std::vector<std::string>& addresses) {
  ResolvedSource source;
  source.provider = StreamProvider::FramexAnime;
  source.url = std::string(surface_test::kOrigin) + "/ep/master.m3u8";
  source.candidate_key = "stub";
  for (const auto& address : addresses) {
    source.tracks.push_back(SubtitleTrack{.src = address, .label = "", .language = "en", .kind = "subtitles"});
  }
  return stamp_source_generation(std::move(source),
                                 std::make_shared<const std::string>(surface_test::master_of({"v0"})));
}

// A provider's track list is read as it comes: addresses the reader accepts
// (https, a host, no credentials) may still name this machine or a private
// network. Their only way out is the fetch of the track route, and that goes
// through the upstream request step, which judges every address by the
// outbound target policy: each is refused as invalid and nothing is sent.
TEST(TrackRoute, TracksAtLocalOrPrivateAddressesAreNeverFetched) {
  surface_test::StreamFixture f;
  // A real listener on loopback, where the hostile addresses point.
  nalvo::testing::FakeService& local = f.net.network.serve({"subs.fake-media.net"});
  local.route("GET", "/t.vtt").reply(200, kVtt);
  f.origin.route("GET", "/ep/en.vtt").reply(200, kVtt);
  const std::string port = std::to_string(local.port());
  const std::vector<std::string> hostile = {
      "https://127.0.0.1:" + port + "/t.vtt",
      "https://127.1:" + port + "/t.vtt",
      "https://0x7f.1:" + port + "/t.vtt",
      "https://2130706433:" + port + "/t.vtt",
      "https://%31%32%37.0.0.1:" + port + "/t.vtt",
      "https://[::1]:" + port + "/t.vtt",
      "https://[::ffff:127.0.0.1]:" + port + "/t.vtt",
      "https://localhost:" + port + "/t.vtt",
      "https://subs.localhost:" + port + "/t.vtt",
      "https://10.0.0.7/t.vtt",
      "https://192.168.1.1/t.vtt",
      "https://169.254.169.254/latest/meta-data/",
      "https://[fe80::1]/t.vtt",
      "https://metadata.internal/t.vtt",
      "https://subs.fake-media.net:22/t.vtt",
      "https://127.0.0.1:" + port + "/" + std::string(20'000, 'a') + ".vtt",
  };
  // What the reader makes of each: kept, in its normalised form.
  std::vector<std::string> addresses;
  for (const auto& address : hostile) {
    const auto read = parse_subtitle_tracks(nlohmann::json{{"tracks", {{{"file", address}}}}});
    ASSERT_EQ(read.size(), 1u) << address;
    addresses.push_back(read[0].src);
  }
  addresses.push_back(std::string(surface_test::kOrigin) + "/ep/en.vtt");
  f.only_framex_anime({source_with_tracks(addresses)});

  for (std::size_t k = 0; k < hostile.size(); ++k) {
    const auto reply = f.get(fmt::format("/stream/anikoto/track?{}&track={}", surface_test::kQuery, k));
    EXPECT_EQ(surface_test::status_of(reply), "422") << hostile[k];
  }
  // The one public track is fetched and converted: the route itself works.
  const auto good = f.get(fmt::format("/stream/anikoto/track?{}&track={}", surface_test::kQuery, hostile.size()));
  EXPECT_EQ(surface_test::status_of(good), "200") << good;
  EXPECT_EQ(surface_test::body_of(good), kVtt);
  EXPECT_TRUE(local.journal().empty());
  EXPECT_EQ(local.connections(), 0u);
}

// An ASS track whose events all have empty text (a sign track whose signs
// are drawings) is a track with nothing to show: a WebVTT file of no cue, not
// a failure of the episode; a file of no subtitle format is still refused.
TEST(TrackRoute, AnAssTrackOfEmptyEventsIsAnEmptyWebvttFile) {
  surface_test::StreamFixture f;
  f.origin.route("GET", "/ep/signs.ass")
      .reply(200,
             "[Script Info]\r\nScriptType: v4.00+\r\n\r\n[Events]\r\n"
             "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"
             "Dialogue: 0,0:00:01.00,0:00:04.00,Sign,,0,0,0,,{\\an8\\p1}m 0 0 l 100 0 100 100 0 100{\\p0}\r\n"
             "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,\r\n")
      .header("content-type", "text/x-ssa");
  f.origin.route("GET", "/ep/page.html").reply(200, "<html><body>Not here</body></html>");
  const std::string origin(surface_test::kOrigin);
  f.only_framex_anime({source_with_tracks({origin + "/ep/signs.ass", origin + "/ep/page.html"})});

  const auto empty = f.get(fmt::format("/stream/anikoto/track?{}&track=0", surface_test::kQuery));
  EXPECT_EQ(surface_test::status_of(empty), "200") << empty;
  EXPECT_EQ(surface_test::body_of(empty), "WEBVTT\n\n");
  const auto refused = f.get(fmt::format("/stream/anikoto/track?{}&track=1", surface_test::kQuery));
  EXPECT_EQ(surface_test::status_of(refused), "502") << refused;
}

}  // namespace
}  // namespace velto::surface
