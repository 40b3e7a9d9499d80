/*
 * Checks velto::resolve_source from request to answer, with scripted providers and a fake origin
 * in place of the network. A test scripts the stubs, resolves on the fixture's runtime, then reads
 * the engine's caches and counters and the stubs' call counts to tell a cached answer from a new
 * one. Tests of stale sources reach that state by hand: resolve once, mark the cached entry stale,
 * drop the provider's cached candidate, resolve again. Later tests set the ordinary race against
 * the 2160p discovery, with delays chosen around the limits in fast_constants.
 */
#include "platform/sync/child_tasks.hpp"
#include "velto/src/resolve/resolve_source.hpp"
#include "velto/src/resolve/source_refresh.hpp"
#include "platform/sync/waits.hpp"
#include "velto/src/sources/source_key.hpp"
#include "velto/tests/resolve/resolution_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace resolve_test;
using K = StreamErrorKind;
namespace asio = boost::asio;

velto::Result<velto::SharedSource> resolve(Fixture& f, const StreamRequest& r) {
  return f.run(velto::resolve_source(f.resolution, r));
}

// The request is taken by value so that the coroutine owns its copy; f and out are references and
// must outlive it. The result travels through out, and the returned false carries no meaning.
asio::awaitable<bool> resolve_into(Fixture& f, StreamRequest r, velto::Result<velto::SharedSource>& out) {
  out = co_await velto::resolve_source(f.resolution, r);
  co_return false;
}

// `callers` identical requests at once.
std::vector<velto::Result<velto::SharedSource>> resolve_together(Fixture& f, const StreamRequest& r,
                                                                 std::size_t callers) {
  return f.run([](Fixture& f, StreamRequest r,
                  std::size_t n) -> asio::awaitable<std::vector<velto::Result<velto::SharedSource>>> {
    // Sized once before references to the slots are handed out, since growing the vector would
    // leave them dangling. Invalid marks a slot no child has written, so a request that never ran
    // shows up as a failure.
    std::vector<velto::Result<velto::SharedSource>> results(n, std::unexpected(K::Invalid));
    std::vector<asio::awaitable<bool>> children;
    for (auto& slot : results) children.push_back(resolve_into(f, r, slot));
    // An asio awaitable starts only when awaited, so the requests begin here together, not in the
    // loop above.
    co_await platform::sync::drive_children(std::move(children), [](std::size_t, bool) { return false; });
    co_return results;
  }(f, r, callers));
}

// The same heights go into the served master and the scripted source, so the two agree. A delay
// holds the answer back and keeps the resolution open long enough for other callers to meet it.
void only_framex_anime_plays(Fixture& f, std::vector<std::uint32_t> heights = {1080},
                             std::chrono::milliseconds delay = 0ms) {
  f.stubs[P::FramexAnime].succeed(finished_source(P::FramexAnime, f.playable("fa", heights), heights), delay);
  for (P p : {P::Megaplay, P::Megavid, P::Movy, P::FramexTitle, P::FramexMovie0}) f.stubs[p].fail(K::NotFound);
}

TEST(ResolveSource, ASecondIdenticalRequestIsAnsweredFromTheCache) {
  Fixture f;
  // Declared after the fixture and so destroyed before it: the null sink is in place again by the
  // time the engine shuts down, and nothing is written to a stream that is gone.
  LogCapture log;
  only_framex_anime_plays(f);
  auto first = resolve(f, anime());
  auto second = resolve(f, anime());
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // Comparing the pointers proves that both callers hold the same object, not an equal one
  // resolved twice.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(f.engine->stats.source_cache_hits.load(), 1u);
  EXPECT_EQ(f.engine->stats.source_cache_misses.load(), 1u);
  EXPECT_EQ(f.engine->stats.source_resolution_count.load(), 1u);
  EXPECT_EQ(log.count("stream selected!! (˵◝ ⩊  ◜˵マ"), 1u);
  EXPECT_NE(log.text().find("provider=framex anilist_id=21 mal_id=20 title=None episode=2 language=sub elapsed_ms="),
            std::string::npos)
      << log.text();

  // Session and quality split the cache: each resolves (from the candidate
  // cache) and reports on its own.
  auto other_session = anime();
  other_session.session = "abc";
  auto auto_quality = anime();
  auto_quality.prefer_auto = true;
  ASSERT_TRUE(resolve(f, other_session));
  ASSERT_TRUE(resolve(f, auto_quality));
  EXPECT_EQ(log.count("stream selected!!"), 3u);
  EXPECT_EQ(f.stubs[P::FramexAnime].calls(), 1u);
}

