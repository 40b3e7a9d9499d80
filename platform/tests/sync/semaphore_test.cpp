/*
 * Checks a coroutine semaphore: its permit count, the order in which waiters are served, and how a
 * wait ends by cancellation, a timer or closing. Where order matters, a test spawns tasks that
 * suspend in acquire() and polls waiting() until the queue has the expected length, because a
 * spawned task may not have got there yet. Tasks capture the test's locals by reference, so a test
 * waits for them before those locals go out of scope.
 */
#include "platform/sync/semaphore.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/tests/sync/async_harness.hpp"

namespace platform::sync {
namespace {

using test::Harness;
using test::yield_once;

class SemaphoreTest : public ::testing::TestWithParam<unsigned> {};
INSTANTIATE_TEST_SUITE_P(Threads, SemaphoreTest, test::kThreadCounts);

TEST_P(SemaphoreTest, NeverMoreHoldersThanPermits) {
  Harness h(GetParam());
  Semaphore sem(3);
  std::atomic<int> holders{0};
  std::atomic<int> peak{0};
  std::vector<Harness::TaskPtr> tasks;
  for (int i = 0; i < 30; ++i) {
    tasks.push_back(h.spawn([&]() -> asio::awaitable<void> {
      for (int round = 0; round < 3; ++round) {
        auto permit = co_await sem.acquire();
        EXPECT_TRUE(permit);
        int now = ++holders;
        int seen = peak.load();
        // A failed exchange loads the current peak into seen, so the loop ends once the stored
        // peak is no lower than now. With now 3 and seen 2, another task storing 3 first sets seen
        // to 3 and ends the loop.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // Suspending with the permit held gives other tasks a chance to overlap, even on one
        // thread.
        co_await yield_once();
        // Counted down before the permit is destroyed at the end of the round, so a slot already
        // given back is not still counted as held.
        --holders;
      }
    }));
  }
  h.wait_all(tasks);
  EXPECT_LE(peak.load(), 3);
  EXPECT_EQ(sem.available(), 3u);
}

TEST_P(SemaphoreTest, TryAcquireAndCountChanges) {
  Semaphore sem(2);
  auto a = sem.try_acquire();
  auto b = sem.try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(sem.try_acquire());
  EXPECT_EQ(sem.available(), 0u);
  a.reset();
  EXPECT_EQ(sem.available(), 1u);
  b->forget();  // this slot is gone for good
  b.reset();
  EXPECT_EQ(sem.available(), 1u);
  sem.add_permits(3);
  EXPECT_EQ(sem.available(), 4u);
  // Only permits that are there can be taken: 10 asked for, 4 available, so 4 is returned and the
  // count stops at 0.
  EXPECT_EQ(sem.forget_permits(10), 4u);
  EXPECT_EQ(sem.available(), 0u);
  EXPECT_FALSE(sem.try_acquire());
}

TEST_P(SemaphoreTest, ReleasedPermitsGoToWaitersInArrivalOrder) {
  Harness h(GetParam());
  Semaphore sem(0);
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<Harness::TaskPtr> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(h.spawn([&, i]() -> asio::awaitable<void> {
      auto permit = co_await sem.acquire();
      EXPECT_TRUE(permit);
      std::lock_guard lock(order_mutex);
      order.push_back(i);
      permit->forget();  // keep the count at zero so the order is the grant order
    }));
    // Each task is queued before the next is spawned, which fixes the arrival order as 0, 1, 2, 3.
    h.wait_until([&] { return sem.waiting() == static_cast<std::size_t>(i + 1); });
  }
  // A newcomer's try_acquire() cannot jump the queue: permits go to waiters first.
  for (int i = 0; i < 4; ++i) {
    sem.add_permits(1);
    EXPECT_FALSE(sem.try_acquire());
    // Without this wait, two tasks granted in turn could reach the mutex in either order on
    // several threads.
    h.wait_until([&] {
      std::lock_guard lock(order_mutex);
      return order.size() == static_cast<std::size_t>(i + 1);
    });
  }
  h.wait_all(tasks);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_P(SemaphoreTest, WaitEndsByCancellationSignalOrTimer) {
  enum class How { signal, timer };
  for (How how : {How::signal, How::timer}) {
    SCOPED_TRACE(how == How::signal ? "signal" : "timer");
    Harness h(GetParam());
    Semaphore sem(0);
    std::atomic<bool> cancelled{false};
    auto task = h.spawn([&]() -> asio::awaitable<void> {
      if (how == How::signal) {
        auto permit = co_await sem.acquire();
        cancelled = !permit && permit.error().kind == Errc::cancelled;
      } else {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
        // The timer is the right operand, so index 1 means it finished first; the operator then
        // cancels the pending acquire().
        auto r = co_await (sem.acquire() || timer.async_wait(asio::use_awaitable));
        cancelled = r.index() == 1;
      }
    });
    if (how == How::signal) {
      h.wait_until([&] { return sem.waiting() == 1; });
      h.cancel(task);
    }
    h.wait_done(task);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(sem.waiting(), 0u);
    EXPECT_EQ(sem.available(), 0u);
  }
}

TEST_P(SemaphoreTest, PermitGrantedToACancelledWaiterPassesToTheNext) {
  Harness h(GetParam());
  Semaphore sem(0);
  std::optional<Result<Semaphore::Permit>> first_outcome;
  std::atomic<bool> second_got{false};
  auto first = h.spawn([&]() -> asio::awaitable<void> { first_outcome.emplace(co_await sem.acquire()); });
  h.wait_until([&] { return sem.waiting() == 1; });
  auto second = h.spawn([&]() -> asio::awaitable<void> {
    auto permit = co_await sem.acquire();
    second_got = permit.has_value();
  });
  h.wait_until([&] { return sem.waiting() == 2; });
  // Both steps run in one handler on the first task's strand, so that task cannot resume between
  // the grant and the cancellation.
  h.on_strand(first, [&] {
    sem.add_permits(1);  // granted to the first waiter...
    first->signal.emit(asio::cancellation_type::terminal);  // ...which is cancelled before it resumes
  });
  h.wait_all({first, second});
  ASSERT_TRUE(first_outcome);
  EXPECT_FALSE(*first_outcome);
  EXPECT_TRUE(second_got);
  EXPECT_EQ(sem.available(), 1u);  // the second waiter's permit came back when it ended
}

TEST_P(SemaphoreTest, CloseFailsWaitersAndLaterAcquisitions) {
  Harness h(GetParam());
  Semaphore sem(0);
  std::optional<Result<Semaphore::Permit>> waiting_outcome, later_outcome;
  auto waiter = h.spawn([&]() -> asio::awaitable<void> { waiting_outcome.emplace(co_await sem.acquire()); });
  h.wait_until([&] { return sem.waiting() == 1; });
  sem.close();
  h.wait_done(waiter);
  auto later = h.spawn([&]() -> asio::awaitable<void> { later_outcome.emplace(co_await sem.acquire()); });
  h.wait_done(later);
  for (auto* outcome : {&waiting_outcome, &later_outcome}) {
    ASSERT_TRUE(*outcome);
    ASSERT_FALSE(**outcome);
    EXPECT_EQ((*outcome)->error().kind, Errc::unavailable);
  }
  // A permit added after close() does not open the semaphore again.
  sem.add_permits(1);
  EXPECT_FALSE(sem.try_acquire());
}

}  // namespace
}  // namespace platform::sync
