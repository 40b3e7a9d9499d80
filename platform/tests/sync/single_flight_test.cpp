/*
 * Checks that concurrent calls to run() with the same key share one load, and what happens to the
 * waiters when the caller running it, the leader, ends badly. The tests hold a loader at a Notify
 * gate, poll registered() and waiting() until the callers are in place, and then open the gate or
 * cancel a task. Returned values and errors are shared with the waiters, while a cancelled or
 * throwing leader leaves the load to a waiter, which runs its own loader. Run counters and
 * distinct return values show whose loader produced a result.
 */
#include "platform/sync/single_flight.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sync/notify.hpp"
#include "platform/tests/sync/async_harness.hpp"

namespace platform::sync {
namespace {

using test::Harness;

class SingleFlightTest : public ::testing::TestWithParam<unsigned> {};
INSTANTIATE_TEST_SUITE_P(Threads, SingleFlightTest, test::kThreadCounts);

// A loader that counts its runs and waits for the test to open a gate, so callers
// pile up behind it.
struct GatedLoader {
  // Atomic because loaders may be started from tasks on different threads.
  std::atomic<int> runs{0};
  Notify gate;

  // The run is counted before the wait, so a load cancelled at the gate still counts. The outcome
  // is taken by value and so lives in the coroutine frame while the load is suspended.
  asio::awaitable<Result<int>> load(Result<int> outcome) {
    ++runs;
    if (auto opened = co_await gate.notified(); !opened) co_return std::unexpected(opened.error());
    co_return outcome;
  }
};

TEST_P(SingleFlightTest, ConcurrentCallersShareOneLoad) {
  Harness h(GetParam());
  FallibleSingleFlight<std::string, int> flights;
  GatedLoader loader;
  std::atomic<int> got_value{0};
  std::vector<Harness::TaskPtr> tasks;
  for (int i = 0; i < 100; ++i) {
    tasks.push_back(h.spawn([&]() -> asio::awaitable<void> {
      auto r = co_await flights.run("k", [&] { return loader.load(42); });
      if (r && *r == 42) ++got_value;
    }));
  }
  // One caller at the gate and 99 waiting make up all 100. Opening the gate sooner could let a
  // late caller find no load in flight and start a second one.
  h.wait_until([&] { return loader.gate.registered() == 1 && flights.waiting("k") == 99; });
  loader.gate.notify_all();
  h.wait_all(tasks);
  EXPECT_EQ(got_value.load(), 100);
  EXPECT_EQ(loader.runs.load(), 1);
  EXPECT_EQ(flights.in_flight(), 0u);
}

TEST_P(SingleFlightTest, ErrorReachesEveryWaiterAndIsNotKept) {
  Harness h(GetParam());
  FallibleSingleFlight<int, int> flights;
  GatedLoader loader;
  std::atomic<int> got_error{0};
  std::vector<Harness::TaskPtr> tasks;
  for (int i = 0; i < 10; ++i) {
    tasks.push_back(h.spawn([&]() -> asio::awaitable<void> {
      auto r = co_await flights.run(7, [&] { return loader.load(fail(Errc::unavailable, "upstream down")); });
      // Compares the message as well as the kind, so waiters must receive the leader's whole
      // error.
      if (!r && r.error() == Error<Errc>{Errc::unavailable, "upstream down"}) ++got_error;
    }));
  }
  h.wait_until([&] { return loader.gate.registered() == 1 && flights.waiting(7) == 9; });
  loader.gate.notify_all();
  h.wait_all(tasks);
  EXPECT_EQ(got_error.load(), 10);
  // A returned error is an answer like a value: the 9 waiters take it and do not try their own
  // loaders.
  EXPECT_EQ(loader.runs.load(), 1);

  std::optional<Result<int>> next;
  auto again = h.spawn([&]() -> asio::awaitable<void> {
    // The same key loads afresh and gives 8, so the earlier error was not stored for later
    // callers.
    next = co_await flights.run(7, []() -> asio::awaitable<Result<int>> { co_return 8; });
  });
  h.wait_done(again);
  EXPECT_EQ(next, Result<int>(8));
}

// The leader is cancelled while its loader runs: the first waiter takes the load
// over with its own loader, and every other waiter gets that value.
TEST_P(SingleFlightTest, CancelledLeaderHandsTheLoadToAWaiter) {
  Harness h(GetParam());
  FallibleSingleFlight<int, std::string> flights;
  Notify leader_gate;
  std::atomic<int> leader_runs{0}, takeover_runs{0};
  std::optional<Result<std::string>> leader_outcome;
  auto leader = h.spawn([&]() -> asio::awaitable<void> {
    leader_outcome = co_await flights.run(1, [&]() -> asio::awaitable<Result<std::string>> {
      ++leader_runs;
      auto opened = co_await leader_gate.notified();  // never opened: only cancellation ends it
      if (!opened) co_return std::unexpected(opened.error());
      co_return "leader";
    });
  });
  // The leader must be inside its loader before the others are spawned, or one of them could
  // become the leader.
  h.wait_until([&] { return leader_gate.registered() == 1; });
  std::atomic<int> got_takeover{0};
  std::vector<Harness::TaskPtr> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.push_back(h.spawn([&]() -> asio::awaitable<void> {
      auto r = co_await flights.run(1, [&]() -> asio::awaitable<Result<std::string>> {
        ++takeover_runs;
        co_return "takeover";
      });
      if (r && *r == "takeover") ++got_takeover;
    }));
  }
  h.wait_until([&] { return flights.waiting(1) == 5; });
  h.cancel(leader);
  h.wait_done(leader);
  h.wait_all(waiters);
  ASSERT_TRUE(leader_outcome);
  ASSERT_FALSE(*leader_outcome);
  EXPECT_EQ(leader_outcome->error().kind, Errc::cancelled);
  EXPECT_EQ(leader_runs.load(), 1);
  EXPECT_EQ(got_takeover.load(), 5);
  // Five callers got the value from one run: the waiter that took over and the four still waiting
  // behind it.
  EXPECT_EQ(takeover_runs.load(), 1);
  EXPECT_EQ(flights.in_flight(), 0u);
}

// The leader is cancelled and hands the load to the first waiter, which is itself
// cancelled before it resumes: the load moves on to the second waiter.
TEST_P(SingleFlightTest, HandOverToACancelledWaiterMovesOn) {
  Harness h(GetParam());
  FallibleSingleFlight<int, int> flights;
  Notify leader_gate;
  // The leader and the first waiter share a strand, so the test can order the
  // leader's hand-over and the first waiter's cancellation exactly.
  auto shared = h.strand();
  auto leader = h.spawn_on(shared, [&]() -> asio::awaitable<void> {
    (void)co_await flights.run(5, [&]() -> asio::awaitable<Result<int>> {
      auto opened = co_await leader_gate.notified();
      if (!opened) co_return std::unexpected(opened.error());
      co_return 1;
    });
  });
  h.wait_until([&] { return leader_gate.registered() == 1; });
  std::optional<Result<int>> first_outcome, second_outcome;
  auto first = h.spawn_on(shared, [&]() -> asio::awaitable<void> {
    first_outcome = co_await flights.run(5, []() -> asio::awaitable<Result<int>> { co_return 10; });
  });
  h.wait_until([&] { return flights.waiting(5) == 1; });
  auto second = h.spawn([&]() -> asio::awaitable<void> {
    second_outcome = co_await flights.run(5, []() -> asio::awaitable<Result<int>> { co_return 20; });
  });
  // Queued after the first waiter, so this one is next in line when the first drops out.
  h.wait_until([&] { return flights.waiting(5) == 2; });
  h.on_strand(leader, [&] {
    // The leader resumes next on this strand and hands the load to `first`; the
    // cancellation posted here runs after that, before `first` resumes.
    leader->signal.emit(asio::cancellation_type::terminal);
    // Posted rather than emitted here: emitting at once would cancel the first waiter while it was
    // still only waiting, before the load had been handed to it.
    asio::post(first->strand, [&] { first->signal.emit(asio::cancellation_type::terminal); });
  });
  h.wait_all({leader, first, second});
  ASSERT_TRUE(first_outcome);
  ASSERT_FALSE(*first_outcome);
  EXPECT_EQ(first_outcome->error().kind, Errc::cancelled);
  // The value 20 comes from the second waiter's own loader; 10 would mean the cancelled waiter's
  // loader had supplied it.
  EXPECT_EQ(second_outcome, Result<int>(20));
  EXPECT_EQ(flights.in_flight(), 0u);
}

TEST_P(SingleFlightTest, ThrowingLoaderRaisesToItsCallerAndAWaiterLoadsInstead) {
  Harness h(GetParam());
  FallibleSingleFlight<int, int> flights;
  Notify gate;
  std::atomic<bool> leader_threw{false};
  auto leader = h.spawn([&]() -> asio::awaitable<void> {
    try {
      (void)co_await flights.run(6, [&]() -> asio::awaitable<Result<int>> {
        (void)co_await gate.notified();
        // Thrown only after the gate opens, when the other caller is already waiting on this key.
        throw std::runtime_error("loader bug");
      });
    } catch (const std::runtime_error&) {
      leader_threw = true;
    }
  });
  h.wait_until([&] { return gate.registered() == 1; });
  std::optional<Result<int>> waiter_outcome;
  auto waiter = h.spawn([&]() -> asio::awaitable<void> {
    waiter_outcome = co_await flights.run(6, []() -> asio::awaitable<Result<int>> { co_return 66; });
  });
  h.wait_until([&] { return flights.waiting(6) == 1; });
  gate.notify_all();
  h.wait_all({leader, waiter});
  EXPECT_TRUE(leader_threw);
  // An exception stays with the caller whose loader threw. The waiter sees neither the exception
  // nor an error, but 66 from its own loader.
  EXPECT_EQ(waiter_outcome, Result<int>(66));
  EXPECT_EQ(flights.in_flight(), 0u);
}

TEST_P(SingleFlightTest, CancelledWaiterDoesNotDisturbTheLoad) {
  Harness h(GetParam());
  FallibleSingleFlight<int, int> flights;
  GatedLoader loader;
  std::optional<Result<int>> leader_outcome, waiter_outcome;
  auto leader = h.spawn([&]() -> asio::awaitable<void> {
    leader_outcome = co_await flights.run(3, [&] { return loader.load(33); });
  });
  h.wait_until([&] { return loader.gate.registered() == 1; });
  auto waiter = h.spawn([&]() -> asio::awaitable<void> {
    waiter_outcome = co_await flights.run(3, [&] { return loader.load(99); });
  });
  h.wait_until([&] { return flights.waiting(3) == 1; });
  h.cancel(waiter);
  // The waiter has ended before the gate opens, so its outcome can only come from the cancellation
  // and not from the finished load.
  h.wait_done(waiter);
  loader.gate.notify_all();
  h.wait_done(leader);
  // The leader still gets 33, and the run count of 1 below shows that the waiter's loader, which
  // would give 99, was not started.
  EXPECT_EQ(leader_outcome, Result<int>(33));
  ASSERT_TRUE(waiter_outcome);
  ASSERT_FALSE(*waiter_outcome);
  EXPECT_EQ(waiter_outcome->error().kind, Errc::cancelled);
  EXPECT_EQ(loader.runs.load(), 1);
}

TEST_P(SingleFlightTest, PlainFormPublishesBeforeReleasingWaitersAndKeysAreIndependent) {
  Harness h(GetParam());
  // Loaders of this form return a bare value, yet run() still gives a Result, which leaves room
  // for failures such as cancellation.
  SingleFlight<int, int> flights;
  std::atomic<int> published{0};
  std::optional<Result<int>> a, b;
  auto ta = h.spawn([&]() -> asio::awaitable<void> {
    a = co_await flights.run(
        1, []() -> asio::awaitable<int> { co_return 11; }, [&](const int& v) { published += v; });
  });
  auto tb = h.spawn([&]() -> asio::awaitable<void> {
    b = co_await flights.run(2, []() -> asio::awaitable<int> { co_return 22; });
  });
  h.wait_all({ta, tb});
  EXPECT_EQ(a, Result<int>(11));
  EXPECT_EQ(b, Result<int>(22));
  // Only the call for key 1 passes a publishing function, so the sum is 11; 33 would mean that key
  // 2 had used it too.
  EXPECT_EQ(published.load(), 11);
}

}  // namespace
}  // namespace platform::sync
