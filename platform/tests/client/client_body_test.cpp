// Bodies: streaming with back-pressure, decoding, limits, broken bodies,
// time limits and cancellation.
#include "platform/tests/client/client_fixture.hpp"

#include "testing/content_coding.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace platform::client::test {
namespace {

using namespace asio::experimental::awaitable_operators;

using nalvo::testing::brotli;
using nalvo::testing::gzip;
using nalvo::testing::zstd;

// Builds in memory the body that a generated(size) reply is expected to carry. Each byte depends
// only on its offset, so a streaming test can check any piece by its position without holding the
// rest.
std::string pattern(std::uint64_t size) {
  std::string s(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) s[i] = nalvo::testing::pattern_byte(i);
  return s;
}

// The same encoded reply is fetched by two clients, one that decodes and one that does not. The
// first must hide the coding from its caller completely, and the second must pass the bytes and
// the fields through as they came.
TEST_F(ClientTest, EncodedBodiesAreDecodedAndTheirFieldsRemoved) {
  const std::string text = pattern(300'000) + "the end";
  struct Case {
    std::string coding;
    std::string encoded;
  };
  const std::vector<Case> cases = {{"gzip", gzip(text)}, {"br", brotli(text)}, {"zstd", zstd(text)}};
  auto decoding = make_client({.decode = true});
  auto raw = make_client({.decode = false});
  for (const auto& c : cases) {
    fake.route("GET", "/enc").reply(200, c.encoded).header("Content-Encoding", c.coding);
    auto got = fetch(decoding, get(fake.url(kApi, "/enc")));
    // The operands streamed into a gtest assertion are evaluated only when it fails, so error() is
    // not touched while the result holds a value.
    ASSERT_TRUE(got) << c.coding << ": " << got.error().message;
    EXPECT_TRUE(got->body == text) << c.coding;
    EXPECT_FALSE(got->headers.contains("content-encoding")) << c.coding;
    EXPECT_FALSE(got->headers.contains("content-length")) << c.coding;
    // The length on the wire counts encoded bytes. Once the body is decoded that number would
    // mislead, so neither the field nor an exact size is given.
    EXPECT_EQ(got->exact_size, std::nullopt) << c.coding;

    auto undecoded = fetch(raw, get(fake.url(kApi, "/enc")));
    ASSERT_TRUE(undecoded) << c.coding;
    EXPECT_TRUE(undecoded->body == c.encoded) << c.coding;
    EXPECT_EQ(undecoded->headers.get("content-encoding"), c.coding);
    EXPECT_EQ(undecoded->exact_size, c.encoded.size());
  }
  auto journal = fake.journal();
  // Three codings fetched by two clients give 6 entries in the order of the fetches: even ones
  // come from the decoding client, odd ones from the raw one. Entries 0 and 1 are therefore one of
  // each, and only the decoding client may advertise codings.
  ASSERT_EQ(journal.size(), 6u);
  EXPECT_TRUE(journal[0].header("accept-encoding").has_value());
  EXPECT_FALSE(journal[1].header("accept-encoding").has_value());
}

// A body of 50,331,648 bytes passes through a buffer of 131,072, so it can only arrive whole if
// the transfer pauses and resumes many times. The largest piece seen stands for what was held at
// once: at most 131,072 + 262,144 = 393,216 bytes.
TEST_F(ClientTest, ALargeBodyStreamsWithBoundedBuffering) {
  constexpr std::uint64_t kSize = 48 << 20;
  constexpr std::size_t kBuffer = 128 << 10;
  fake.route("GET", "/big").reply(200).generated(kSize);
  auto client = make_client({.body_buffer = kBuffer});
  // The lambda captures by reference and its closure is a temporary. That holds because run()
  // blocks until the coroutine has ended, which is before the full expression ends and the closure
  // dies.
  auto outcome = run([&]() -> asio::awaitable<Result<std::pair<std::uint64_t, std::size_t>>> {
    auto response = co_await client.send(get(fake.url(kApi, "/big")));
    if (!response) co_return std::unexpected(response.error());
    std::uint64_t offset = 0;
    std::size_t largest = 0;
    for (int i = 0;; ++i) {
      // A reader that falls behind now and then: curl must stop reading
      // instead of piling the body up in memory.
      if (i % 16 == 0) co_await sleep(20ms);
      auto piece = co_await response->body.next();
      if (!piece) co_return std::unexpected(piece.error());
      // A piece has two layers: an error in the outer one means the transfer failed, while an
      // empty optional inside a success marks the regular end of the body.
      if (!*piece) break;
      const std::string& bytes = **piece;
      EXPECT_FALSE(bytes.empty());
      largest = std::max(largest, bytes.size());
      // Samples every 4093rd byte to keep the check cheap. The count restarts with each piece, so
      // the first byte of each piece is compared, where a lost or repeated stretch before it can
      // show.
      for (std::size_t k = 0; k < bytes.size(); k += 4093) {
        if (bytes[k] != nalvo::testing::pattern_byte(offset + k)) {
          ADD_FAILURE() << "wrong byte at " << offset + k;
          // Stops at the first wrong byte, since one shifted piece would otherwise report a
          // failure for nearly every later sample.
          co_return std::pair{offset, largest};
        }
      }
      offset += bytes.size();
    }
    co_return std::pair{offset, largest};
  }());
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->first, kSize);
  // Never more than the buffer plus one receive from curl is held.
  EXPECT_LE(outcome->second, kBuffer + (256 << 10));
}

// The limit is inclusive: 1000 bytes pass a limit of 1000 and 1001 do not. Both framings are tried
// because an announced length can be judged from the head, while a chunked body shows its size
// only as it is read.
TEST_F(ClientTest, ReadAllKeepsToItsLimit) {
  auto client = make_client();
  struct Case {
    std::string name;
    std::uint64_t size;
    bool chunked;
    std::size_t limit;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"announced, exactly the limit", 1000, false, 1000, true},
      {"announced, one over", 1001, false, 1000, false},
      {"chunked, exactly the limit", 1000, true, 1000, true},
      {"chunked, one over", 1001, true, 1000, false},
      {"empty", 0, false, 0, true},
  };
  for (const auto& c : cases) {
    // Each round scripts the same path again, and the test relies on the newest script being the
    // one that answers.
    auto script = fake.route("GET", "/sized");
    // Sending by hundreds makes the size add up over several writes, so the limit has to be kept
    // on the running total and not on one piece.
    script.reply(200).generated(c.size).trickle(100, 0ms);
    if (c.chunked) script.chunked();
    // The empty case replaces the generated reply with a literal empty one. Its limit is 0, and 0
    // bytes still fit.
    if (c.size == 0) fake.route("GET", "/sized").reply(200, "");
    auto got = fetch(client, get(fake.url(kApi, "/sized")), c.limit);
    if (c.fits) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(got->body, pattern(c.size)) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().kind, ErrorKind::body_too_large) << c.name;
    }
  }
}

