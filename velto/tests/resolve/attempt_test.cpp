#include "velto/src/resolve/attempt.hpp"
#include "velto/src/fetch/finalize.hpp"
#include "velto/tests/resolve/resolution_fixture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>

#include <thread>

namespace {

using namespace resolve_test;
using K = StreamErrorKind;

velto::Result<velto::SharedSource> attempt(Fixture& f, const StreamRequest& r, P provider) {
  return f.run(velto::attempt_provider(*f.resolution, r, provider));
}

// Waits out the (shortened) open period of a breaker.
void wait_open_period(const Fixture& f) {
  std::this_thread::sleep_for(f.resolution->constants.breaker_open + 50ms);
}

TEST(ProviderAttempt, ThreeUpstreamFailuresInARowOpenTheBreaker) {
  Fixture f;
  LogCapture log;
  // Different episodes, so the failure memo does not answer; the third one
  // runs out of its budget.
  f.stubs[P::Movy].fail(K::Upstream).fail(K::Upstream).hang();
  for (int episode = 1; episode <= 3; ++episode) {
    auto outcome = attempt(f, anime(episode), P::Movy);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), K::Upstream);
  }
  auto h = f.health(P::Movy);
  EXPECT_EQ(h->errors, 3u);
  EXPECT_EQ(h->consecutive_errors, 3u);
  EXPECT_TRUE(h->open_until);
  EXPECT_EQ(log.count("stream provider failed"), 2u) << "a spent budget writes no event";

  auto skipped = attempt(f, anime(4), P::Movy);
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error(), K::Upstream);
  EXPECT_EQ(f.health(P::Movy)->skipped, 1u);
  EXPECT_EQ(f.stubs[P::Movy].calls(), 3u);
  EXPECT_EQ(log.count("stream provider failed"), 2u);
  // Other providers, and other framex movie servers, have breakers of their own.
  f.stubs[P::FramexAnime].fail(K::NotFound);
  EXPECT_EQ(attempt(f, anime(5), P::FramexAnime).error(), K::NotFound);
}

TEST(ProviderAttempt, OnlyUpstreamAdvancesTheRunAndNotFoundResetsIt) {
  Fixture f;
  f.stubs[P::Megavid].fail(K::Upstream).fail(K::RateLimited).fail(K::Upstream).fail(K::Busy).fail(K::NotFound).fail(
      K::Upstream);
  for (int episode = 1; episode <= 4; ++episode) attempt(f, anime(episode), P::Megavid);
  EXPECT_EQ(f.health(P::Megavid)->consecutive_errors, 2u);
  EXPECT_FALSE(f.health(P::Megavid)->open_until);
  attempt(f, anime(5), P::Megavid);
  EXPECT_EQ(f.health(P::Megavid)->consecutive_errors, 0u);
  EXPECT_EQ(f.health(P::Megavid)->missing, 1u);
  attempt(f, anime(6), P::Megavid);
  EXPECT_EQ(f.health(P::Megavid)->consecutive_errors, 1u);
}

boost::asio::awaitable<velto::Result<velto::SharedSource>> attempt_later(Fixture& f, StreamRequest r) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 50ms);
  co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return co_await velto::attempt_provider(*f.resolution, r, P::Movy);
}

boost::asio::awaitable<std::pair<velto::Result<velto::SharedSource>, velto::Result<velto::SharedSource>>>
trial_and_second(Fixture& f) {
  using namespace boost::asio::experimental::awaitable_operators;
  const StreamRequest trial_request = anime(10);
  auto [a, b] = co_await (velto::attempt_provider(*f.resolution, trial_request, P::Movy) &&
                          attempt_later(f, anime(11)));
  co_return std::pair{a, b};
}

TEST(ProviderAttempt, AfterTheOpenPeriodOneTrialRunsAloneAndDecides) {
  Fixture f;
  // Three failures, a trial that hangs until its budget, then a success.
  f.stubs[P::Movy].fail(K::Upstream).fail(K::Upstream).fail(K::Upstream).hang().succeed(
      finished_source(P::Movy, "https://cdn.fake-media.net/movy"));
  for (int episode = 1; episode <= 3; ++episode) attempt(f, anime(episode), P::Movy);
  wait_open_period(f);

  // A second attempt while the trial runs is skipped.
  auto both = f.run(trial_and_second(f));
  EXPECT_EQ(both.second.error(), K::Upstream);
  auto h = f.health(P::Movy);
  EXPECT_EQ(h->skipped, 1u);
  EXPECT_FALSE(h->probing);
  EXPECT_TRUE(h->open_until) << "a failed trial opens the breaker again";
  EXPECT_EQ(h->errors, 4u);

  wait_open_period(f);
  ASSERT_TRUE(attempt(f, anime(12), P::Movy));
  h = f.health(P::Movy);
  EXPECT_FALSE(h->open_until);
  EXPECT_EQ(h->consecutive_errors, 0u);
  EXPECT_EQ(h->successes, 1u);
}