// The 50 ms delay keeps the first resolution open while the other 999 requests arrive, so they
// have to join it.
TEST(ResolveSource, ConcurrentIdenticalMissesMakeOneResolution) {
  Fixture f;
  LogCapture log;
  only_framex_anime_plays(f, {1080}, 50ms);
  auto outcomes = resolve_together(f, anime(), 1000);
  for (const auto& o : outcomes) {
    ASSERT_TRUE(o);
    EXPECT_EQ(o->get(), outcomes.front()->get());
  }
  EXPECT_EQ(f.stubs[P::FramexAnime].calls(), 1u);
  EXPECT_EQ(f.engine->stats.source_resolution_count.load(), 1u);
  // Misses are counted per caller, not per resolution: 1000 requests give 1000 misses and one
  // resolution.
  EXPECT_EQ(f.engine->stats.source_cache_misses.load(), 1000u);
  EXPECT_EQ(log.count("stream selected!!"), 1u);
}

// A failure that ran to its end still counts as a resolution, unlike one cut off by the deadline,
// but leaves no cache entry that would repeat NotFound to the next caller.
TEST(ResolveSource, UnavailableEverywhereIsNotFoundAndNothingIsKept) {
  Fixture f;
  for (P p : {P::FramexAnime, P::Megaplay, P::Megavid, P::Movy}) f.stubs[p].fail(K::NotFound);
  auto outcome = resolve(f, anime());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), K::NotFound);
  EXPECT_FALSE(f.engine->caches.source_cache.contains(anime()));
  EXPECT_EQ(f.engine->stats.source_resolution_count.load(), 1u);
}

TEST(ResolveSource, AResolutionPastTheDeadlineIsUpstreamAndNotKept) {
  auto constants = fast_constants();
  constants.resolve_deadline = 200ms;
  Fixture f(constants);
  f.stubs[P::FramexAnime].hang();
  for (P p : {P::Megaplay, P::Megavid, P::Movy}) f.stubs[p].fail(K::NotFound);
  auto outcome = resolve(f, anime());
  ASSERT_FALSE(outcome);
  // The three NotFound answers do not decide the outcome: with one provider still silent, nobody
  // can say that the episode is missing, so the caller gets Upstream.
  EXPECT_EQ(outcome.error(), K::Upstream);
  EXPECT_FALSE(f.engine->caches.source_cache.contains(anime()));
  EXPECT_EQ(f.engine->stats.source_resolution_count.load(), 0u) << "a dropped computation counts nothing";
  // The hung attempt has to end with the request and give back its probe mark, or the provider
  // would go on looking busy.
  EXPECT_EQ(f.stubs[P::FramexAnime].running(), 0u);
  EXPECT_FALSE(f.health(P::FramexAnime)->probing);
}

TEST(ResolveSource, ANamedProviderCostsExactlyOneAttempt) {
  Fixture f;
  f.stubs[P::Movy].succeed(finished_source(P::Movy, "https://cdn.fake-media.net/movy"));
  auto r = anime();
  r.provider = P::Movy;
  r.prefer_2160p = true;
  auto outcome = resolve(f, r);
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)->provider, P::Movy);
  for (P p : {P::FramexAnime, P::Megaplay, P::Megavid, P::FramexMovie0}) EXPECT_EQ(f.stubs[p].calls(), 0u);
}

