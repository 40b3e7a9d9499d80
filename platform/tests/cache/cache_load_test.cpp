/*
 * Runs coroutines against one shared cache, once for each thread count of the harness, and checks
 * how callers of the same key share a load, its failure and its cancellation. The tests hold a
 * load open on a gate or a long timer, wait until the other callers are in place, and only then
 * release or cancel it. Tasks write to locals of the test by reference, so each test waits for its
 * tasks before it reads those locals or returns.
 */
#include <random>
#include <string>
#include <vector>

#include "platform/cache/cache.hpp"

#include <boost/asio/steady_timer.hpp>
#include "platform/sync/notify.hpp"
#include "platform/tests/sync/async_harness.hpp"

namespace platform::cache {
namespace {

using test::Harness;
using sync::Notify;

class CacheLoadTest : public ::testing::TestWithParam<unsigned> {};
INSTANTIATE_TEST_SUITE_P(Threads, CacheLoadTest, test::kThreadCounts);

TEST_P(CacheLoadTest, HundredConcurrentLoadsOfOneKeyRunTheLoaderOnce) {
  Harness h(GetParam());
  Cache<std::string, std::string> cache({.max_entries = 100});
  // Atomic because the tasks may run on several threads at once.
  std::atomic<int> runs{0}, got{0};
  Notify gate;
  std::vector<Harness::TaskPtr> tasks;
  for (int i = 0; i < 100; ++i) {
    // Each task passes its own loader for the same key, so `runs` counts how many of the hundred
    // were really started.
    tasks.push_back(h.spawn([&]() -> asio::awaitable<void> {
      auto v = co_await cache.get_with("key", [&]() -> asio::awaitable<std::string> {
        ++runs;
        (void)co_await gate.notified();
        co_return "value";
      });
      if (v && *v == "value") ++got;
    }));
  }
  // Callers that come after the load finished find the stored value; either way
  // nobody loads a second time.
  h.wait_until([&] { return gate.registered() == 1; });
  // The gate opens only once the loader is registered on it, so the test does not depend on what
  // happens to a notification that comes too early.
  gate.notify_all();
  h.wait_all(tasks);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(got.load(), 100);
  EXPECT_EQ(cache.get("key"), "value");
}

TEST_P(CacheLoadTest, FailedLoadReachesAllWaitersIsNotStoredAndTheNextCallLoadsAgain) {
  Harness h(GetParam());
  Cache<int, std::string> cache({.max_entries = 100});
  std::atomic<int> runs{0}, errors{0};
  Notify gate;
  // Kept in a named variable because a coroutine made from a capturing lambda reads its captures
  // through the lambda object, which must therefore outlive every load.
  auto failing = [&]() -> asio::awaitable<Result<std::string>> {
    ++runs;
    (void)co_await gate.notified();
    co_return fail(Errc::unavailable, "fetch failed");
  };
  std::vector<Harness::TaskPtr> tasks;
  std::atomic<int> started{0};
  for (int i = 0; i < 10; ++i) {
    tasks.push_back(h.spawn([&]() -> asio::awaitable<void> {
      // Counted before the cache call, so `started` alone does not prove that a task is waiting on
      // the load yet.
      ++started;
      auto v = co_await cache.try_get_with(9, failing);
      if (!v && v.error().message == "fetch failed") ++errors;
    }));
  }
  h.wait_until([&] { return gate.registered() == 1 && started.load() == 10; });
  // Every caller has started; let each reach its wait before the load fails.
  for (auto& t : tasks) {
    std::atomic<bool> idle{false};
    // The callback runs on the task's own strand, so it gets its turn only after the task has
    // suspended there. Waiting for it also keeps `idle` alive until the callback has written to
    // it.
    h.on_strand(t, [&] { idle = true; });
    h.wait_until([&] { return idle.load(); });
  }
  gate.notify_all();
  h.wait_all(tasks);
  EXPECT_EQ(runs.load(), 1);
  // One run and ten errors: the nine other callers received the leader's error instead of loading
  // for themselves.
  EXPECT_EQ(errors.load(), 10);
  EXPECT_FALSE(cache.contains(9));

  // The outer optional tells a task that never got an outcome from one whose outcome is an error.
  std::optional<Result<std::string>> next;
  auto again = h.spawn([&]() -> asio::awaitable<void> {
    next = co_await cache.try_get_with(9, [&]() -> asio::awaitable<Result<std::string>> {
      ++runs;
      co_return "loaded";
    });
  });
  h.wait_done(again);
  // The second run proves that the failure was not kept as an answer for key 9.
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(next, Result<std::string>("loaded"));
  EXPECT_EQ(cache.get(9), "loaded");
}

// The two loaders return different numbers, -1 for the leader and 7 for the waiter, so the result
// shows whose loader supplied the value.
TEST_P(CacheLoadTest, CancelledLoaderHandsOverToAWaiter) {
  Harness h(GetParam());
  Cache<int, int> cache({.max_entries = 100});
  std::atomic<bool> leader_loading{false};
  std::optional<Result<int>> leader_outcome, waiter_outcome;
  auto leader = h.spawn([&]() -> asio::awaitable<void> {
    leader_outcome = co_await cache.get_with(1, [&]() -> asio::awaitable<int> {
      asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
      leader_loading = true;
      co_await never.async_wait(asio::use_awaitable);  // only cancellation ends this load (it throws)
      co_return -1;
    });
  });
  // The leader must own the load before the waiter is spawned. Otherwise the waiter could load 7
  // itself and the handover would go untested.
  h.wait_until([&] { return leader_loading.load(); });
  std::atomic<bool> waiter_started{false};
  auto waiter = h.spawn([&]() -> asio::awaitable<void> {
    waiter_started = true;
    waiter_outcome = co_await cache.get_with(1, []() -> asio::awaitable<int> { co_return 7; });
  });
  h.wait_until([&] { return waiter_started.load(); });
  std::atomic<bool> idle{false};
  // Lets the waiter reach its suspension inside get_with, so that the cancellation finds someone
  // to take over.
  h.on_strand(waiter, [&] { idle = true; });
  h.wait_until([&] { return idle.load(); });
  h.cancel(leader);
  h.wait_all({leader, waiter});
  // The cancelled call still returns, with an error as its outcome; the exception thrown inside
  // the loader does not skip the assignment.
  ASSERT_TRUE(leader_outcome);
  EXPECT_FALSE(*leader_outcome);
  EXPECT_EQ(waiter_outcome, Result<int>(7));
  EXPECT_EQ(cache.get(1), 7);
}

// The reverse of the case above: the caller that gives up does not own the load, so the load must
// not notice.
TEST_P(CacheLoadTest, CancelledWaiterLeavesTheLoadRunningAndItsValueIsStored) {
  Harness h(GetParam());
  Cache<int, int> cache({.max_entries = 100});
  Notify gate;
  std::optional<Result<int>> leader_outcome;
  auto leader = h.spawn([&]() -> asio::awaitable<void> {
    leader_outcome = co_await cache.try_get_with(4, [&]() -> asio::awaitable<Result<int>> {
      // The gate's error is passed on, so a cancellation that wrongly reached the loader would
      // show up as a failed leader outcome instead of 44.
      if (auto opened = co_await gate.notified(); !opened) co_return std::unexpected(opened.error());
      co_return 44;
    });
  });
  h.wait_until([&] { return gate.registered() == 1; });
  std::optional<Result<int>> waiter_outcome;
  std::atomic<bool> waiter_started{false};
  auto waiter = h.spawn([&]() -> asio::awaitable<void> {
    waiter_started = true;
    // This loader should not run; a stored -1 would reveal that it did.
    waiter_outcome = co_await cache.try_get_with(4, []() -> asio::awaitable<Result<int>> { co_return -1; });
  });
  h.wait_until([&] { return waiter_started.load(); });
  std::atomic<bool> idle{false};
  h.on_strand(waiter, [&] { idle = true; });
  h.wait_until([&] { return idle.load(); });
  h.cancel(waiter);
  // The waiter has to finish while the gate is still shut, which proves that the cancellation
  // ended its wait and not the arrival of the value.
  h.wait_done(waiter);
  gate.notify_all();
  h.wait_done(leader);
  ASSERT_TRUE(waiter_outcome);
  ASSERT_FALSE(*waiter_outcome);
  EXPECT_EQ(waiter_outcome->error().kind, Errc::cancelled);
  EXPECT_EQ(leader_outcome, Result<int>(44));
  EXPECT_EQ(cache.get(4), 44);
}

// Key 1 is answered from the cache and key 2 loads 11 characters against a bound of 10, so exactly
// one loader run is expected and key 2 is not kept.
TEST_P(CacheLoadTest, HitDoesNotRunTheLoaderAndLoadedValueHonoursTheBound) {
  Harness h(GetParam());
  Cache<int, std::string> cache(
      {.max_weight = 10, .weigher = [](const int&, const std::string& v) -> std::uint64_t { return v.size(); }});
  cache.insert(1, "cached");
  std::atomic<int> runs{0};
  std::optional<Result<std::string>> hit, too_heavy;
  auto task = h.spawn([&]() -> asio::awaitable<void> {
    hit = co_await cache.get_with(1, [&]() -> asio::awaitable<std::string> {
      ++runs;
      co_return "loaded";
    });
    // A loaded value heavier than the whole bound still reaches the caller.
    too_heavy = co_await cache.get_with(2, [&]() -> asio::awaitable<std::string> {
      ++runs;
      co_return std::string(11, 'x');
    });
  });
  h.wait_done(task);
  EXPECT_EQ(hit, Result<std::string>("cached"));
  EXPECT_EQ(too_heavy, Result<std::string>(std::string(11, 'x')));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(cache.contains(2));
}

// Many tasks hammer a small weighted cache; afterwards its books must balance.
TEST_P(CacheLoadTest, ConcurrentUseKeepsCountsConsistent) {
  Harness h(GetParam());
  auto clock = std::make_shared<ManualClock>();
  // The 64 keys with values of up to 40 bytes could weigh 2560 in all, far above the bound of 400,
  // so eviction is in play alongside removal and expiry.
  Cache<int, std::string> cache({.max_weight = 400,
                                 .weigher = [](const int&, const std::string& v) -> std::uint64_t { return v.size(); },
                                 .tti = std::chrono::seconds(30),
                                 .clock = clock});
  std::vector<Harness::TaskPtr> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.push_back(h.spawn([&, t]() -> asio::awaitable<void> {
      // Seeded with the task number: each task draws the same random numbers in every run, and
      // only the interleaving differs.
      std::mt19937 rng(t);
      for (int i = 0; i < 400; ++i) {
        int key = static_cast<int>(rng() % 64);
        switch (rng() % 6) {
          case 0: cache.insert(key, std::string(1 + rng() % 40, 'v')); break;
          case 1: cache.remove(key); break;
          case 2: (void)cache.insert_if_absent(key, "short"); break;
          case 3: (void)co_await cache.get_with(key, []() -> asio::awaitable<std::string> { co_return "loaded"; }); break;
          case 4: (void)cache.remove_if(key, [](const std::string& v) { return v.size() > 20; }); break;
          default: (void)cache.get(key); break;
        }
        // Each task gets here 8 times, so the 8 tasks move the clock 64 seconds in all, past the
        // 30 seconds of idle time, and entries can expire during the run.
        if (i % 50 == 0) {
          clock->advance(std::chrono::seconds(1));
          co_await cache.run_pending_tasks();
        }
        if (i % 97 == 0) (void)cache.invalidate_if([](const int& k, const std::string&) { return k % 7 == 0; });
      }
    }));
  }
  h.wait_all(tasks);
  // A last maintenance run drops entries that have expired but are still held. They would be
  // counted by entry_count and yet not be found by get below.
  auto done = h.spawn([&]() -> asio::awaitable<void> { co_await cache.run_pending_tasks(); });
  h.wait_done(done);
  EXPECT_LE(cache.weighted_size(), 400u);
  std::uint64_t present = 0, weight = 0;
  // Keys are drawn modulo 64, so this loop visits every key that can be in the cache and can
  // recompute both totals independently.
  for (int key = 0; key < 64; ++key) {
    if (auto v = cache.get(key)) {
      ++present;
      weight += v->size();
    }
  }
  EXPECT_EQ(cache.entry_count(), present);
  EXPECT_EQ(cache.weighted_size(), weight);
}

// All 500 entries are due exactly at their time to live when four maintenance runs compete for
// them. An entry subtracted twice would leave the count wrong instead of at 0.
TEST_P(CacheLoadTest, MaintenanceRunsWaitForEachOther) {
  Harness h(GetParam());
  auto clock = std::make_shared<ManualClock>();
  Cache<int, int> cache({.max_entries = 1000, .ttl = std::chrono::seconds(1), .clock = clock});
  for (int i = 0; i < 500; ++i) cache.insert(i, i);
  clock->advance(std::chrono::seconds(1));
  std::vector<Harness::TaskPtr> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back(h.spawn([&]() -> asio::awaitable<void> { co_await cache.run_pending_tasks(); }));
  }
  h.wait_all(runs);
  EXPECT_EQ(cache.entry_count(), 0u);
}

}  // namespace
}  // namespace platform::cache
