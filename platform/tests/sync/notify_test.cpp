#include "platform/sync/notify.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <mutex>
#include <vector>

#include "platform/tests/sync/async_harness.hpp"

namespace platform::sync {
namespace {

using test::Harness;
using Outcome = Notify::WaitOutcome;

class NotifyTest : public ::testing::TestWithParam<unsigned> {};
INSTANTIATE_TEST_SUITE_P(Threads, NotifyTest, test::kThreadCounts);

TEST_P(NotifyTest, StoredWakeupIsAtMostOneAndSurvivesAnUnconsumedRegistration) {
  Notify n;
  n.notify_one();
  n.notify_one();
  EXPECT_TRUE(n.has_stored_wakeup());
  {
    Notify::Registration first(n);
    EXPECT_TRUE(first.woken());
    EXPECT_FALSE(n.has_stored_wakeup());
    Notify::Registration second(n);
    EXPECT_FALSE(second.woken());  // two calls stored one wake-up, not two
  }
  // `first` never waited, so its wake-up was handed on (stored again) when it was dropped.
  EXPECT_TRUE(n.has_stored_wakeup());
  EXPECT_TRUE(Notify::Registration(n).woken());

  Notify all;
  all.notify_all();  // nobody registered: nothing is kept
  EXPECT_FALSE(all.has_stored_wakeup());
  EXPECT_FALSE(Notify::Registration(all).woken());
}

TEST_P(NotifyTest, WakeupBetweenRegistrationAndWaitIsNotMissed) {
  Harness h(GetParam());
  for (bool all : {false, true}) {
    SCOPED_TRACE(all ? "notify_all" : "notify_one");
    Notify n;
    std::atomic<bool> registered{false}, notified{false};
    std::atomic<bool> go{false};
    auto task = h.spawn([&]() -> asio::awaitable<void> {
      auto reg = n.registration();
      registered = true;
      while (!go) co_await test::yield_once();  // the "look at the condition" step
      notified = (co_await reg.wait()).has_value();
    });
    h.wait_until([&] { return registered.load(); });
    if (all) n.notify_all(); else n.notify_one();
    go = true;
    h.wait_done(task);
    EXPECT_TRUE(notified);
    EXPECT_FALSE(n.has_stored_wakeup());
  }
}

TEST_P(NotifyTest, NotifyOneWakesInRegistrationOrderAndNotifyAllWakesEveryone) {
  Harness h(GetParam());
  Notify n;
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<Harness::TaskPtr> tasks;
  for (int i = 0; i < 6; ++i) {
    tasks.push_back(h.spawn([&, i]() -> asio::awaitable<void> {
      EXPECT_TRUE(co_await n.notified());
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    }));
    h.wait_until([&] { return n.registered() == static_cast<std::size_t>(i + 1); });
  }
  auto woken = [&] {
    std::lock_guard lock(order_mutex);
    return order.size();
  };
  n.notify_one();
  h.wait_until([&] { return woken() == 1; });
  n.notify_one();
  h.wait_until([&] { return woken() == 2; });
  n.notify_all();
  h.wait_all(tasks);
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0], 0);
  EXPECT_EQ(order[1], 1);
  EXPECT_FALSE(n.has_stored_wakeup());
}

TEST_P(NotifyTest, WaitEndsByCancellationSignalOrTimer) {
  enum class How { signal, timer };
  for (How how : {How::signal, How::timer}) {
    SCOPED_TRACE(how == How::signal ? "signal" : "timer");
    Harness h(GetParam());
    Notify n;
    std::atomic<bool> cancelled{false};
    auto task = h.spawn([&]() -> asio::awaitable<void> {
      if (how == How::signal) {
        auto r = co_await n.notified();
        cancelled = !r && r.error().kind == Errc::cancelled;
      } else {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
        auto r = co_await (n.notified() || timer.async_wait(asio::use_awaitable));
        cancelled = r.index() == 1;
      }
    });
    if (how == How::signal) {
      h.wait_until([&] { return n.registered() == 1; });
      h.cancel(task);
    }
    h.wait_done(task);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(n.registered(), 0u);
    EXPECT_FALSE(n.has_stored_wakeup());
  }
}