TEST(ResolveSource, AStaleSourceIsResolvedAgainFromItsProviderOnce) {
  Fixture f;
  f.stubs[P::Movy].succeed(finished_source(P::Movy, "https://cdn.fake-media.net/one"));
  f.stubs[P::FramexTitle].fail(K::NotFound);
  auto first = resolve(f, movie());
  ASSERT_TRUE(first);
  // This handle keeps the old entry alive after its replacement in the cache, so the two locks can
  // be compared at the end.
  auto entry = f.engine->caches.source_cache.get(movie());
  ASSERT_TRUE(entry);
  (*entry)->stale.store(true);
  // The refresh that marked it took its candidate away too.
  f.engine->caches.provider_source_cache.remove(velto::source_cache_key(P::Movy, movie()));
  f.stubs[P::Movy].succeed(finished_source(P::Movy, "https://cdn.fake-media.net/two"));

  auto outcomes = resolve_together(f, movie(), 20);
  for (const auto& o : outcomes) {
    ASSERT_TRUE(o);
    EXPECT_EQ((*o)->url, "https://cdn.fake-media.net/two");
    EXPECT_EQ(o->get(), outcomes.front()->get());
  }
  EXPECT_EQ(f.stubs[P::Movy].calls(), 2u);
  // A stale entry still counts as a hit, so the 20 callers add 20 hits, though they share one new
  // provider call.
  EXPECT_EQ(f.engine->stats.source_cache_hits.load(), 20u);
  EXPECT_EQ(f.engine->stats.source_resolution_count.load(), 1u) << "re-resolution is not counted";
  auto fresh = f.engine->caches.source_cache.get(movie());
  ASSERT_TRUE(fresh);
  EXPECT_FALSE((*fresh)->stale.load());
  // The new entry takes over the old one's lock. Callers still waiting on the old entry and
  // callers who find the new one then exclude each other; with a fresh lock two re-resolutions
  // could run at once.
  EXPECT_EQ((*fresh)->refresh_lock, (*entry)->refresh_lock);
}

// A re-check that could not finish for a passing reason leaves the source in
// service (still stale, so the next request tries again); the provider
// saying the episode is gone, or the master failing its own check, ends it.
TEST(ResolveSource, AStaleEntryWhoseResolutionFailsStaysStale) {
  const std::string one = "https://cdn.fake-media.net/one";
  const struct {
    const char* what;
    K failure;
    bool master_barred;
    std::optional<K> outcome;  // none: the old source is served
  } cases[] = {
      {"transient failure", K::Upstream, false, std::nullopt},
      {"episode gone", K::NotFound, false, K::NotFound},
      {"master barred", K::Upstream, true, K::Upstream},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Scripted answers are used in order: the first resolve gets the source, the one after the
    // stale mark gets the failure.
    f.stubs[P::Movy].succeed(finished_source(P::Movy, one)).fail(c.failure);
    f.stubs[P::FramexTitle].fail(K::NotFound);
    auto first = resolve(f, movie());
    ASSERT_TRUE(first) << c.what;
    (*f.engine->caches.source_cache.get(movie()))->stale.store(true);
    f.engine->caches.provider_source_cache.remove(velto::source_cache_key(P::Movy, movie()));
    // The provider's failure is the same Upstream as in the first case; the bar on the old master
    // alone turns a served source into an error.
    if (c.master_barred) f.engine->caches.unready_master_cache.insert(one, velto::StreamErrorKind::NotFound);
    auto outcome = resolve(f, movie());
    if (c.outcome) {
      ASSERT_FALSE(outcome) << c.what;
      EXPECT_EQ(outcome.error(), *c.outcome) << c.what;
    } else {
      ASSERT_TRUE(outcome) << c.what;
      EXPECT_EQ(outcome->get(), first->get()) << c.what;
    }
    EXPECT_TRUE((*f.engine->caches.source_cache.get(movie()))->stale.load()) << c.what;
  }
}

// While a re-resolution is under way, a request serving a resource of the
// source the player holds is served from that source rather than wait; a
// request for the stream as it is now waits for the new source.
TEST(ResolveSource, ResourcesOfTheHeldSourceAreServedDuringARefresh) {
  Fixture f;
  f.stubs[P::Movy].succeed(finished_source(P::Movy, "https://cdn.fake-media.net/one"));
  f.stubs[P::FramexTitle].fail(K::NotFound);
  auto first = resolve(f, movie());
  ASSERT_TRUE(first);
  auto entry = *f.engine->caches.source_cache.get(movie());
  entry->stale.store(true);
  f.engine->caches.provider_source_cache.remove(velto::source_cache_key(P::Movy, movie()));
  // The answer takes 500 ms while the held request polls every 5 ms, so it has ample time to see
  // the call under way; with an immediate answer the loop could miss it and never end.
  f.stubs[P::Movy].succeed(finished_source(P::Movy, "https://cdn.fake-media.net/two"), 500ms);

  auto outcomes = f.run([](Fixture& f) -> asio::awaitable<std::vector<velto::Result<velto::SharedSource>>> {
    std::vector<velto::Result<velto::SharedSource>> out(2, std::unexpected(K::Invalid));
    // These lambdas may capture by reference because they are locals of the outer coroutine, which
    // stays suspended in drive_children while the children run.
    auto current = [&]() -> asio::awaitable<bool> {
      out[0] = co_await velto::resolve_source(f.resolution, movie());
      co_return false;
    };
    auto held = [&]() -> asio::awaitable<bool> {
      // Once the provider is being asked, the re-resolution holds the lock.
      while (f.stubs[P::Movy].running() == 0) co_await platform::sync::sleep_for(5ms);
      out[1] = co_await velto::resolve_source(f.resolution, movie(), velto::SourceUse::HeldResource);
      co_return false;
    };
    std::vector<asio::awaitable<bool>> children;
    children.push_back(current());
    children.push_back(held());
    co_await platform::sync::drive_children(std::move(children), [](std::size_t, bool) { return false; });
    co_return out;
  }(f));
  ASSERT_TRUE(outcomes[0]);
  EXPECT_EQ((*outcomes[0])->url, "https://cdn.fake-media.net/two");
  ASSERT_TRUE(outcomes[1]);
  EXPECT_EQ((*outcomes[1])->url, "https://cdn.fake-media.net/one");
}

