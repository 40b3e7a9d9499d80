#include "velto/src/segments/serve_segment.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>

#include "testing/content_coding.hpp"
#include "velto/src/segments/segment_download.hpp"
#include "velto/tests/segments/delivery_fixture.hpp"

namespace {

using namespace delivery_test;
using namespace boost::asio::experimental::awaitable_operators;
using velto::segments::FillOutcome;

TEST(RemainingFreshness, CountsWholeSecondsLeft) {
  using velto::segments::CacheAge;
  using velto::segments::remaining_freshness;
  struct Case {
    std::optional<std::uint64_t> lifetime;
    std::optional<CacheAge> age;
    std::uint64_t remaining;
  } cases[] = {
      {600, CacheAge{10, 400'000'000}, 589},
      {600, CacheAge{10, 0}, 590},
      {600, CacheAge{0, 0}, 600},
      {10, CacheAge{10, 0}, 0},
      {10, CacheAge{10, 1}, 0},
      {10, CacheAge{11, 0}, 0},
      {std::nullopt, CacheAge{}, 0},
      {600, std::nullopt, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(remaining_freshness(c.lifetime, c.age), c.remaining);
  EXPECT_EQ(velto::segments::miss_cache_control(589), "public, max-age=589, must-revalidate, no-transform");
  EXPECT_EQ(velto::segments::miss_cache_control(std::nullopt), "no-store");
}

TEST(ServeSegment, MissThenHitThenDiskAfterARestart) {
  Fixture f;
  const std::string body = ts_body(200'000);
  f.origin.route("GET", "/a/seg0.ts").reply(200, body).header("cache-control", "max-age=600");

  auto miss = f.serve(url("/a/seg0.ts"));
  ASSERT_TRUE(miss.reply);
  EXPECT_EQ(miss.header("X-Cache"), "MISS");
  EXPECT_EQ(miss.header("content-type"), "video/mp2t");
  EXPECT_EQ(miss.header("content-length"), "200000");
  EXPECT_EQ(miss.header("accept-ranges"), "bytes");
  const auto control = miss.header("cache-control");
  EXPECT_TRUE(control == "public, max-age=600, must-revalidate, no-transform" ||
              control == "public, max-age=599, must-revalidate, no-transform")
      << control;
  EXPECT_FALSE(miss.body.error);
  EXPECT_EQ(miss.body.bytes, body);
  ASSERT_TRUE(f.settled(url("/a/seg0.ts")));

  auto hit = f.serve(url("/a/seg0.ts"));
  EXPECT_EQ(hit.header("X-Cache"), "HIT");
  EXPECT_EQ(hit.body.bytes, body);
  EXPECT_EQ(f.origin.count("GET", "/a/seg0.ts"), 1u);

  f.restart();
  auto disk = f.serve(url("/a/seg0.ts"));
  EXPECT_EQ(disk.header("X-Cache"), "DISK");
  EXPECT_EQ(disk.body.bytes, body);
  EXPECT_EQ(f.origin.count("GET", "/a/seg0.ts"), 1u);
  EXPECT_EQ(f.stats().segment_disk_hits.load(), 1u);
  // The entry file is the only file left: no temporary file stays behind.
  EXPECT_EQ(f.files().size(), 1u);
}

// Distinct segments, each stored as it is fetched, keep the cache folder
// within the disk budget at every write; the most recent stay.
TEST(ServeSegment, StoredSegmentsKeepTheFolderWithinTheDiskBudget) {
  auto tuning = small_tuning();
  tuning.disk_cache_bytes = 1 << 20;
  Fixture f(tuning);
  const std::string body = ts_body(200'000);
  auto folder_bytes = [&] {
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(f.folder.path())) total += entry.file_size();
    return total;
  };
  for (int i = 0; i < 20; ++i) {
    const std::string path = "/b/seg" + std::to_string(i) + ".ts";
    f.origin.route("GET", path).reply(200, body).header("cache-control", "max-age=600");
    auto served = f.serve(url(path));
    ASSERT_EQ(served.body.bytes, body) << path;
    ASSERT_TRUE(f.settled(url(path)));
    ASSERT_LE(folder_bytes(), tuning.disk_cache_bytes) << "after " << path;
  }
  EXPECT_GE(f.files().size(), 4u);
  f.restart(tuning);
  EXPECT_EQ(f.serve(url("/b/seg19.ts")).header("X-Cache"), "DISK");
  EXPECT_EQ(f.serve(url("/b/seg0.ts")).header("X-Cache"), "MISS");
}

TEST(ServeSegment, ADisguisingBlockIsCutFromTheStoredBody) {
  Fixture f;
  const std::string media = ts_body(748);
  f.origin.route("GET", "/a/p.ts").reply(200, std::string(252, 'z') + media).header("cache-control", "max-age=60");
  auto miss = f.serve(url("/a/p.ts"));
  EXPECT_EQ(miss.header("content-length"), "748");
  EXPECT_EQ(miss.body.bytes, media);
  ASSERT_TRUE(f.settled(url("/a/p.ts")));
  // The same address as a raw resource (a subtitle track, say) keeps every byte.
  auto raw = f.serve(url("/a/p.ts"), request(), false);
  EXPECT_EQ(raw.header("X-Cache"), "MISS");
  EXPECT_EQ(raw.body.bytes.size(), 1000u);
}

TEST(ServeSegment, AnAnswerThatMayNotBeStoredReachesTheClientWhole) {
  Fixture f;
  const std::string body = ts_body(50'000);
  f.origin.route("GET", "/a/n.ts").reply(200, body).header("cache-control", "no-store");
  auto first = f.serve(url("/a/n.ts"));
  EXPECT_EQ(first.header("X-Cache"), "MISS");
  EXPECT_EQ(first.header("cache-control"), "no-store");
  EXPECT_EQ(first.body.bytes, body);
  ASSERT_TRUE(f.settled(url("/a/n.ts")));
  EXPECT_FALSE(f.in_memory(url("/a/n.ts")));
  EXPECT_TRUE(f.files().empty());
  auto second = f.serve(url("/a/n.ts"));
  EXPECT_EQ(second.header("X-Cache"), "MISS");
  EXPECT_EQ(f.origin.count("GET", "/a/n.ts"), 2u);
}

// Requests that wait for a fill which leaves nothing to read (here an answer
// that may not be stored) each fetch the segment themselves once it ends:
// the filler role passes to one waiter at a time, and no waiter gives it
// back to ask for it again, which left them passing it round for ever.
TEST(ServeSegment, WaitersOfAFillThatLeavesNothingFetchItThemselves) {
  Fixture f;
  const std::string body = ts_body(50'000);
  f.origin.route("GET", "/a/n.ts").reply(200, body).header("cache-control", "no-store").delay(200ms);
  auto context = f.engine->context();
  const std::string address = url("/a/n.ts");
  auto reader = [&]() -> asio::awaitable<Served> {
    auto r = request();
    co_return co_await take(
        co_await velto::serve_segment(context, address, velto::kMediaAccept, r, StreamProvider::Movy, true));
  };
  std::vector<std::future<Served>> readers;
  readers.push_back(asio::co_spawn(f.net.runtime.next_executor(), reader(), asio::use_future));
  ASSERT_TRUE(f.eventually([&] { return f.origin.count("GET", "/a/n.ts") == 1; }));
  for (int i = 0; i < 3; ++i) readers.push_back(asio::co_spawn(f.net.runtime.next_executor(), reader(), asio::use_future));
  for (auto& r : readers) {
    ASSERT_EQ(r.wait_for(10s), std::future_status::ready) << "a waiter never got the segment";
    Served s = r.get();
    EXPECT_EQ(s.body.bytes, body);
    EXPECT_EQ(s.header("cache-control"), "no-store");
  }
  EXPECT_EQ(f.origin.count("GET", "/a/n.ts"), 4u);
  EXPECT_EQ(f.stats().segment_coalesced.load(), 3u);
}

// Origins that misbehave. A body that breaks off after the head is out ends
// the client's reply with an error; nothing of it is ever stored.
TEST(ServeSegment, BrokenBodiesAreNeverStored) {
  struct Case {
    const char* name;
    std::function<void(nalvo::testing::ReplyScript&)> script;
  } cases[] = {
      {"stalls mid-body", [](auto& s) { s.stall_after(100'000); }},
      {"closes early", [](auto& s) { s.close_after(100'000); }},
      {"sends fewer bytes than its length", [](auto& s) { s.content_length(300'000).close_after(200'000); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto script = f.origin.route("GET", "/a/b.ts");
    script.reply(200, ts_body(200'000)).header("cache-control", "max-age=600");
    c.script(script);
    auto served = f.serve(url("/a/b.ts"));
    ASSERT_TRUE(served.reply);
    EXPECT_EQ(served.header("X-Cache"), "MISS");
    EXPECT_TRUE(served.body.error);
    ASSERT_TRUE(f.settled(url("/a/b.ts")));
    EXPECT_FALSE(f.in_memory(url("/a/b.ts")));
    // The fill lets go of the key before its frame, and the temporary file with it, is gone.
    EXPECT_TRUE(f.eventually([&] { return f.files().empty(); }));
    EXPECT_EQ(f.stats().failed_fills.load(), 1u);
    // The broken transfer is held against the key once: the next request
    // fails without going upstream, the one after it downloads again.
    f.origin.route("GET", "/a/b.ts").reply(200, ts_body(1000)).header("cache-control", "max-age=600");
    EXPECT_EQ(f.serve(url("/a/b.ts")).kind, StreamErrorKind::Upstream);
    EXPECT_EQ(f.origin.count("GET", "/a/b.ts"), 1u);
    auto again = f.serve(url("/a/b.ts"));
    EXPECT_EQ(again.header("X-Cache"), "MISS");
    EXPECT_EQ(again.body.bytes.size(), 1000u);
  }
}

// A player that gives up on a stalled segment retries at once. The fill it
// left is given up while it still waits for the origin's next bytes: no
// transfer failure is held against the key, nobody can join the dead fill,
// and the retry downloads afresh.
TEST(ServeSegment, AFillNobodyReadsIsGivenUpWhileTheOriginStalls) {
  struct Case {
    const char* name;
    bool announced;  // a length that fits memory: a live fill; none: the requester's channel
  } cases[] = {{"live readers", true}, {"the requester's channel", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Far longer than the wait for the fill to settle below.
    f.state().segments.timings.fill.chunk_wait = 30s;
    const std::string body = ts_body(200'000);
    auto script = f.origin.route("GET", "/a/stall.ts");
    script.reply(200, body).header("cache-control", "max-age=600").stall_after(100'000);
    if (!c.announced) script.chunked();
    script.then().reply(200, body).header("cache-control", "max-age=600");
    auto context = f.engine->context();
    const std::string address = url("/a/stall.ts");

    auto left = f.net.run([&]() -> asio::awaitable<std::pair<std::string, std::size_t>> {
      auto r = request();
      auto outcome = co_await velto::serve_segment(context, address, velto::kMediaAccept, r, StreamProvider::Movy, true);
      if (!outcome) co_return std::pair{std::string("no reply"), std::size_t{0}};
      auto* stream = std::get_if<http::StreamBody>(&outcome->body);
      if (!stream) co_return std::pair{std::string("not a streamed body"), std::size_t{0}};
      std::size_t got = 0;
      while (got < 100'000) {
        auto chunk = co_await stream->source->next();
        if (!chunk || !*chunk) break;
        got += (*chunk)->size();
      }
      co_return std::pair{std::string(outcome->header("X-Cache").value_or("<none>")), got};
      // The reply, and its body with it, goes here: the player left.
    }());
    EXPECT_EQ(left.first, "MISS");
    EXPECT_EQ(left.second, 100'000u);

    ASSERT_TRUE(f.settled(address)) << "the fill still waits for an origin nobody reads";
    auto retry = f.serve(address);
    EXPECT_EQ(retry.header("X-Cache"), "MISS");
    EXPECT_FALSE(retry.body.error);
    EXPECT_EQ(retry.body.bytes, body);
    EXPECT_EQ(f.origin.count("GET", "/a/stall.ts"), 2u);
    EXPECT_EQ(f.stats().failed_fills.load(), 0u);
    EXPECT_EQ(f.stats().partial_fills.load(), 0u);
  }
}

TEST(ServeSegment, AnOriginSendingMoreThanItsLengthIsReadToItsLength) {
  Fixture f;
  const std::string body = ts_body(10'000);
  f.origin.route("GET", "/a/m.ts")
      .reply(200, body + std::string(500, 'x'))
      .content_length(10'000)
      .header("cache-control", "max-age=600");
  auto served = f.serve(url("/a/m.ts"));
  EXPECT_EQ(served.body.bytes, body);
  ASSERT_TRUE(f.settled(url("/a/m.ts")));
  EXPECT_EQ(f.serve(url("/a/m.ts")).body.bytes, body);
}

TEST(ServeSegment, PartialAnswersArePassedOnAndNeverStored) {
  Fixture f;
  f.origin.route("GET", "/a/r.ts").reply(206, ts_body(1000)).header("content-range", "bytes 0-999/5000");
  auto first = f.serve(url("/a/r.ts"));
  EXPECT_EQ(first.status(), 206);
  EXPECT_EQ(first.header("X-Cache"), "<none>");
  EXPECT_EQ(first.header("content-range"), "bytes 0-999/5000");
  EXPECT_EQ(first.body.bytes.size(), 1000u);
  ASSERT_TRUE(f.settled(url("/a/r.ts")));
  EXPECT_TRUE(f.files().empty());
  auto second = f.serve(url("/a/r.ts"));
  EXPECT_EQ(second.status(), 206);
  EXPECT_EQ(f.origin.count("GET", "/a/r.ts"), 2u);
  EXPECT_EQ(f.stats().failed_fills.load(), 2u);
}

TEST(ServeSegment, AFailureAnswerIsPassedOnAndItsWaitersFail) {
  Fixture f;
  f.origin.route("GET", "/a/404.ts").reply(404, "no such segment").delay(200ms);
  auto context = f.engine->context();
  auto r1 = request(), r2 = request();
  auto [first, second] = f.net.run([&]() -> asio::awaitable<std::pair<Served, Served>> {
    auto one = [&](http::Request& r) -> asio::awaitable<Served> {
      co_return co_await take(
          co_await velto::serve_segment(context, url("/a/404.ts"), velto::kMediaAccept, r, StreamProvider::Movy, true));
    };
    auto both = co_await (one(r1) && one(r2));
    co_return std::pair{std::move(std::get<0>(both)), std::move(std::get<1>(both))};
  }());
  // One of the two went upstream and passes the answer on; the other waited for it.
  const Served& filler = first.reply ? first : second;
  const Served& waiter = first.reply ? second : first;
  EXPECT_EQ(filler.status(), 404);
  EXPECT_EQ(filler.header("X-Cache"), "<none>");
  EXPECT_EQ(filler.body.bytes, "no such segment");
  EXPECT_EQ(waiter.kind, StreamErrorKind::Upstream);
  EXPECT_EQ(f.origin.count("GET", "/a/404.ts"), 1u);
}

// The size limit holds before a body byte is read; a disguising block may
// come on top of it.
TEST(ServeSegment, AnAnnouncedLengthPastTheLimitIsRefusedUnread) {
  auto tuning = small_tuning();
  tuning.max_entry_bytes = 1000;
  struct Case {
    bool strip;
    std::uint64_t announced;
    bool refused;
  } cases[] = {{false, 1000, false}, {false, 1001, true}, {true, 1252, false}, {true, 1253, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    Fixture f(tuning);
    const std::size_t block = c.strip ? 252 : 0;
    f.origin.route("GET", "/a/big.ts")
        .reply(200, std::string(block, 'z') + ts_body(static_cast<std::size_t>(c.announced) - block))
        .header("cache-control", "max-age=600")
        .stall_after(c.refused ? 0 : c.announced);
    auto served = f.serve(url("/a/big.ts"), request(), c.strip);
    if (c.refused) {
      EXPECT_EQ(served.kind, StreamErrorKind::TooLarge);
    } else {
      EXPECT_EQ(served.header("X-Cache"), "MISS");
      EXPECT_EQ(served.body.bytes.size(), c.announced - block);
    }
  }
}

TEST(ServeSegment, ACompressedAnswerIsStoredDecodedWithoutItsCoding) {
  Fixture f;
  const std::string body = ts_body(30'000);
  f.origin.route("GET", "/a/z.ts")
      .reply(200, nalvo::testing::gzip(body))
      .header("content-encoding", "gzip")
      .header("cache-control", "max-age=600");
  auto miss = f.serve(url("/a/z.ts"));
  EXPECT_EQ(miss.header("X-Cache"), "MISS");
  EXPECT_EQ(miss.header("content-encoding"), "<none>");
  EXPECT_EQ(miss.header("content-length"), "<none>");
  EXPECT_EQ(miss.body.bytes, body);
  ASSERT_TRUE(f.settled(url("/a/z.ts")));
  auto hit = f.serve(url("/a/z.ts"));
  EXPECT_EQ(hit.header("X-Cache"), "HIT");
  EXPECT_EQ(hit.header("content-length"), "30000");
  EXPECT_EQ(hit.header("content-encoding"), "<none>");
  EXPECT_EQ(hit.body.bytes, body);
}

TEST(ServeSegment, ASegmentThatChangesUpstreamIsServedAsFirstStored) {
  Fixture f;
  f.origin.route("GET", "/a/c.ts")
      .reply(200, ts_body(4000, 'a'))
      .header("cache-control", "max-age=600")
      .then()
      .reply(200, ts_body(4000, 'b'))
      .header("cache-control", "max-age=600");
  EXPECT_EQ(f.serve(url("/a/c.ts")).body.bytes, ts_body(4000, 'a'));
  ASSERT_TRUE(f.settled(url("/a/c.ts")));
  auto second = f.serve(url("/a/c.ts"));
  EXPECT_EQ(second.header("X-Cache"), "HIT");
  EXPECT_EQ(second.body.bytes, ts_body(4000, 'a'));
  f.restart();
  auto third = f.serve(url("/a/c.ts"));
  EXPECT_EQ(third.header("X-Cache"), "DISK");
  EXPECT_EQ(third.body.bytes, ts_body(4000, 'a'));
}

TEST(ServeSegment, AnUnwritableCacheFolderStillServesAndKeepsTheMemoryCopy) {
  // Tests run as root, who may write anywhere: a folder under a plain file
  // is one no process can create files in.
  disk_test::TempFolder outer;
  disk_test::write_file(outer.path() / "file", "x");
  Fixture f;
  f.state().segments.disk.reset();
  f.state().segments.disk.emplace(
      velto::segments::DiskCache{(outer.path() / "file" / "stream").string(), f.pool, f.state().caches.recent_touches});
  const std::string body = ts_body(20'000);
  f.origin.route("GET", "/a/w.ts").reply(200, body).header("cache-control", "max-age=600");
  auto miss = f.serve(url("/a/w.ts"));
  EXPECT_EQ(miss.header("X-Cache"), "MISS");
  EXPECT_TRUE(miss.header("cache-control").starts_with("public, max-age="));
  EXPECT_EQ(miss.body.bytes, body);
  ASSERT_TRUE(f.settled(url("/a/w.ts")));
  EXPECT_EQ(f.stats().disk_write_failures.load(), 1u);
  EXPECT_EQ(f.serve(url("/a/w.ts")).header("X-Cache"), "HIT");
}

// A header of the origin's that the entry keeps may be longer than an entry
// file can hold: the answer is served and kept in memory, but gets
// no disk copy that no later run could read.
TEST(ServeSegment, AnOverlongUpstreamTypeIsStoredBare) {
  // No value of the origin's reaches the stored fields as it came: the type
  // goes out and is kept without its parameters, and the origin's other fields
  // (an entity tag longer than an entry can hold here) are not stored at all,
  // so such a reply is still kept on disk and read back from it.
  Fixture f;
  const std::string body = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\n";
  const std::string overlong = std::string(33'000, 'a');
  f.origin.route("GET", "/a/en.vtt").reply(200, body).header("cache-control", "max-age=600")
      .header("content-type", "text/vtt; x=" + overlong).header("etag", "\"" + overlong + "\"");
  auto miss = f.serve(url("/a/en.vtt"), request(), false);
  EXPECT_EQ(miss.header("X-Cache"), "MISS");
  EXPECT_EQ(miss.header("content-type"), "text/vtt");
  EXPECT_EQ(miss.body.bytes, body);
  ASSERT_TRUE(f.settled(url("/a/en.vtt"), false));
  EXPECT_EQ(f.files().size(), 1u);
  EXPECT_EQ(f.stats().disk_write_failures.load(), 0u);
  f.restart();
  auto hit = f.serve(url("/a/en.vtt"), request(), false);
  EXPECT_EQ(hit.header("X-Cache"), "DISK");
  EXPECT_EQ(hit.header("content-type"), "text/vtt");
  EXPECT_EQ(hit.header("etag"), "<none>");
  EXPECT_EQ(hit.body.bytes, body);
  EXPECT_EQ(f.origin.count("GET", "/a/en.vtt"), 1u);
}

TEST(ServeSegment, RangedHeadAndConditionalRequestsOfUncachedSegmentsPassThrough) {
  struct Case {
    const char* name;
    http::Verb method;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"range", http::Verb::get, {{"range", "bytes=0-99"}}},
      {"head", http::Verb::head, {}},
      {"if-none-match", http::Verb::get, {{"if-none-match", "\"v1\""}}},
      {"no-cache", http::Verb::get, {{"cache-control", "no-cache"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.origin.route("GET", "/a/t.ts").reply(200, ts_body(1000)).header("cache-control", "max-age=600");
    f.origin.route("HEAD", "/a/t.ts").reply(200).content_length(1000);
    auto served = f.serve(url("/a/t.ts"), request(c.method, c.headers), false);
    ASSERT_TRUE(served.reply);
    EXPECT_EQ(served.header("x-cache"), "BYPASS");
    ASSERT_TRUE(f.settled(url("/a/t.ts"), false));
    EXPECT_FALSE(f.in_memory(url("/a/t.ts")));
    EXPECT_TRUE(f.files().empty());
  }
}

TEST(ServeSegment, CachedSegmentsAnswerRangesAndHeadThemselves) {
  Fixture f;
  const std::string body = ts_body(1000);
  f.origin.route("GET", "/a/h.ts").reply(200, body).header("cache-control", "max-age=600");
  f.serve(url("/a/h.ts"));
  ASSERT_TRUE(f.settled(url("/a/h.ts")));
  auto ranged = f.serve(url("/a/h.ts"), request(http::Verb::get, {{"range", "bytes=10-19"}}));
  EXPECT_EQ(ranged.status(), 206);
  EXPECT_EQ(ranged.header("X-Cache"), "HIT");
  EXPECT_EQ(ranged.body.bytes, body.substr(10, 10));
  auto head = f.serve(url("/a/h.ts"), request(http::Verb::head));
  EXPECT_EQ(head.header("X-Cache"), "HIT");
  EXPECT_TRUE(head.body.bytes.empty());
  // A conditional request always goes upstream, cached or not.
  auto conditional = f.serve(url("/a/h.ts"), request(http::Verb::get, {{"if-none-match", "\"x\""}}));
  EXPECT_EQ(conditional.header("x-cache"), "BYPASS");
  // The fill, then the pass-through's probe for a disguising block and its own request.
  EXPECT_EQ(f.origin.count("GET", "/a/h.ts"), 3u);
}

TEST(ServeSegment, WithoutAnUpstreamSlotTheFillerIsBusy) {
  Fixture f(small_tuning(), 1);
  auto held = drevin::try_acquire_capacity(f.state().upstream_limiter);
  ASSERT_TRUE(held);
  f.origin.route("GET", "/a/busy.ts").reply(200, ts_body(1000)).header("cache-control", "max-age=600");
  EXPECT_EQ(f.serve(url("/a/busy.ts")).kind, StreamErrorKind::Busy);
  EXPECT_EQ(f.origin.count("GET", "/a/busy.ts"), 0u);
  held.reset();
  EXPECT_EQ(f.serve(url("/a/busy.ts")).header("X-Cache"), "MISS");
}

// 200 players ask for one uncached segment at once; half of them give up
// while they wait. One upstream request serves every player that stays.
TEST(ServeSegment, ConcurrentReadersShareOneDownload) {
  Fixture f;
  const std::string body = ts_body(256 * 1024);
  f.origin.route("GET", "/a/hot.ts")
      .reply(200, body)
      .header("cache-control", "max-age=600")
      .delay(300ms)
      .trickle(16 * 1024, 5ms);
  auto context = f.engine->context();
  const std::string address = url("/a/hot.ts");

  auto reader = [&](bool gives_up) -> asio::awaitable<Served> {
    auto r = request();
    auto serve = [&]() -> asio::awaitable<velto::Result<platform::http::Response>> {
      co_return co_await velto::serve_segment(context, address, velto::kMediaAccept, r, StreamProvider::Movy, true);
    };
    if (!gives_up) co_return co_await take(co_await serve());
    asio::steady_timer patience(co_await asio::this_coro::executor, 50ms);
    auto raced = co_await (serve() || patience.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (raced.index() == 1) co_return Served{.kind = StreamErrorKind::Upstream};
    co_return co_await take(std::move(std::get<0>(raced)));
  };

  std::vector<std::future<Served>> readers;
  readers.push_back(asio::co_spawn(f.net.runtime.next_executor(), reader(false), asio::use_future));
  ASSERT_TRUE(f.eventually([&] { return f.origin.count("GET", "/a/hot.ts") == 1; }));
  for (int i = 1; i < 200; ++i) {
    readers.push_back(asio::co_spawn(f.net.runtime.next_executor(), reader(i % 2 == 1), asio::use_future));
  }
  std::size_t miss = 0, coalesced = 0, gave_up = 0;
  for (auto& r : readers) {
    Served s = r.get();
    if (!s.reply) {
      ++gave_up;
      continue;
    }
    EXPECT_EQ(s.body.bytes, body);
    const auto cache = s.header("X-Cache");
    miss += cache == "MISS";
    coalesced += cache == "COALESCED";
  }
  EXPECT_EQ(f.origin.count("GET", "/a/hot.ts"), 1u);
  EXPECT_EQ(miss, 1u);
  EXPECT_EQ(gave_up, 100u);
  EXPECT_EQ(coalesced, 99u);
}

}  // namespace
