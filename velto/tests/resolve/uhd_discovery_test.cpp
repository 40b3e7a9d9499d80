/*
 * Runs race_providers_cached against scripted provider stubs and checks both the answer and what
 * it leaves in two caches. The race cache holds the found source under the request's race key,
 * while the discovery cache holds only the provider that had it, or none. Tests clear or fill one
 * cache and leave the other alone, so that call counts on the stubs show which of them answered.
 * Discovery permits are a third piece of shared state, and some tests take them beforehand to show
 * whether a full race was needed.
 */
#include "velto/src/resolve/uhd_discovery.hpp"
#include "velto/src/sources/source_key.hpp"
#include "velto/tests/resolve/resolution_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace resolve_test;
using K = StreamErrorKind;

// The result has three outcomes: an error such as Busy, a success holding a null source when
// nothing was found, and a success holding a source. That is why callers test both `found` and
// `*found`.
velto::Result<velto::SharedSource> discover(Fixture& f, const StreamRequest& r,
                                            std::optional<P> excluded = std::nullopt) {
  return f.run(velto::race_providers_cached(*f.resolution, r, excluded));
}

TEST(UhdDiscovery, TheFirstSourceWith2160LinesWinsAndIsRemembered) {
  Fixture f;
  // Listed first but 300 ms slow, so Movy, ready after 10 ms, has to win.
  f.stubs[P::FramexAnime].succeed(finished_source(P::FramexAnime, "https://cdn.fake-media.net/fa", {2160}), 300ms);
  f.stubs[P::Megaplay].fail(K::NotFound);
  f.stubs[P::Megavid].fail(K::RateLimited);
  f.stubs[P::Movy].succeed(finished_source(P::Movy, "https://cdn.fake-media.net/movy", {720, 2160}), 10ms);
  f.stubs[P::FramexMovie0].succeed(finished_source(P::FramexMovie0, "https://cdn.fake-media.net/fm", {2159}));
  auto found = discover(f, anime(1));
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->provider, P::Movy) << "finish order, not candidate order";
  // The losing provider must already be stopped when the answer arrives, not left to run out its
  // 300 ms.
  EXPECT_EQ(f.stubs[P::FramexAnime].running(), 0u);
  // The outer optional tells whether the key is cached at all, the inner one whether a provider
  // was found.
  EXPECT_EQ(f.engine->caches.uhd_discovery_cache.get(velto::race_key(anime(1))), std::optional<std::optional<P>>(P::Movy));
  EXPECT_EQ(f.engine->uhd_discovery_permits.available(), velto::kUhdDiscoveryPermits);

  // Remembered for a minute, then the remembered provider is asked alone.
  auto again = discover(f, anime(1));
  ASSERT_TRUE(again && *again);
  // The same pointer shows that the stored source itself was handed out, not a new one.
  EXPECT_EQ(again->get(), found->get());
  // With the source gone, only the remembered provider is left to go by. A full race would ask
  // Megaplay again and raise its call count.
  f.engine->caches.race_cache.invalidate_all();
  const auto calls = f.stubs[P::Megaplay].calls();
  ASSERT_TRUE(discover(f, anime(1)).value());
  EXPECT_EQ(f.stubs[P::Megaplay].calls(), calls);
}

TEST(UhdDiscovery, NoSourceAnywhereIsRememberedAsNone) {
  Fixture f;
  // The provider succeeds, but 1080 lines are too few to count as a find.
  f.stubs[P::Megaplay].succeed(nalvo::testing::bare_candidate(P::Megaplay, f.playable("hd", {1080})));
  auto none = discover(f, anime(2, 0, 0));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto stored = f.engine->caches.uhd_discovery_cache.get(velto::race_key(anime(2, 0, 0)));
  // A stored none is a hit whose inner value is empty, which differs from a key that was never
  // stored.
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored);
  // Later questions are answered without a provider or a permit.
  f.engine->caches.race_cache.invalidate_all();
  // Holding both permits to the end of the test leaves none free. A full discovery would now fail
  // as Busy, so an empty success can only come from the remembered none.
  auto permits = f.engine->uhd_discovery_permits.try_acquire();
  auto permits2 = f.engine->uhd_discovery_permits.try_acquire();
  auto still = discover(f, anime(2, 0, 0));
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still);
  EXPECT_EQ(f.stubs[P::Megaplay].calls(), 1u);
}