// One stalled answer of the master during a resolution is given up after the
// per-read limit and asked for again inside the provider's budget.
TEST(ResolveSource, AStalledMasterIsAskedForAgainWithinTheBudget) {
  auto constants = fast_constants();
  // 100 ms leaves room inside megaplay's 500 ms for the stalled read and a second one.
  constants.playlist_read_limit = 100ms;
  Fixture f(constants);
  const std::string master = f.playable("stall", {720});
  // Scripts the master anew on top of playable, whose media playlist and segment are still needed:
  // ten bytes and then silence the first time, the whole text the second.
  f.origin.route("GET", "/stall/master.m3u8")
      .reply(200, nalvo::testing::master_with_heights({720}))
      .stall_after(10)
      .then()
      .reply(200, nalvo::testing::master_with_heights({720}));
  // A bare candidate makes the resolution read the master itself; a finished source would be
  // accepted without that read.
  f.stubs[P::Megaplay].succeed(nalvo::testing::bare_candidate(P::Megaplay, master));
  for (P p : {P::FramexAnime, P::Megavid, P::Movy, P::FramexTitle, P::FramexMovie0}) f.stubs[p].fail(K::NotFound);
  auto outcome = resolve(f, anime());
  ASSERT_TRUE(outcome) << velto::to_string(outcome.error());
  EXPECT_EQ((*outcome)->url, master);
  EXPECT_EQ(f.origin.count("GET", "/stall/master.m3u8"), 2u);
}

TEST(ResolveSource, AMovieWantingUhdRunsOnlyTheOrdinaryRace) {
  Fixture f;
  f.stubs[P::Movy].succeed(finished_source(P::Movy, "https://cdn.fake-media.net/m", {1080}));
  auto r = movie();
  r.prefer_2160p = true;
  ASSERT_TRUE(resolve(f, r));
  EXPECT_EQ(f.stubs[P::FramexMovie0].calls(), 0u);
  EXPECT_EQ(f.engine->caches.race_cache.entry_count(), 0u);
}

// Episode 1 with an AniList id: the framex movie servers join the discovery.
void ordinary_1080_and_uhd_later(Fixture& f, std::chrono::milliseconds uhd_delay) {
  f.stubs[P::FramexAnime].succeed(finished_source(P::FramexAnime, f.playable("hd", {720, 1080}), {720, 1080}));
  for (P p : {P::Megaplay, P::Megavid, P::Movy}) f.stubs[p].fail(K::NotFound);
  f.stubs[P::FramexMovie0].succeed(
      finished_source(P::FramexMovie0, f.playable("uhd", {1080, 2160}), {1080, 2160}), uhd_delay);
}

// At 300 ms the find comes after the 150 ms grace and before the 1500 ms discovery deadline, so
// getting it shows that a 2160p request waits beyond the grace.
TEST(ResolveSource, Preferring2160pWaitsForTheDiscovery) {
  Fixture f;
  ordinary_1080_and_uhd_later(f, 300ms);
  auto r = anime(1);
  r.prefer_2160p = true;
  auto outcome = resolve(f, r);
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)->url, "https://cdn.fake-media.net/uhd/master.m3u8");
  auto remembered = f.engine->caches.uhd_discovery_cache.get(velto::race_key(r));
  ASSERT_TRUE(remembered);
  EXPECT_EQ(*remembered, P::FramexMovie0);
}

