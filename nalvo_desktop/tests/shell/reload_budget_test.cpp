/*
 * Replays timelines of failures against a ReloadBudget of three reloads per 60 seconds and
 * compares each wait it answers with the expected one. Every case gets a fresh budget, and the
 * reloads recorded earlier in a case decide its later answers.
 */
#include "nalvo_desktop/src/shell/reload_budget.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace nalvo_desktop::shell {
namespace {

using namespace std::chrono_literals;
using Clock = ReloadBudget::Clock;

// A failure `at` seconds after the start; the budget's answer must be `wait`.
// A failure that may reload at once is recorded as a reload, as the window does.
struct Failure {
  std::chrono::milliseconds at;
  std::chrono::milliseconds wait;
};

struct BudgetCase {
  const char* name;
  std::vector<Failure> failures;
};

TEST(ReloadBudget, CountsReloadsWithinTheLastMinuteOnly) {
  // In the last case the reloads at 0, 20 and 40 s fill the budget, so 59 s must wait 1 s. At 60 s
  // the first has left, and at 70 s the oldest is the one at 20 s, hence 10 s.
  const BudgetCase cases[] = {
      {"three at once are reloaded, the fourth waits for the first to leave the minute",
       {{0s, 0s}, {1s, 0s}, {2s, 0s}, {3s, 57s}}},
      {"failures long after three earlier ones are reloaded again",
       {{0s, 0s}, {1s, 0s}, {2s, 0s}, {10min, 0s}, {10min + 1s, 0s}, {10min + 2s, 0s}, {10min + 3s, 57s}}},
      {"one failure every half minute never waits",
       {{0s, 0s}, {30s, 0s}, {60s, 0s}, {90s, 0s}, {120s, 0s}, {150s, 0s}}},
      {"a reload exactly a minute old no longer counts",
       {{0s, 0s}, {1s, 0s}, {2s, 0s}, {60s, 0s}, {61s, 0s}, {61500ms, 500ms}}},
      {"the wait ends when the oldest of the last three leaves",
       {{0s, 0s}, {20s, 0s}, {40s, 0s}, {59s, 1s}, {60s, 0s}, {70s, 10s}}},
  };
  // Times are computed from this fixed point, so the test never sleeps.
  const Clock::time_point start{};
  for (const auto& c : cases) {
    ReloadBudget budget(3, 60s);
    for (const auto& failure : c.failures) {
      const Clock::time_point now = start + failure.at;
      EXPECT_EQ(budget.wait_at(now), Clock::duration(failure.wait))
          << c.name << ": failure at " << failure.at.count() << " ms";
      // A failure told to wait takes no place in the budget.
      if (budget.wait_at(now) == Clock::duration::zero()) budget.record(now);
    }
  }
}

}  // namespace
}  // namespace nalvo_desktop::shell