// notify_one() reaches a waiter that is cancelled before it resumes: the wake-up
// moves on to the next registration (or is stored when there is none).
TEST_P(NotifyTest, WakeupOfACancelledWaiterPassesOn) {
  for (bool second_waiter : {true, false}) {
    SCOPED_TRACE(second_waiter ? "to the next waiter" : "stored");
    Harness h(GetParam());
    Notify n;
    std::atomic<bool> first_cancelled{false}, second_woken{false};
    auto first = h.spawn([&]() -> asio::awaitable<void> {
      auto r = co_await n.notified();
      first_cancelled = !r;
    });
    h.wait_until([&] { return n.registered() == 1; });
    Harness::TaskPtr second;
    if (second_waiter) {
      second = h.spawn([&]() -> asio::awaitable<void> { second_woken = (co_await n.notified()).has_value(); });
      h.wait_until([&] { return n.registered() == 2; });
    }
    h.on_strand(first, [&] {
      n.notify_one();
      first->signal.emit(asio::cancellation_type::terminal);
    });
    h.wait_done(first);
    EXPECT_TRUE(first_cancelled);
    if (second_waiter) {
      h.wait_done(second);
      EXPECT_TRUE(second_woken);
      EXPECT_FALSE(n.has_stored_wakeup());
    } else {
      EXPECT_TRUE(n.has_stored_wakeup());
    }
  }
}

TEST_P(NotifyTest, WaitUntilOutcomes) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool notify_before;
    bool notify_after_registering;
    std::chrono::milliseconds deadline_from_now;
    Outcome expected;
  };
  const Case cases[] = {
      {"deadline passed, nobody notifies", false, false, -1ms, Outcome::timed_out},
      {"short deadline, nobody notifies", false, false, 1ms, Outcome::timed_out},
      {"stored wake-up beats a passed deadline", true, false, -1ms, Outcome::notified},
      {"wake-up due together with the deadline counts", false, true, -1ms, Outcome::notified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(GetParam());
    Notify n;
    if (c.notify_before) n.notify_one();
    std::optional<Outcome> outcome;
    auto task = h.spawn([&]() -> asio::awaitable<void> {
      auto reg = n.registration();
      if (c.notify_after_registering) n.notify_one();
      outcome = co_await reg.wait_until(std::chrono::steady_clock::now() + c.deadline_from_now);
    });
    h.wait_done(task);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, c.expected);
    EXPECT_EQ(n.registered(), 0u);
    EXPECT_FALSE(n.has_stored_wakeup());
  }
}

TEST_P(NotifyTest, WaitUntilIsWokenBeforeItsDeadlineAndCancellable) {
  Harness h(GetParam());
  Notify n;
  std::optional<Outcome> woken, cancelled;
  auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  auto a = h.spawn([&]() -> asio::awaitable<void> { woken = co_await n.registration().wait_until(far); });
  h.wait_until([&] { return n.registered() == 1; });
  n.notify_one();
  h.wait_done(a);
  auto b = h.spawn([&]() -> asio::awaitable<void> { cancelled = co_await n.registration().wait_until(far); });
  h.wait_until([&] { return n.registered() == 1; });
  h.cancel(b);
  h.wait_done(b);
  EXPECT_EQ(woken, Outcome::notified);
  EXPECT_EQ(cancelled, Outcome::cancelled);
  EXPECT_EQ(n.registered(), 0u);
}

// The limiter's pattern under load: consumers register, look at a shared count, and
// wait only when it is empty; producers add to it and wake one. A lost wake-up
// leaves a consumer waiting forever, so this finishes only if none is lost, and
// some consumers race their waits against short deadlines to mix time-outs in.
TEST_P(NotifyTest, NoWakeupIsLostBetweenProducersAndConsumers) {
  Harness h(GetParam());
  Notify n;
  std::mutex count_mutex;
  int tickets = 0;
  auto take = [&] {
    std::lock_guard lock(count_mutex);
    if (tickets == 0) return false;
    --tickets;
    return true;
  };
  std::vector<Harness::TaskPtr> tasks;
  for (int c = 0; c < 4; ++c) {
    tasks.push_back(h.spawn([&, c]() -> asio::awaitable<void> {
      for (int got = 0; got < 100;) {
        auto reg = n.registration();
        if (take()) {
          ++got;
          continue;
        }
        if (c % 2 == 0) {
          EXPECT_TRUE(co_await reg.wait());
        } else {
          auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
          EXPECT_NE(co_await reg.wait_until(deadline), Outcome::cancelled);
        }
      }
    }));
  }
  for (int p = 0; p < 2; ++p) {
    tasks.push_back(h.spawn([&]() -> asio::awaitable<void> {
      for (int i = 0; i < 200; ++i) {
        {
          std::lock_guard lock(count_mutex);
          ++tickets;
        }
        n.notify_one();
        if (i % 16 == 0) co_await test::yield_once();
      }
    }));
  }
  h.wait_all(tasks);
  EXPECT_EQ(tickets, 0);
}

}  // namespace
}  // namespace platform::sync