TEST(UhdDiscovery, ExcludingTheOnlyCandidateStartsNothing) {
  Fixture f;
  auto none = discover(f, anime(2, 0, 0), P::Megaplay);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(f.stubs[P::Megaplay].calls(), 0u);
  // The none is stored even though no provider was asked.
  EXPECT_TRUE(f.engine->caches.uhd_discovery_cache.contains(velto::race_key(anime(2, 0, 0))));
}

TEST(UhdDiscovery, WithoutAFreePermitAFullDiscoveryIsBusy) {
  Fixture f;
  auto a = f.engine->uhd_discovery_permits.try_acquire();
  auto b = f.engine->uhd_discovery_permits.try_acquire();
  auto busy = discover(f, anime());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), K::Busy);
  // Busy says nothing about the sources, so it must not be cached as an answer.
  EXPECT_EQ(f.engine->caches.race_cache.entry_count(), 0u);
  EXPECT_EQ(f.stubs[P::FramexAnime].calls(), 0u);
}

TEST(UhdDiscovery, ADiscoveryCutOffByItsDeadlineStoresOnlyAShortNone) {
  Fixture f;
  // With each of these stubs hanging, only the deadline can end the race.
  for (P p : {P::FramexAnime, P::Megaplay, P::Megavid, P::Movy}) f.stubs[p].hang();
  auto none = discover(f, anime());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // An unfinished race does not prove that there is no source, so the none goes to the race cache
  // alone.
  EXPECT_FALSE(f.engine->caches.uhd_discovery_cache.contains(velto::race_key(anime())));
  EXPECT_TRUE(f.engine->caches.race_cache.contains(velto::race_key(anime())));
  EXPECT_EQ(f.stubs[P::Movy].running(), 0u);
  EXPECT_EQ(f.engine->uhd_discovery_permits.available(), velto::kUhdDiscoveryPermits);
}

TEST(UhdDiscovery, ARememberedProviderThatIsExcludedIsForgotten) {
  Fixture f;
  f.engine->caches.uhd_discovery_cache.insert(velto::race_key(anime()), P::Movy);
  f.stubs[P::Movy].succeed(finished_source(P::Movy, "https://cdn.fake-media.net/movy", {2160}));
  f.stubs[P::FramexAnime].succeed(finished_source(P::FramexAnime, "https://cdn.fake-media.net/fa", {2160}));
  // The remembered provider is the excluded one, so the call has to fall back to the other
  // providers without asking Movy.
  auto found = discover(f, anime(), P::Movy);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->provider, P::FramexAnime);
  EXPECT_EQ(f.stubs[P::Movy].calls(), 0u);
}

TEST(UhdDiscovery, AFindWhoseMasterFailedSinceIsNotReturned) {
  Fixture f;
  auto key = velto::race_key(anime());
  auto stale = std::make_shared<const velto::ResolvedSource>(
      finished_source(P::Movy, "https://cdn.fake-media.net/old", {2160}));
  f.engine->caches.race_cache.insert(key, stale);
  // The failure is filed under the same address as the cached source, which is how the lookup can
  // tell that this race cache entry is no longer usable.
  f.engine->caches.unready_master_cache.insert("https://cdn.fake-media.net/old", velto::StreamErrorKind::NotFound);
  f.stubs[P::FramexAnime].succeed(finished_source(P::FramexAnime, "https://cdn.fake-media.net/fa", {2160}));
  auto found = discover(f, anime());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->provider, P::FramexAnime);
}

}  // namespace
