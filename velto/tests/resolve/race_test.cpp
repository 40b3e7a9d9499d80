/*
 * Races scripted providers against each other and checks which one wins, which error is reported
 * when none does, and what becomes of the losers. Each test scripts the fixture's stubs first,
 * then runs start_provider_race to its end and reads the outcome, the stubs' call counts and the
 * breakers' health. Providers run side by side but are judged in a fixed order, so a quick success
 * waits until the providers before it have failed.
 */
#include "velto/src/resolve/race.hpp"
#include "velto/tests/resolve/resolution_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace resolve_test;

// One race: how each provider ends, how long the first two take, and the expected result. `error`
// is read only when `winner` is empty, so rows with a winner leave it at its default.
struct Row {
  const char* name;
  std::optional<StreamErrorKind> framex, megaplay, megavid, movy;  // none: succeeds
  std::chrono::milliseconds framex_delay, megaplay_delay;
  std::optional<P> winner;
  StreamErrorKind error = StreamErrorKind::NotFound;
};

// Megaplay and megavid hand back bare candidates, checked against the origin.
void script(Fixture& f, P provider, std::optional<StreamErrorKind> kind, std::chrono::milliseconds delay) {
  // Has to run before the race starts, since the stub answers from what is queued here.
  auto& stub = f.stubs[provider];
  const std::string name(velto::provider_label(provider));
  if (kind) {
    stub.fail(*kind, delay);
  } else if (provider == P::Megaplay || provider == P::Megavid) {
    stub.succeed(nalvo::testing::bare_candidate(provider, f.playable(name)), delay);
  } else {
    stub.succeed(finished_source(provider, "https://cdn.fake-media.net/" + name), delay);
  }
}

TEST(ProviderRace, TheEarliestProviderInOrderThatSucceedsWins) {
  using K = StreamErrorKind;
  // In "kinds" the first provider is rate-limited and the second fails with Upstream, and Upstream
  // is reported: the kind of error decides, not the order. In the third row megaplay is ready at
  // once but wins only after framex fails at 60 ms; in the fourth framex wins at 120 ms although
  // megaplay was ready at about 10 ms.
  const Row rows[] = {
      {"kinds", K::RateLimited, K::Upstream, K::NotFound, K::NotFound, 0ms, 0ms, std::nullopt, K::Upstream},
      {"all unavailable", K::NotFound, K::NotFound, K::NotFound, K::NotFound, 0ms, 0ms, std::nullopt, K::NotFound},
      {"later wins once earlier fails", K::Upstream, std::nullopt, std::nullopt, std::nullopt, 60ms, 0ms, P::Megaplay},
      {"earlier wins though slower", std::nullopt, std::nullopt, K::NotFound, K::NotFound, 120ms, 10ms, P::FramexAnime},
  };
  for (const auto& row : rows) {
    // A new fixture for each row, because remembered failures, cached sources and breaker counts
    // would otherwise carry over into the next race.
    Fixture f;
    script(f, P::FramexAnime, row.framex, row.framex_delay);
    script(f, P::Megaplay, row.megaplay, row.megaplay_delay);
    script(f, P::Megavid, row.megavid, 0ms);
    script(f, P::Movy, row.movy, 0ms);
    auto outcome = f.run(velto::start_provider_race(*f.resolution, anime(), std::nullopt));
    if (row.winner) {
      ASSERT_TRUE(outcome) << row.name;
      EXPECT_EQ((*outcome)->provider, *row.winner) << row.name;
    } else {
      ASSERT_FALSE(outcome) << row.name;
      EXPECT_EQ(outcome.error(), row.error) << row.name;
    }
    // The title provider does not apply to an anime request, so it must not be started even when
    // all the others fail.
    EXPECT_EQ(f.stubs[P::FramexTitle].calls(), 0u) << row.name;
  }
}

TEST(ProviderRace, AWinnerCancelsTheAttemptsStillRunningAndLeavesTheirBreakersAlone) {
  Fixture f;
  // The short delay lets the other three start and hang before there is a winner, so there is
  // something to cancel.
  f.stubs[P::FramexAnime].succeed(finished_source(P::FramexAnime, "https://cdn.fake-media.net/f"), 10ms);
  f.stubs[P::Megaplay].hang();
  f.stubs[P::Megavid].hang();
  f.stubs[P::Movy].hang();
  auto outcome = f.run(velto::start_provider_race(*f.resolution, anime(), std::nullopt));
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)->provider, P::FramexAnime);
  for (P loser : {P::Megaplay, P::Megavid, P::Movy}) {
    EXPECT_EQ(f.stubs[loser].calls(), 1u);
    EXPECT_EQ(f.stubs[loser].running(), 0u) << "awaited after cancellation";
    EXPECT_EQ(f.stubs[loser].cancelled(), 1u);
    auto h = f.health(loser);
    ASSERT_TRUE(h);
    // A cancelled attempt says nothing about its provider's health, so it counts as neither error,
    // success nor miss. The entry itself exists, since the attempt did begin.
    EXPECT_EQ(h->errors + h->successes + h->missing, 0u);
    EXPECT_FALSE(h->probing);
  }
  EXPECT_EQ(f.health(P::FramexAnime)->successes, 1u);
}

TEST(ProviderRace, OnlyApplicableProvidersRunFromTheStart) {
  {
    Fixture f;
    f.stubs[P::Movy].fail(StreamErrorKind::NotFound);
    f.stubs[P::FramexTitle].succeed(finished_source(P::FramexTitle, "https://cdn.fake-media.net/t"));
    // Passing Movy as the last argument does not limit the race to it: Movy finds nothing and the
    // title provider still wins.
    auto outcome = f.run(velto::start_provider_race(*f.resolution, movie(), P::Movy));
    ASSERT_TRUE(outcome);
    EXPECT_EQ((*outcome)->provider, P::FramexTitle);
    for (P never : {P::FramexAnime, P::Megaplay, P::Megavid}) EXPECT_EQ(f.stubs[never].calls(), 0u);
  }
  {
    Fixture f;
    f.stubs[P::Megaplay].fail(StreamErrorKind::Busy);
    // With zeros for the last two arguments Movy is not tried, and the Busy from megaplay becomes
    // the result of the whole race.
    auto outcome = f.run(velto::start_provider_race(*f.resolution, anime(2, 0, 0), std::nullopt));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), StreamErrorKind::Busy);
    EXPECT_EQ(f.stubs[P::Megaplay].calls(), 1u);
    EXPECT_EQ(f.stubs[P::Movy].calls(), 0u);
  }
}

// A provider that never answers is ended by its budget and counts as Upstream.
TEST(ProviderRace, AProviderThatNeverAnswersEndsAtItsBudget) {
  Fixture f;
  // Framex comes before megaplay in the order, so megaplay's success cannot win until the budget
  // has ended this attempt.
  f.stubs[P::FramexAnime].hang();
  f.stubs[P::Megaplay].succeed(nalvo::testing::bare_candidate(P::Megaplay, f.playable("m")));
  f.stubs[P::Megavid].fail(StreamErrorKind::NotFound);
  f.stubs[P::Movy].fail(StreamErrorKind::NotFound);
  auto outcome = f.run(velto::start_provider_race(*f.resolution, anime(), std::nullopt));
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)->provider, P::Megaplay);
  // Unlike a loser cancelled by a winner, an attempt that used up its budget is counted against
  // its provider.
  EXPECT_EQ(f.health(P::FramexAnime)->errors, 1u);
}

}  // namespace
