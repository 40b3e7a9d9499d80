/*
 * Checks the capacity limiter from bounds and immediate takes to timed waits, cancellation, limit
 * changes and contention. Except in the last test, the limiter and its io_context are driven from
 * the test's own thread, so a waiter advances just while run_until is running. Tests use that to
 * fix the order of events: start an Acquirer, run until the limiter reports it as waiting, release
 * or cancel, then run until it is done. Each Acquirer has to stay at its address until its call
 * has finished.
 */
#include "packages/drevin/src/limiter.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using drevin::CapacityPermit;
using drevin::CapacitySnapshot;
using drevin::new_capacity_limiter;

// Runs `io` until `done` holds. The cap only keeps a broken build from hanging;
// nothing is asserted about how long it takes.
template <typename Done>
bool run_until(asio::io_context& io, Done done) {
  // The predicate is tested before anything runs, so a condition that already holds executes no
  // handler.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    // An io_context that has run out of work is left stopped, and later run calls would return at
    // once; restart clears that state.
    io.restart();
    // One handler per turn lets the predicate see each intermediate state. The 5 ms slice brings
    // control back to the deadline check when no handler is ready.
    io.run_one_for(5ms);
  }
  return true;
}

// One acquire_capacity call run on `io`, with its outcome.
struct Acquirer {
  // Tells a finished call that got no permit from one that is still waiting, since permit is empty
  // in both cases.
  bool done = false;
  std::optional<CapacityPermit> permit;
  // Bound to the running call through its slot, so it must outlive that call. It also makes
  // Acquirer impossible to copy or move, which is why vectors of them are created at full size.
  asio::cancellation_signal cancel;

  // The completion handler writes through this, so the Acquirer must not be destroyed before done
  // is set.
  void start(asio::io_context& io, std::shared_ptr<drevin::CapacityLimiter> limiter,
             std::chrono::steady_clock::duration timeout) {
    // Errors as values: a cancelled wait reports itself instead of throwing.
    auto call = [](std::shared_ptr<drevin::CapacityLimiter> limiter,
                   std::chrono::steady_clock::duration timeout)
        -> asio::awaitable<std::optional<CapacityPermit>> {
      co_await asio::this_coro::throw_if_cancelled(false);
      co_return co_await drevin::acquire_capacity(std::move(limiter), timeout);
    };
    // The lambda takes the limiter and timeout as parameters rather than captures: parameters live
    // in the coroutine frame, while the lambda object itself is gone when start returns.
    asio::co_spawn(io, call(std::move(limiter), timeout),
                   asio::bind_cancellation_slot(
                       cancel.slot(), [this](std::exception_ptr e, std::optional<CapacityPermit> p) {
                         if (e) {
                           try {
                             std::rethrow_exception(e);
                           } catch (const std::exception& x) {
                             // The exception is turned into a test failure here, and done is still
                             // set below, so run_until ends promptly instead of running to its
                             // cap.
                             ADD_FAILURE() << "acquire threw: " << x.what();
                           }
                         }
                         permit = std::move(p);
                         done = true;
                       }));
  }
};

TEST(NewCapacityLimiter, NormalisesItsBounds) {
  struct Case {
    std::uint64_t minimum, initial, maximum;
    std::uint64_t expected_minimum, expected_limit, expected_maximum;
  };
  // In {8, 100, 4} the maximum lies under the minimum and is raised to 8, then the initial 100 is
  // cut to 8. In {0, 5, 0} both bounds become 1, and so does the limit.
  const Case cases[] = {
      {0, 0, 0, 1, 1, 1},     {8, 100, 4, 8, 8, 8},  {2, 1, 10, 2, 2, 10},
      {2, 50, 10, 2, 10, 10}, {4, 16, 64, 4, 16, 64}, {0, 5, 0, 1, 1, 1},
  };
  for (const auto& c : cases) {
    const auto limiter = new_capacity_limiter(c.minimum, c.initial, c.maximum);
    const CapacitySnapshot expected{.active = 0,
                                    .limit = c.expected_limit,
                                    .minimum = c.expected_minimum,
                                    .maximum = c.expected_maximum};
    EXPECT_EQ(drevin::capacity_snapshot(*limiter), expected)
        << c.minimum << "," << c.initial << "," << c.maximum;
  }
}