TEST(ResolveSource, AutoTakesTheOrdinarySourceAfterTheGraceAndTheDiscoveryGoesOn) {
  Fixture f;
  // At 600 ms the find is far behind the 150 ms grace, so the auto request settles for the 1080
  // source.
  ordinary_1080_and_uhd_later(f, 600ms);
  auto r = anime(1);
  r.prefer_auto = true;
  auto outcome = resolve(f, r);
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)->url, "https://cdn.fake-media.net/hd/master.m3u8");
  // The discovery finishes on its own and leaves its find for the next request.
  for (int i = 0; i < 400 && !f.engine->caches.race_cache.get(velto::race_key(r)); ++i) {
    // The test thread only sleeps while the discovery goes on in the fixture's runtime. 400 rounds
    // of 10 ms allow 4 s for an answer due after 0.6 s.
    std::this_thread::sleep_for(10ms);
  }
  auto found = f.engine->caches.race_cache.get(velto::race_key(r));
  // Two questions in one: whether the cache has an entry for the race at all, and whether that
  // entry holds a source.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((**found).url, "https://cdn.fake-media.net/uhd/master.m3u8");
  auto uhd = r;
  // Only the preference changes. The race key has to come out the same for both requests, or this
  // one would miss the find and ask the servers again.
  uhd.prefer_auto = false;
  uhd.prefer_2160p = true;
  auto next = resolve(f, uhd);
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)->url, "https://cdn.fake-media.net/uhd/master.m3u8");
  EXPECT_EQ(f.stubs[P::FramexMovie0].calls(), 5u) << "one call per server, none again";
}

TEST(ResolveSource, ADiscoveryFindBeforeTheOrdinaryRaceEndsWinsAndCancelsIt) {
  Fixture f;
  // The hang keeps the ordinary race open, so the find at 20 ms has to end the wait by itself.
  f.stubs[P::FramexAnime].hang();
  for (P p : {P::Megaplay, P::Megavid, P::Movy}) f.stubs[p].fail(K::NotFound);
  f.stubs[P::FramexMovie0].succeed(finished_source(P::FramexMovie0, "https://cdn.fake-media.net/uhd/master.m3u8", {2160}), 20ms);
  auto r = anime(1);
  r.prefer_2160p = true;
  auto outcome = resolve(f, r);
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)->url, "https://cdn.fake-media.net/uhd/master.m3u8");
  // The framex anime attempt was shared by both races; once both let go of it
  // it ends, without being counted.
  for (int i = 0; i < 400 && f.stubs[P::FramexAnime].running() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(f.stubs[P::FramexAnime].running(), 0u);
}

// A variant whose playlist failed once is left out of the chosen master; once
// it answers again, the source resolved after a refresh offers it again.
TEST(ResolveSource, AVariantThatFailedOnceComesBackWithTheRefreshedSource) {
  Fixture f;
  const std::string master = f.playable("twice", {240, 360});
  f.origin.route("GET", "/twice/v1.m3u8").reply(500);
  // Both answers lead to the same path on the origin; the token tells which of the two resolutions
  // a source came from.
  f.stubs[P::Megaplay]
      .succeed(nalvo::testing::bare_candidate(P::Megaplay, master + "?token=1"))
      .succeed(nalvo::testing::bare_candidate(P::Megaplay, master + "?token=2"));
  for (P p : {P::FramexAnime, P::Megavid, P::Movy, P::FramexTitle, P::FramexMovie0}) f.stubs[p].fail(K::NotFound);

  auto first = resolve(f, anime());
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->master_text->find("v1.m3u8"), std::string::npos);

  f.origin.route("GET", "/twice/v1.m3u8")
      .reply(200, "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nseg1.ts\n");
  // A player's failed segment of the remaining variant condemns the source.
  const std::string_view failed[] = {(*first)->url, "https://cdn.fake-media.net/twice/seg0.ts"};
  // ResourceFailed sends the next request back to the provider without barring the master it will
  // offer again.
  velto::refresh_stream_source(*f.engine, anime(), **first, failed, velto::RefreshCause::ResourceFailed);

  auto again = resolve(f, anime());
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->url, master + "?token=2");
  EXPECT_NE((*again)->master_text->find("v1.m3u8"), std::string::npos) << *(*again)->master_text;
}

}  // namespace