TEST(ProviderAttempt, FramexMovieServersHaveSeparateBreakers) {
  Fixture f;
  f.stubs[P::FramexMovie2].fail(K::Upstream);
  for (int n = 0; n < 3; ++n) attempt(f, anime(1, 100 + n), P::FramexMovie2);
  EXPECT_TRUE(f.health(P::FramexMovie2)->open_until);
  EXPECT_EQ(attempt(f, anime(1, 200), P::FramexMovie2).error(), K::Upstream);
  EXPECT_EQ(f.health(P::FramexMovie2)->skipped, 1u);
  const auto calls = f.stubs[P::FramexMovie3].calls();
  attempt(f, anime(1, 200), P::FramexMovie3);
  EXPECT_EQ(f.stubs[P::FramexMovie3].calls(), calls + 1) << "server 3 is not held back";
  EXPECT_FALSE(f.health(P::FramexAnime));
}

TEST(ProviderAttempt, AFailureIsRememberedBrieflyPerRequestAndProvider) {
  Fixture f;
  f.stubs[P::Movy].fail(K::RateLimited).succeed(finished_source(P::Movy, "https://cdn.fake-media.net/m"));
  EXPECT_EQ(attempt(f, anime(1), P::Movy).error(), K::RateLimited);
  EXPECT_EQ(attempt(f, anime(1), P::Movy).error(), K::RateLimited);
  EXPECT_EQ(f.stubs[P::Movy].calls(), 1u);
  EXPECT_TRUE(attempt(f, anime(2), P::Movy));
  // The memo keys only what identifies the episode: a session does not split it.
  auto with_session = anime(1);
  with_session.session = "s";
  EXPECT_EQ(attempt(f, with_session, P::Movy).error(), K::RateLimited);
}

TEST(ProviderAttempt, ACachedCandidateIsProbedAgainAndRestampedWhenItsMasterChanged) {
  Fixture f;
  const std::string url = f.playable("cached", {720, 1080});
  f.stubs[P::Megaplay].succeed(nalvo::testing::bare_candidate(P::Megaplay, url));
  auto first = attempt(f, anime(), P::Megaplay);
  ASSERT_TRUE(first);
  EXPECT_EQ(f.health(P::Megaplay)->successes, 1u);

  // Unchanged master: the very same source, the breaker untouched.
  auto again = attempt(f, anime(), P::Megaplay);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get());
  EXPECT_EQ(f.stubs[P::Megaplay].calls(), 1u);
  EXPECT_EQ(f.health(P::Megaplay)->successes, 1u);

  // One variant stopped playing: a stamped copy, stored for the next attempt.
  f.engine->caches.playlist_cache.invalidate_all();
  f.engine->caches.probe_cache.invalidate_all();
  f.origin.route("GET", "/cached/seg0.ts").reply(404);
  auto changed = attempt(f, anime(), P::Megaplay);
  ASSERT_TRUE(changed);
  EXPECT_NE((*changed)->generation, (*first)->generation);
  EXPECT_EQ((*changed)->master_text->find("v0.m3u8"), std::string::npos);
  EXPECT_EQ(f.engine->caches.provider_source_cache.get(velto::source_cache_key(P::Megaplay, anime()))->get(),
            changed->get());
}

TEST(ProviderAttempt, ACachedCandidateThatNoLongerPlaysIsExtractedAgain) {
  Fixture f;
  const std::string url = f.playable("gone", {1080});
  const std::string fresh = f.playable("fresh", {1080});
  f.stubs[P::Megaplay]
      .succeed(nalvo::testing::bare_candidate(P::Megaplay, url))
      .succeed(nalvo::testing::bare_candidate(P::Megaplay, fresh));
  ASSERT_TRUE(attempt(f, anime(), P::Megaplay));
  f.engine->caches.playlist_cache.invalidate_all();
  f.engine->caches.probe_cache.invalidate_all();
  f.origin.route("GET", "/gone/master.m3u8").reply(404);
  auto again = attempt(f, anime(), P::Megaplay);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->url, fresh);
  EXPECT_EQ(f.stubs[P::Megaplay].calls(), 2u);
  EXPECT_TRUE(f.engine->caches.unready_master_cache.contains(url));
  EXPECT_EQ(f.health(P::Megaplay)->successes, 1u) << "an attempt with a candidate in hand is not counted";
}