TEST(TryAcquireCapacity, TakesFreeSlotsAndLeavesAFullLimiterAlone) {
  const auto limiter = new_capacity_limiter(1, 2, 4);
  auto a = drevin::try_acquire_capacity(limiter);
  auto b = drevin::try_acquire_capacity(limiter);
  ASSERT_TRUE(a && b);
  const auto full = limiter->snapshot();
  EXPECT_EQ(full.active, 2u);
  EXPECT_EQ(full.peak, 2u);
  EXPECT_FALSE(drevin::try_acquire_capacity(limiter));
  // A refused attempt must leave the snapshot equal to the one taken before it.
  EXPECT_EQ(limiter->snapshot(), full);

  a.reset();
  EXPECT_EQ(limiter->active(), 1u);
  // The peak is a high-water mark: active went from 2 to 1, the peak stays 2.
  EXPECT_EQ(limiter->snapshot().peak, 2u);
}

TEST(CapacityPermit, MovesWithoutReleasingAndKeepsTheLimiterAlive) {
  std::weak_ptr<drevin::CapacityLimiter> weak;
  std::optional<CapacityPermit> permit;
  {
    // The local shared_ptr dies with this block, so afterwards the permit holds the limiter's one
    // remaining owner and the weak_ptr shows when it lets go.
    auto limiter = new_capacity_limiter(1, 1, 1);
    weak = limiter;
    permit = drevin::try_acquire_capacity(limiter);
  }
  ASSERT_FALSE(weak.expired());
  CapacityPermit moved = std::move(*permit);
  // Destroys the moved-from permit, which no longer owns the slot and must not release it.
  permit.reset();
  EXPECT_EQ(weak.lock()->active(), 1u);
  moved = std::move(moved);  // self-move keeps the slot
  EXPECT_EQ(weak.lock()->active(), 1u);
  {
    CapacityPermit gone = std::move(moved);
  }
  // Destroying the last permit gave back the slot and the last reference together.
  EXPECT_TRUE(weak.expired());
}

TEST(AcquireCapacity, WaitsForAReleaseAndCountsOneWait) {
  asio::io_context io;
  const auto limiter = new_capacity_limiter(2, 2, 2);
  auto first = limiter->try_acquire();
  auto second = limiter->try_acquire();
  Acquirer third;
  third.start(io, limiter, 10s);
  // Releasing before the call has queued would let it take the free slot directly, and waits would
  // stay 0.
  ASSERT_TRUE(run_until(io, [&] { return limiter->waiting() == 1; }));
  EXPECT_FALSE(third.done);

  first.reset();
  ASSERT_TRUE(run_until(io, [&] { return third.done; }));
  EXPECT_TRUE(third.permit.has_value());
  const auto s = limiter->snapshot();
  EXPECT_EQ(s.active, 2u);
  EXPECT_EQ(s.waits, 1u);
  EXPECT_EQ(s.rejected, 0u);
  EXPECT_EQ(limiter->waiting(), 0u);
}

TEST(AcquireCapacity, TimesOutWhenNothingIsReleased) {
  asio::io_context io;
  const auto limiter = new_capacity_limiter(1, 1, 1);
  auto held = limiter->try_acquire();
  const auto peak = limiter->snapshot().peak;
  // A zero timeout with no slot free is counted like a real wait that ran out: two calls give
  // waits 2 and rejected 2.
  for (auto timeout : {std::chrono::steady_clock::duration(0), std::chrono::steady_clock::duration(1ms)}) {
    Acquirer late;
    late.start(io, limiter, timeout);
    ASSERT_TRUE(run_until(io, [&] { return late.done; }));
    EXPECT_FALSE(late.permit.has_value());
  }
  const auto s = limiter->snapshot();
  EXPECT_EQ(s.waits, 2u);
  EXPECT_EQ(s.rejected, 2u);
  EXPECT_EQ(s.peak, peak);
  EXPECT_EQ(s.active, 1u);
  EXPECT_EQ(limiter->waiting(), 0u);
}

