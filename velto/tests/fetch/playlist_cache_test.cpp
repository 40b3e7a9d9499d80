/*
 * Loads playlists through get_playlist_cached from a scripted origin and checks what is kept, what
 * callers share and how a refusal is classified. A test sets up its routes on a Fixture first,
 * then runs the load to its end, then reads the origin's journal and the engine's counters to see
 * how many requests really went out. A hit hands back the stored text itself, simultaneous misses
 * wait for one fetch, and a failure is given to its callers but not stored.
 */
#include "platform/sync/child_tasks.hpp"
#include "velto/src/fetch/playlist_cache.hpp"
#include "velto/tests/resolve/resolution_fixture.hpp"
#include "velto/tests/support/fixture_files.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <gtest/gtest.h>

namespace {

using namespace resolve_test;
namespace asio = boost::asio;

// The segment address is relative on purpose: the redirect test depends on whether it stays so.
const std::string kMedia = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nseg.ts\n";

// Runs one load to completion. The default provider also decides the cache key, which then starts
// with "movy:".
std::expected<velto::SharedText, StreamErrorKind> load(Fixture& f, const std::string& url, P provider = P::Movy) {
  return f.run(velto::get_playlist_cached(f.resolution->fetch, url, provider));
}

TEST(PlaylistCache, ASecondCallGetsTheSameTextWithoutARequest) {
  Fixture f;
  f.origin.route("GET", "/a.m3u8").reply(200, kMedia);
  auto first = load(f, "https://cdn.fake-media.net/a.m3u8");
  ASSERT_TRUE(first) << static_cast<int>(first.error());
  auto second = load(f, "https://cdn.fake-media.net/a.m3u8");
  ASSERT_TRUE(second);
  // Compares addresses, so the second call must return the same text object and not a copy with
  // equal content.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(**first, kMedia);
  EXPECT_EQ(f.origin.count("GET", "/a.m3u8"), 1u);
  EXPECT_EQ(f.engine->stats.playlist_cache_hits.load(), 1u);
  EXPECT_EQ(f.engine->stats.playlist_cache_misses.load(), 1u);
  // Two calls but one resolution: a hit does not raise this counter.
  EXPECT_EQ(f.engine->stats.playlist_resolution_count.load(), 1u);
  auto accept = f.origin.journal().front().header("accept");
  EXPECT_EQ(accept.value_or(""), "application/vnd.apple.mpegurl,application/x-mpegURL,text/plain");
}

using Outcome = std::expected<velto::SharedText, StreamErrorKind>;

// The address is taken by value so that the coroutine owns it while suspended. The result goes out
// through the reference, whose target must outlive the coroutine; the bool only gives
// drive_children a value to collect.
asio::awaitable<bool> load_into(Fixture& f, std::string url, Outcome& result) {
  result = co_await velto::get_playlist_cached(f.resolution->fetch, url, P::Movy);
  co_return false;
}

asio::awaitable<std::vector<Outcome>> load_together(Fixture& f, std::string url, std::size_t callers) {
  // Sized in full before any child is made, because each child keeps a reference to its slot and a
  // vector that grew later would move the slots away.
  std::vector<Outcome> results(callers);
  std::vector<asio::awaitable<bool>> children;
  for (auto& slot : results) children.push_back(load_into(f, url, slot));
  co_await platform::sync::drive_children(std::move(children), [](std::size_t, bool) { return false; });
  co_return results;
}

TEST(PlaylistCache, ConcurrentMissesShareOneFetchAndOneFailure) {
  Fixture f;
  // The 100 ms delay keeps the first fetch open while the other nine callers arrive. With an
  // instant reply a late caller could find the text already cached, and the miss count below would
  // fall short.
  f.origin.route("GET", "/slow.m3u8").reply(200, kMedia).delay(100ms);
  f.origin.route("GET", "/gone.m3u8").reply(404).delay(100ms);
  for (const char* path : {"/slow.m3u8", "/gone.m3u8"}) {
    const std::string url = std::string("https://cdn.fake-media.net") + path;
    auto outcomes = f.run(load_together(f, url, 10));
    EXPECT_EQ(f.origin.count("GET", path), 1u) << path;
    for (const auto& o : outcomes) {
      EXPECT_EQ(o.has_value(), outcomes.front().has_value()) << path;
      if (o) {
        // All callers must hold the same text object, which shows that they shared the result of
        // one fetch.
        EXPECT_EQ(o->get(), outcomes.front()->get()) << path;
      } else {
        EXPECT_EQ(o.error(), StreamErrorKind::NotFound) << path;
      }
    }
  }
  // Each caller counts as a miss even when it only waits for another's fetch: 2 paths with 10
  // callers give 20 misses, but only 2 resolutions.
  EXPECT_EQ(f.engine->stats.playlist_cache_misses.load(), 20u);
  EXPECT_EQ(f.engine->stats.playlist_resolution_count.load(), 2u);
  // The failure was not kept: the next call asks again.
  EXPECT_FALSE(load(f, "https://cdn.fake-media.net/gone.m3u8"));
  EXPECT_EQ(f.origin.count("GET", "/gone.m3u8"), 2u);
}

TEST(PlaylistCache, KeysAreTheLabelAndTheAddressAsGiven) {
  Fixture f;
  f.origin.route("GET", "/k.m3u8").reply(200, kMedia);
  ASSERT_TRUE(load(f, "https://cdn.fake-media.net/k.m3u8", P::Megaplay));
  ASSERT_TRUE(load(f, "https://cdn.fake-media.net/k.m3u8", P::Movy));
  ASSERT_TRUE(load(f, "https://cdn.fake-media.net/k.m3u8", P::FramexAnime));
  ASSERT_TRUE(load(f, "https://cdn.fake-media.net/k.m3u8", P::FramexMovie3));
  ASSERT_TRUE(load(f, "HTTPS://CDN.fake-media.net/k.m3u8", P::Movy));
  // Five loads make four requests. Megaplay and Movy each fetch for themselves, FramexAnime and
  // FramexMovie3 share the label "framex" and so one entry, and the address in capitals is a new
  // key although it leads to the same path.
  EXPECT_EQ(f.origin.count("GET", "/k.m3u8"), 4u);
  EXPECT_EQ(velto::playlist_cache_key(P::FramexMovie1, "https://x/y"), "framex:https://x/y");
}

// Only a playlist is kept. What is refused says whether the provider answered
// (NotFound: it has no playlist there, asking again brings the same) or did
// not (Upstream: an outage the player may wait out).
TEST(PlaylistCache, OnlyRealPlaylistsAreKept) {
  const std::string challenge = velto::testing::read_fixture("hls/challenge-page.html");
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::optional<StreamErrorKind> kind;  // none: accepted
  };
  // The status is judged before the body: a valid playlist sent with 404 is still NotFound, and
  // the challenge page is NotFound with 200 but Upstream with 403. The last row is 8 bytes of
  // signature line plus 2097152 more, just past 2 MiB.
  const Case cases[] = {
      {"leading white space", " \n\t\n" + kMedia, 200, std::nullopt},
      {"CRLF", "#EXTM3U\r\n#EXTINF:4,\r\nseg.ts\r\n", 200, std::nullopt},
      // The format forbids it, and tells clients to refuse it.
      {"byte-order mark", "\xEF\xBB\xBF" + kMedia, 200, StreamErrorKind::NotFound},
      {"lower-case signature", "#extm3u\n#EXTINF:4,\nseg.ts\n", 200, StreamErrorKind::NotFound},
      {"not UTF-8", "#EXTM3U\n#EXTINF:4,\n\xFF.ts\n", 200, StreamErrorKind::NotFound},
      {"a challenge page", challenge, 200, StreamErrorKind::NotFound},
      {"empty", "", 200, StreamErrorKind::NotFound},
      {"404", kMedia, 404, StreamErrorKind::NotFound},
      {"410", "", 410, StreamErrorKind::NotFound},
      {"a challenge page with 403", challenge, 403, StreamErrorKind::Upstream},
      {"503", challenge, 503, StreamErrorKind::Upstream},
      // The same text comes back however often it is asked for.
      {"over 2 MiB", "#EXTM3U\n" + std::string(2 * 1024 * 1024, '#'), 200, StreamErrorKind::NotFound},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new Fixture for each row, so no route, counter or cached text carries over from the row
    // before.
    Fixture f;
    const std::string path = "/case" + std::to_string(n++) + ".m3u8";
    f.origin.route("GET", path).reply(c.status, c.body);
    auto outcome = load(f, "https://cdn.fake-media.net" + path);
    if (!c.kind) {
      ASSERT_TRUE(outcome) << c.name;
      // An accepted playlist is returned byte for byte, with its leading white space or CRLF line
      // ends still in place.
      EXPECT_EQ(**outcome, c.body) << c.name;
    } else {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error(), *c.kind) << c.name;
      // The key must be spelled as the loader spells it, label and full address. With another
      // provider's label the check would pass without proving anything.
      EXPECT_FALSE(f.engine->caches.playlist_cache.contains("movy:https://cdn.fake-media.net" + path)) << c.name;
    }
  }
}