// In each case the head is sound and the body ends too early: 40,000 of 100,000 bytes, 5 of an
// announced 50, or chunks without the closing one. The caller must get an error of kind body, not
// a short body that looks complete.
TEST_F(ClientTest, BrokenBodiesAreBodyErrors) {
  auto client = make_client();
  struct Case {
    std::string name;
    std::function<void(nalvo::testing::ReplyScript&)> script;
  };
  const std::vector<Case> cases = {
      {"closed in mid-body", [](auto& s) { s.reply(200).generated(100'000).close_after(40'000); }},
      {"shorter than announced", [](auto& s) { s.reply(200, "short").content_length(50); }},
      {"chunked, closed in mid-body", [](auto& s) { s.reply(200).generated(100'000).chunked().close_after(30'000); }},
  };
  for (const auto& c : cases) {
    auto script = fake.route("GET", "/broken");
    c.script(script);
    auto got = fetch(client, get(fake.url(kApi, "/broken")));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, ErrorKind::body) << c.name << ": " << got.error().message;
  }
}

// One limit is set per case, and each must end its own kind of stuck exchange with the same error
// kind, timeout. The delay of an hour makes sure that no case can pass by simply waiting for the
// reply.
TEST_F(ClientTest, TimeLimitsEndStuckExchanges) {
  nalvo::testing::SilentListener silent;
  // The name resolves like the others, but its port belongs to a listener that never takes part in
  // the TLS handshake.
  network.route_to_port("silent.fake-movy.net", silent.port());
  struct Case {
    std::string name;
    Options options;
    std::string url;
    // Run just before the fetch of its own case. It is empty for the connect case, which never
    // gets as far as a route on the fake.
    std::function<void()> script;
  };
  const std::vector<Case> cases = {
      {"connect: the handshake never completes", {.connect_timeout = 300ms},
       "https://silent.fake-movy.net/x", [] {}},
      {"read: no head", {.read_timeout = 300ms}, fake.url(kApi, "/slow-head"),
       [&] { fake.route("GET", "/slow-head").reply(200, "late").delay(std::chrono::hours(1)); }},
      {"read: the body stalls", {.read_timeout = 300ms}, fake.url(kApi, "/stall"),
       [&] { fake.route("GET", "/stall").reply(200).generated(100'000).stall_after(10'000); }},
      {"total: a trickle that never stalls", {.total_timeout = 500ms}, fake.url(kApi, "/trickle"),
       [&] { fake.route("GET", "/trickle").reply(200).generated(100'000).trickle(10, 20ms); }},
  };
  for (const auto& c : cases) {
    c.script();
    auto client = make_client(c.options);
    auto got = fetch(client, get(c.url));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, ErrorKind::timeout) << c.name << ": " << got.error().message;
  }
}

// The wait limit bounds each piece, not the body: a trickle that takes
// longer than the limit in all is read whole, and a body that stops is late.
TEST_F(ClientTest, AWaitLimitEndsABodyWhosePiecesStopComing) {
  // 200 bytes sent by tens, 20 ms apart, take about 400 ms. That is longer than the 300 ms allowed
  // below for one piece, so a limit wrongly applied to the whole body would fail here.
  fake.route("GET", "/trickle").reply(200).generated(200).trickle(10, 20ms);
  fake.route("GET", "/stuck").reply(200).generated(100'000).stall_after(5'000);
  fake.route("GET", "/after").reply(200, "still works");
  auto client = make_client();
  run([&]() -> asio::awaitable<void> {
    auto trickle = co_await client.send(get(fake.url(kApi, "/trickle")));
    EXPECT_TRUE(trickle);
    // ASSERT macros contain a plain return, which a coroutine may not use. Inside coroutines these
    // tests therefore pair an EXPECT with a co_return of their own.
    if (!trickle) co_return;
    std::uint64_t got = 0;
    for (;;) {
      auto piece = co_await trickle->body.next_within(300ms);
      EXPECT_TRUE(piece) << (piece ? "" : piece.error().message);
      if (!piece || !*piece) break;
      got += (*piece)->size();
    }
    EXPECT_EQ(got, 200u);

    auto stuck = co_await client.send(get(fake.url(kApi, "/stuck")));
    EXPECT_TRUE(stuck);
    if (!stuck) co_return;
    const auto start = std::chrono::steady_clock::now();
    // Stays empty if the body ends in the regular way, so the comparison with late_piece below
    // fails in that case too.
    std::optional<ErrorKind> ended;
    got = 0;
    while (!ended) {
      auto piece = co_await stuck->body.next_within(200ms);
      if (!piece) {
        ended = piece.error().kind;
      } else if (!*piece) {
        break;
      } else {
        got += (*piece)->size();
      }
    }
    EXPECT_EQ(ended, ErrorKind::late_piece);
    // What arrived before the stall is still delivered in full; only the wait that follows it runs
    // out.
    EXPECT_EQ(got, 5'000u);
    // A wide margin over the 200 ms wait, so a busy machine does not fail the test while a missing
    // limit still does.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The body stays over, and the client carries on.
    auto again = co_await stuck->body.next();
    EXPECT_FALSE(again);
    auto after = co_await client.send(get(fake.url(kApi, "/after")));
    EXPECT_TRUE(after);
    if (!after) co_return;
    auto body = co_await after->body.read_all(100);
    EXPECT_EQ(body.value_or(""), "still works");
  }());
}

// Cancels a transfer at its two waiting points, first between pieces of a body and then before the
// head. After both, an ordinary request on the same client must still work.
TEST_F(ClientTest, CancellingTheReaderEndsTheTransfer) {
  fake.route("GET", "/stuck-body").reply(200).generated(1'000'000).stall_after(5'000);
  fake.route("GET", "/stuck-head").reply(200).delay(std::chrono::hours(1));
  fake.route("GET", "/after").reply(200, "still works");
  auto client = make_client();
  run([&]() -> asio::awaitable<void> {
    // Cancelled while waiting for a piece of the body.
    auto response = co_await client.send(get(fake.url(kApi, "/stuck-body")));
    EXPECT_TRUE(response);
    if (!response) co_return;
    std::uint64_t got = 0;
    // Takes all 5,000 bytes sent before the stall. If any were left, next() below would have a
    // piece at hand and win the race, and nothing would be cancelled.
    while (got < 5'000) {
      auto piece = co_await response->body.next();
      EXPECT_TRUE(piece && *piece);
      if (!piece || !*piece) co_return;
      got += (*piece)->size();
    }
    // The || operator waits for the first side to finish and cancels the other. Index 1 means that
    // the sleep finished first and the read was cancelled.
    auto raced = co_await (response->body.next() || sleep(100ms));
    EXPECT_EQ(raced.index(), 1u);
    auto after = co_await response->body.next();
    EXPECT_FALSE(after);
    if (!after) {
      // The cancellation sticks to the body: a later read reports it again instead of waiting for
      // more bytes.
      EXPECT_EQ(after.error().kind, ErrorKind::cancelled);
    }

    // Cancelled while waiting for the head.
    auto head = co_await (client.send(get(fake.url(kApi, "/stuck-head"))) || sleep(100ms));
    // The sleep won, so send() was cancelled before there was any response object to drop.
    EXPECT_EQ(head.index(), 1u);

    // The multi handle carries on with other transfers.
    auto next = co_await client.send(get(fake.url(kApi, "/after")));
    EXPECT_TRUE(next);
    if (!next) co_return;
    auto body = co_await next->body.read_all(100);
    EXPECT_EQ(body.value_or(""), "still works");
  }());
}

// The big body is far larger than the 65,536-byte buffer, so its transfer is held back for want of
// a reader. It must neither block a request made beside it nor leave anything behind when it is
// dropped.
TEST_F(ClientTest, DroppingAnUnreadBodyLetsOtherRequestsRun) {
  fake.route("GET", "/big").reply(200).generated(32 << 20);
  fake.route("GET", "/small").reply(200, "small");
  auto client = make_client({.body_buffer = 64 << 10});
  // Three rounds share one client, so a transfer that outlived its dropped response would still be
  // there in the next round.
  for (int i = 0; i < 3; ++i) {
    run([&]() -> asio::awaitable<void> {
      auto big = co_await client.send(get(fake.url(kApi, "/big")));
      EXPECT_TRUE(big);
      // The big response is still alive and unread here; it is destroyed only when this coroutine
      // ends.
      auto small = co_await client.send(get(fake.url(kCdn, "/small")));
      EXPECT_TRUE(small);
      if (!small) co_return;
      auto body = co_await small->body.read_all(100);
      EXPECT_EQ(body.value_or(""), "small");
    }());
  }
}

// Runs 24 transfers at once, each on its own strand over the two runtime threads, and checks that
// no body is mixed with another.
TEST_F(ClientTest, ManyConcurrentRequestsShareOneClient) {
  constexpr int kRequests = 24;
  for (int i = 0; i < kRequests; ++i) {
    // Each body has its own length, 20,000 + i bytes, so an answer handed to the wrong request
    // shows up as a size mismatch.
    fake.route("GET", "/n/" + std::to_string(i)).reply(200).generated(20'000 + i).trickle(4096, 1ms);
  }
  // The buffer of 8,192 bytes is smaller than each of the bodies, so every transfer depends on its
  // own reader to go on.
  auto client = make_client({.body_buffer = 8 << 10});
  std::vector<std::future<Result<std::string>>> results;
  for (int i = 0; i < kRequests; ++i) {
    // co_spawn is given the lambda itself, not a called one, so it keeps the closure alive for as
    // long as the coroutine runs. The index is captured by value because the loop moves on, and
    // fake needs an init-capture because it is a member, not a local.
    results.push_back(asio::co_spawn(
        asio::make_strand(runtime.io()),
        [&client, &fake = fake, i]() -> asio::awaitable<Result<std::string>> {
          auto response = co_await client.send(get(fake.url(i % 2 ? kApi : kCdn, "/n/" + std::to_string(i))));
          if (!response) co_return std::unexpected(response.error());
          co_return co_await response->body.read_all(1 << 20);
        },
        asio::use_future));
  }
  // All requests were started before the first get(), so waiting for them in order does not make
  // them run one by one.
  for (int i = 0; i < kRequests; ++i) {
    auto body = results[i].get();
    ASSERT_TRUE(body) << i << ": " << body.error().message;
    EXPECT_TRUE(*body == pattern(20'000 + i)) << i;
  }
}

}  // namespace
}  // namespace platform::client::test

namespace platform::client::test {
namespace {

// Adds a second fake that agrees to HTTP/2 as well as HTTP/1.1. The base class is built first, so
// its network is ready when this constructor asks it to serve another name.
class Http2Test : public ClientTest {
 protected:
  Http2Test() : h2(network.serve({"h2.fake-movy.net"}, {.alpn = {"h2", "http/1.1"}})) {}
  nalvo::testing::FakeService& h2;
};

// Covers a GET and a POST over HTTP/2, then turns the option off against the same server to show
// that the version follows what the client offers.
TEST_F(Http2Test, Http2IsUsedWhenTheServerOffersIt) {
  h2.route("GET", "/x").reply(200, "over h2").header("X-Thing", "yes");
  h2.route("POST", "/echo").handle([](const nalvo::testing::Recorded& r) {
    return nalvo::testing::Reply{.status = 201, .body = r.body};
  });
  auto client = make_client({.user_agent = "nalvo-test/2"});
  auto got = fetch(client, get(h2.url("h2.fake-movy.net", "/x")));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->version, HttpVersion::http2);
  EXPECT_EQ(got->body, "over h2");
  EXPECT_EQ(got->headers.get("x-thing"), "yes");
  // "over h2" is 7 bytes long: the exact size is known over HTTP/2 as well.
  EXPECT_EQ(got->exact_size, 7u);
  auto posted = fetch(client, Request{"POST", h2.url("h2.fake-movy.net", "/echo"), {}, "payload"});
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(posted->body, "payload");
  // Read before the HTTP/1.1 client sends its request, so just the two HTTP/2 exchanges are
  // counted.
  auto journal = h2.journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].header("user-agent"), "nalvo-test/2");
  EXPECT_EQ(journal[0].host, "h2.fake-movy.net");

  auto http1 = make_client({.http2 = false});
  auto old = fetch(http1, get(h2.url("h2.fake-movy.net", "/x")));
  ASSERT_TRUE(old) << old.error().message;
  EXPECT_EQ(old->version, HttpVersion::http1_1);
}

// On one shared connection, a stream that is paused must not use up what the others need. The
// small request is answered while the big body waits, and the big one must then resume and arrive
// whole.
TEST_F(Http2Test, StreamsOnOneConnectionPauseWithoutStallingEachOther) {
  constexpr std::uint64_t kSize = 8 << 20;
  h2.route("GET", "/big").reply(200).generated(kSize);
  h2.route("GET", "/small").reply(200, "small");
  auto client = make_client({.body_buffer = 64 << 10});
  run([&]() -> asio::awaitable<void> {
    // A big body its reader leaves unread (paused), and meanwhile a second
    // request on the same connection.
    auto big = co_await client.send(get(h2.url("h2.fake-movy.net", "/big")));
    EXPECT_TRUE(big);
    if (!big) co_return;
    // Gives the big body time to fill its 65,536-byte buffer, so that it is really paused when the
    // second request goes out.
    co_await sleep(100ms);
    auto small = co_await client.send(get(h2.url("h2.fake-movy.net", "/small")));
    EXPECT_TRUE(small);
    // A failed small request does not end the coroutine, so the big body is still read and
    // checked.
    if (small) {
      auto body = co_await small->body.read_all(100);
      EXPECT_EQ(body.value_or(""), "small");
    }
    std::uint64_t offset = 0;
    for (;;) {
      auto piece = co_await big->body.next();
      EXPECT_TRUE(piece);
      if (!piece || !*piece) break;
      for (std::size_t k = 0; k < (*piece)->size(); k += 1021) {
        if ((**piece)[k] != nalvo::testing::pattern_byte(offset + k)) {
          ADD_FAILURE() << "wrong byte at " << offset + k;
          co_return;
        }
      }
      offset += (*piece)->size();
    }
    EXPECT_EQ(offset, kSize);
  }());
  // Without this the test could pass on two connections, where neither stream could hold up the
  // other.
  EXPECT_EQ(h2.connections(), 1u);
}

}  // namespace
}  // namespace platform::client::test