// Masters that go unanswered: one the provider answered with nothing to play
// ends the attempt at once (below).
TEST(ProviderAttempt, ReadinessFailingTwiceEndsAfterTwoExtractions) {
  Fixture f;
  LogCapture log;
  f.origin.route("GET", "/broken/master.m3u8").reply(503, "busy");
  f.origin.route("GET", "/broken2/master.m3u8").reply(503, "busy");
  f.stubs[P::Megaplay]
      .succeed(nalvo::testing::bare_candidate(P::Megaplay, "https://cdn.fake-media.net/broken/master.m3u8"))
      .succeed(nalvo::testing::bare_candidate(P::Megaplay, "https://cdn.fake-media.net/broken2/master.m3u8"));
  auto outcome = attempt(f, anime(), P::Megaplay);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), K::Upstream);
  EXPECT_EQ(f.stubs[P::Megaplay].calls(), 2u);
  const std::string line = log.text();
  EXPECT_NE(line.find("stream provider failed... /ᐠ - ˕ -マ"), std::string::npos) << line;
  EXPECT_NE(line.find("provider=megaplay stage=readiness elapsed_ms="), std::string::npos) << line;
  EXPECT_NE(line.find("anilist_id=21 mal_id=20 title=None episode=2 language=sub error=Upstream"), std::string::npos)
      << line;
}

TEST(ProviderAttempt, ANonPlaylistMasterFromAProviderThatMadeItIsRefused) {
  Fixture f;
  auto candidate = nalvo::testing::bare_candidate(P::Movy, "https://cdn.fake-media.net/none.m3u8");
  f.origin.route("GET", "/none.m3u8").reply(200, "<html>hello</html>");
  f.stubs[P::Movy].succeed(candidate);
  // The provider answered with no playlist: unavailable at once, without a
  // second extraction.
  auto outcome = attempt(f, anime(), P::Movy);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), K::NotFound);
  EXPECT_EQ(f.stubs[P::Movy].calls(), 1u);
  EXPECT_TRUE(f.engine->caches.unready_master_cache.contains("https://cdn.fake-media.net/none.m3u8"));
}

// Lets variant v1 of the master at /<name>/ play again, then has the cached
// framex-title candidate looked at once more.
velto::Result<velto::SharedSource> attempt_once_v1_plays(Fixture& f, const std::string& name) {
  f.origin.route("GET", "/" + name + "/v1.m3u8").reply(200, "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nseg1.ts\n");
  return attempt(f, movie(), P::FramexTitle);
}

bool offers_v1(const velto::ResolvedSource& source) {
  return source.master_text->find("v1.m3u8") != std::string::npos;
}

// A provider that composes its master hands it over once, with the candidate;
// a variant a later look left out after one failure must be offered again
// when the variant plays again.
TEST(ProviderAttempt, AComposedMasterRegainsAVariantThatPlaysAgain) {
  Fixture f;
  const std::string url = f.playable("composed", {240, 360});
  f.stubs[P::FramexTitle].succeed(finished_source(P::FramexTitle, url, {240, 360}));
  ASSERT_TRUE(attempt(f, movie(), P::FramexTitle));

  f.origin.route("GET", "/composed/v1.m3u8").reply(500);
  auto narrowed = attempt(f, movie(), P::FramexTitle);
  ASSERT_TRUE(narrowed);
  EXPECT_FALSE(offers_v1(**narrowed));

  auto again = attempt_once_v1_plays(f, "composed");
  ASSERT_TRUE(again);
  EXPECT_EQ(f.stubs[P::FramexTitle].calls(), 1u) << "the cached candidate is looked at again";
  EXPECT_TRUE(offers_v1(**again)) << *(*again)->master_text;
  EXPECT_NE((*again)->generation, (*narrowed)->generation);
}

// The same when the variant already failed the check that finished the
// candidate: the provider hands over the narrowed source, and a later look
// still weighs the master it composed.
TEST(ProviderAttempt, AComposedMasterNarrowedWhenFinishedRegainsAVariant) {
  Fixture f;
  const std::string url = f.playable("finished", {240, 360});
  f.origin.route("GET", "/finished/v1.m3u8").reply(500);
  auto finished =
      f.run(velto::finalize_provider_source(f.resolution->fetch, finished_source(P::FramexTitle, url, {240, 360})));
  ASSERT_TRUE(finished);
  ASSERT_FALSE(offers_v1(*finished));
  f.stubs[P::FramexTitle].succeed(*finished);
  ASSERT_TRUE(attempt(f, movie(), P::FramexTitle));

  auto again = attempt_once_v1_plays(f, "finished");
  ASSERT_TRUE(again);
  EXPECT_EQ(f.stubs[P::FramexTitle].calls(), 1u) << "the cached candidate is looked at again";
  EXPECT_TRUE(offers_v1(**again)) << *(*again)->master_text;
}

}  // namespace
