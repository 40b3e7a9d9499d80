#include "platform/sync/mutex.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <mutex>
#include <vector>

#include "platform/tests/sync/async_harness.hpp"

namespace platform::sync {
namespace {

using test::Harness;
using test::yield_once;

class MutexTest : public ::testing::TestWithParam<unsigned> {};
INSTANTIATE_TEST_SUITE_P(Threads, MutexTest, test::kThreadCounts);

TEST_P(MutexTest, SerialisesCriticalSectionsThatSuspend) {
  Harness h(GetParam());
  Mutex m;
  int counter = 0;  // guarded only by `m`: TSan checks the hand-offs
  std::vector<Harness::TaskPtr> tasks;
  for (int i = 0; i < 40; ++i) {
    tasks.push_back(h.spawn([&]() -> asio::awaitable<void> {
      for (int round = 0; round < 5; ++round) {
        auto guard = co_await m.lock();
        EXPECT_TRUE(guard);
        int seen = counter;
        co_await yield_once();  // suspend inside the critical section
        counter = seen + 1;
      }
    }));
  }
  h.wait_all(tasks);
  h.finish();
  EXPECT_EQ(counter, 200);
  EXPECT_FALSE(m.is_locked());
}

TEST_P(MutexTest, WaitersGetTheLockInArrivalOrder) {
  Harness h(GetParam());
  Mutex m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<Harness::TaskPtr> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(h.spawn([&, i]() -> asio::awaitable<void> {
      auto guard = co_await m.lock();
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    }));
    h.wait_until([&] { return m.waiting() == static_cast<std::size_t>(i + 1); });
  }
  held.reset();
  h.wait_all(tasks);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_P(MutexTest, TryLockFailsWhileHeldAndGuardReleasesOnMoveAndUnlock) {
  Mutex m;
  auto first = m.try_lock();
  ASSERT_TRUE(first);
  EXPECT_FALSE(m.try_lock());
  Mutex::Guard moved = std::move(*first);
  EXPECT_FALSE(first->owns_lock());
  EXPECT_TRUE(moved.owns_lock());
  EXPECT_TRUE(m.is_locked());
  moved.unlock();
  EXPECT_FALSE(m.is_locked());
  moved.unlock();  // twice is harmless
  EXPECT_TRUE(m.try_lock());
}

TEST_P(MutexTest, CancelledWaiterLeavesTheQueue) {
  Harness h(GetParam());
  Mutex m;
  auto held = m.try_lock();
  std::optional<Result<Mutex::Guard>> outcome;
  auto waiter = h.spawn([&]() -> asio::awaitable<void> { outcome.emplace(co_await m.lock()); });
  h.wait_until([&] { return m.waiting() == 1; });
  h.cancel(waiter);
  h.wait_done(waiter);
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().kind, Errc::cancelled);
  EXPECT_EQ(m.waiting(), 0u);
  held.reset();
  EXPECT_FALSE(m.is_locked());
}

TEST_P(MutexTest, LockRacedAgainstATimerIsCancelledByTheTimer) {
  Harness h(GetParam());
  Mutex m;
  auto held = m.try_lock();
  bool timer_won = false;
  auto task = h.spawn([&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    auto r = co_await (m.lock() || timer.async_wait(asio::use_awaitable));
    timer_won = r.index() == 1;
  });
  h.wait_done(task);
  EXPECT_TRUE(timer_won);
  EXPECT_EQ(m.waiting(), 0u);
  held.reset();
  EXPECT_FALSE(m.is_locked());
}

// The lock is handed to the first waiter, and that waiter is cancelled before it
// can resume: the lock must reach the second waiter instead of being lost.
TEST_P(MutexTest, LockGrantedToACancelledWaiterPassesToTheNext) {
  Harness h(GetParam());
  Mutex m;
  std::optional<Mutex::Guard> held = m.try_lock();
  std::optional<Result<Mutex::Guard>> first_outcome;
  std::atomic<bool> second_locked{false};
  auto first = h.spawn([&]() -> asio::awaitable<void> { first_outcome.emplace(co_await m.lock()); });
  h.wait_until([&] { return m.waiting() == 1; });
  auto second = h.spawn([&]() -> asio::awaitable<void> {
    auto guard = co_await m.lock();
    second_locked = guard.has_value();
  });
  h.wait_until([&] { return m.waiting() == 2; });
  // On the first waiter's strand: grant it the lock, then cancel it before it resumes.
  h.on_strand(first, [&] {
    held.reset();
    first->signal.emit(asio::cancellation_type::terminal);
  });
  h.wait_all({first, second});
  ASSERT_TRUE(first_outcome);
  EXPECT_FALSE(*first_outcome);
  EXPECT_TRUE(second_locked);
  EXPECT_FALSE(m.is_locked());
}

// A coroutine that keeps running after being cancelled (throw_if_cancelled off)
// gets `cancelled` at once instead of joining the queue.
TEST_P(MutexTest, AlreadyCancelledCoroutineDoesNotQueue) {
  Harness h(GetParam());
  Mutex m;
  auto held = m.try_lock();
  std::optional<Result<Mutex::Guard>> outcome;
  auto task = h.spawn([&]() -> asio::awaitable<void> {
    co_await asio::this_coro::throw_if_cancelled(false);
    while (!detail::is_cancelled(co_await asio::this_coro::cancellation_state)) co_await yield_once();
    outcome.emplace(co_await m.lock());
  });
  h.cancel(task);
  h.wait_done(task);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(m.waiting(), 0u);
}

}  // namespace
}  // namespace platform::sync