TEST(AcquireCapacity, FreeSlotIsTakenEvenWithNoTimeLeft) {
  asio::io_context io;
  const auto limiter = new_capacity_limiter(1, 1, 1);
  Acquirer now;
  now.start(io, limiter, 0s);
  ASSERT_TRUE(run_until(io, [&] { return now.done; }));
  EXPECT_TRUE(now.permit.has_value());
  // A free slot is taken before the timeout matters, so the call never becomes a wait.
  EXPECT_EQ(limiter->snapshot().waits, 0u);
}

TEST(StoreLimit, RaisingWakesEveryWaiter) {
  asio::io_context io;
  const auto limiter = new_capacity_limiter(1, 1, 8);
  auto held = limiter->try_acquire();
  std::vector<Acquirer> waiters(3);
  for (auto& w : waiters) w.start(io, limiter, 30s);
  ASSERT_TRUE(run_until(io, [&] { return limiter->waiting() == 3; }));

  // With one permit held, a limit of 4 opens 4 - 1 = 3 slots, one for each waiter. Nothing is
  // released here, so the change of limit alone has to wake them.
  limiter->store_limit(4);
  ASSERT_TRUE(run_until(io, [&] {
    return std::all_of(waiters.begin(), waiters.end(), [](const Acquirer& w) { return w.done; });
  }));
  for (const auto& w : waiters) EXPECT_TRUE(w.permit.has_value());
  EXPECT_EQ(limiter->snapshot().active, 4u);
  EXPECT_EQ(limiter->snapshot().peak, 4u);
  EXPECT_EQ(limiter->snapshot().waits, 3u);
}

TEST(StoreLimit, LoweringRevokesNothing) {
  const auto limiter = new_capacity_limiter(1, 4, 4);
  std::vector<CapacityPermit> held;
  for (int i = 0; i < 4; ++i) held.push_back(*limiter->try_acquire());
  // Four permits are out against a limit of 2, so active must fall below 2 before a new one is
  // granted. Two releases bring it to 2, which is still full; the third brings it to 1.
  limiter->store_limit(2);
  EXPECT_EQ(limiter->active(), 4u);
  EXPECT_FALSE(limiter->try_acquire());
  held.pop_back();
  held.pop_back();
  EXPECT_FALSE(limiter->try_acquire());  // 2 active, limit 2
  held.pop_back();
  EXPECT_TRUE(limiter->try_acquire());

  limiter->store_limit(100);  // kept within the bounds
  EXPECT_EQ(limiter->limit(), 4u);
  limiter->store_limit(0);
  EXPECT_EQ(limiter->limit(), 1u);
}

TEST(AcquireCapacity, ReleasesServeWaitersInArrivalOrder) {
  asio::io_context io;
  const auto limiter = new_capacity_limiter(1, 1, 1);
  std::optional<CapacityPermit> held = limiter->try_acquire();
  std::vector<Acquirer> waiters(3);
  for (std::size_t i = 0; i < waiters.size(); ++i) {
    waiters[i].start(io, limiter, 30s);
    // The next waiter starts only once this one is queued, which fixes the arrival order the test
    // relies on.
    ASSERT_TRUE(run_until(io, [&] { return limiter->waiting() == i + 1; }));
  }
  for (std::size_t i = 0; i < waiters.size(); ++i) {
    held.reset();
    ASSERT_TRUE(run_until(io, [&] { return waiters[i].done; }));
    ASSERT_TRUE(waiters[i].permit.has_value());
    for (std::size_t later = i + 1; later < waiters.size(); ++later) {
      EXPECT_FALSE(waiters[later].done) << "waiter " << later << " before " << i;
    }
    // The slot passes to held without being released, so the reset at the top of the next round is
    // the single release that serves the next waiter.
    held = std::move(waiters[i].permit);
    waiters[i].permit.reset();
  }
  EXPECT_EQ(limiter->snapshot().waits, 3u);
}