TEST(PlaylistCache, PlainHttpIsRefusedWithoutARequest) {
  Fixture f;
  auto outcome = load(f, "http://cdn.fake-media.net/a.m3u8");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), StreamErrorKind::Upstream);
  EXPECT_TRUE(f.origin.journal().empty());
  // The refusal comes before any attempt to connect, so attempts stay at 0, yet the call still
  // counts as one resolution.
  EXPECT_EQ(f.engine->stats.upstream_attempts.load(), 0u);
  EXPECT_EQ(f.engine->stats.playlist_resolution_count.load(), 1u);
}

TEST(PlaylistCache, ARedirectedPlaylistIsMadeAbsolute) {
  Fixture f;
  f.origin.route("GET", "/old/list.m3u8").redirect(302, "https://cdn.fake-media.net/new/list.m3u8");
  // Both kinds of address in the text are relative, the key's URI attribute and the segment line.
  // They must be resolved against the address the redirect ended at, so "key.bin" becomes
  // /new/key.bin and not /old/key.bin.
  f.origin.route("GET", "/new/list.m3u8")
      .reply(200, "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n#EXTINF:4,\nseg.ts\n");
  f.origin.route("GET", "/plain/list.m3u8").reply(200, kMedia);
  auto moved = load(f, "https://cdn.fake-media.net/old/list.m3u8");
  ASSERT_TRUE(moved);
  EXPECT_EQ(**moved,
            "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"https://cdn.fake-media.net/new/key.bin\"\n#EXTINF:4,\n"
            "https://cdn.fake-media.net/new/seg.ts\n");
  auto plain = load(f, "https://cdn.fake-media.net/plain/list.m3u8");
  ASSERT_TRUE(plain);
  // Without a redirect the text is left as it came, and "seg.ts" stays relative.
  EXPECT_EQ(**plain, kMedia);
}

}  // namespace