TEST(AcquireCapacity, WokenWaiterThatLosesTheSlotWaitsAgain) {
  asio::io_context io;
  const auto limiter = new_capacity_limiter(1, 1, 1);
  auto held = limiter->try_acquire();
  Acquirer waiter;
  waiter.start(io, limiter, 30s);
  ASSERT_TRUE(run_until(io, [&] { return limiter->waiting() == 1; }));

  held.reset();                       // wakes the waiter ...
  // The io_context does not run between the release and this call, so the woken waiter cannot get
  // in first.
  held = limiter->try_acquire();      // ... but the slot is taken before it looks
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(run_until(io, [&] { return limiter->waiting() == 1; }));
  EXPECT_FALSE(waiter.done);

  held.reset();
  ASSERT_TRUE(run_until(io, [&] { return waiter.done; }));
  EXPECT_TRUE(waiter.permit.has_value());
  EXPECT_EQ(limiter->snapshot().waits, 1u);  // one call, counted once
  EXPECT_EQ(limiter->snapshot().rejected, 0u);
}

TEST(AcquireCapacity, CancelledWaiterLosesNoSlot) {
  // Both orders of "release" and "the first waiter is cancelled": the slot must
  // end up with the second waiter or the first, never with nobody.
  for (bool cancel_first : {true, false}) {
    asio::io_context io;
    const auto limiter = new_capacity_limiter(1, 1, 1);
    auto held = limiter->try_acquire();
    Acquirer a, b;
    a.start(io, limiter, 30s);
    ASSERT_TRUE(run_until(io, [&] { return limiter->waiting() == 1; }));
    b.start(io, limiter, 30s);
    ASSERT_TRUE(run_until(io, [&] { return limiter->waiting() == 2; }));

    if (cancel_first) a.cancel.emit(asio::cancellation_type::terminal);
    held.reset();
    // After a release the first waiter may already own the slot when the cancellation reaches it,
    // so in this order either waiter may win.
    if (!cancel_first) a.cancel.emit(asio::cancellation_type::terminal);

    // If a won the slot, b is rightly still queued; requiring b.done as well would stall until b's
    // own timeout.
    ASSERT_TRUE(run_until(io, [&] { return a.done && (a.permit.has_value() || b.done); }))
        << "cancel_first=" << cancel_first;
    EXPECT_NE(a.permit.has_value(), b.permit.has_value()) << "cancel_first=" << cancel_first;
    EXPECT_EQ(limiter->active(), 1u);
    // Cancellation is not a timeout and must not count as a rejection.
    EXPECT_EQ(limiter->snapshot().rejected, 0u);
    if (cancel_first) {
      EXPECT_TRUE(b.permit.has_value());
    }
    // Let a still-waiting b go before the io_context dies.
    a.permit.reset();
    ASSERT_TRUE(run_until(io, [&] { return b.done; }));
  }
}

TEST(AcquireCapacity, ManyThreadsNeverExceedTheLimit) {
  asio::io_context io;
  const auto limiter = new_capacity_limiter(3, 3, 3);
  // The tasks keep their own count of holders, so the bound is checked independently of the
  // limiter's figures.
  std::atomic<int> inside{0}, most{0}, granted{0};
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto permit = co_await drevin::acquire_capacity(limiter, 60s);
          if (!permit) co_return;
          const int now = inside.fetch_add(1) + 1;
          int seen = most.load();
          // Raises most to now. A failed exchange reloads seen, and the loop ends once another
          // thread has stored a value at least as large.
          while (seen < now && !most.compare_exchange_weak(seen, now)) {
          }
          // Hold the slot across a suspension so others really contend for it.
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          // Lowered before the permit is destroyed at the end of the coroutine, so inside never
          // counts a task that has given its slot back.
          inside.fetch_sub(1);
          granted.fetch_add(1);
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
  // run returns when no work is left, so after the joins all tasks have ended and the counters are
  // final.
  for (auto& t : threads) t.join();
  EXPECT_EQ(granted.load(), kTasks);
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(limiter->active(), 0u);
  EXPECT_LE(limiter->snapshot().peak, 3u);
  EXPECT_EQ(limiter->snapshot().rejected, 0u);
}

}  // namespace
