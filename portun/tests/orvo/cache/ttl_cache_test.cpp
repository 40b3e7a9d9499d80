// The weighted time-to-live cache: expiry, weights, eviction of the least
// recently used entry, and the per-key in-flight locks.
#include "portun/src/orvo/cache/ttl_cache.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <string>

#include "platform/runtime/runtime.hpp"
#include "portun/src/orvo/cache/weighers.hpp"
#include "portun/src/orvo/upstream/upstream_error.hpp"

namespace orvo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using platform::cache::ManualClock;
using Outcome = std::expected<std::string, UpstreamError>;

// The caches made here share one manual clock, so time moves only when a test advances it and no
// test has to wait for an expiry.
struct CacheTest : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

  // With a weight of one for each value, max is simply the number of entries the cache may hold.
  TtlCache<std::string, std::string> units(std::uint64_t max, std::chrono::seconds ttl = 600s) {
    return TtlCache<std::string, std::string>({max, unit_weight<std::string>, ttl}, clock);
  }
  // Here max bounds the summed length of the values; the keys do not count.
  TtlCache<std::string, std::string> by_length(std::uint64_t max) {
    return TtlCache<std::string, std::string>({max, [](const std::string& v) { return v.size(); }, 600s}, clock);
  }
};

TEST_F(CacheTest, AnEntryLivesUntilJustBeforeItsExpiry) {
  auto cache = units(10, 600s);
  cache.insert("a", "one");
  clock->advance(599s);
  EXPECT_EQ(cache.get("a"), "one");  // a hit does not extend the entry's life
  // The total is now exactly 600 s, the full lifetime, and the entry is already gone: it is valid
  // strictly before its expiry, not at it.
  clock->advance(1s);
  EXPECT_EQ(cache.get("a"), std::nullopt);
  EXPECT_EQ(cache.entry_count(), 0u);  // the lookup that met it removed it
}

TEST_F(CacheTest, ExpiredEntriesCountUntilALookupMeetsThem) {
  auto failures = units(10, 15s);
  for (const char* key : {"relations:1", "relations:2", "titles:3"}) failures.insert(key, "");
  clock->advance(16s);
  EXPECT_EQ(failures.entry_count(), 3u);
  // The lookup removes just the entry it met. The other two are equally expired but still counted,
  // so the count falls from 3 to 2.
  EXPECT_FALSE(failures.contains("relations:1"));
  EXPECT_EQ(failures.entry_count(), 2u);
}

TEST_F(CacheTest, WeightsAreAtLeastOneAndATooHeavyValueLeavesTheOldEntry) {
  auto cache = by_length(8);
  // The weigher returns 0 for an empty string and the cache raises it to 1; otherwise empty values
  // could pile up without ever reaching the bound.
  cache.insert("empty", "");
  EXPECT_EQ(cache.total_weight(), 1u);
  cache.insert("k", "1234");
  cache.insert("k", "123456789");  // heavier than the whole bound: dropped
  EXPECT_EQ(cache.get("k"), "1234");
  // The sum is 1 for "empty" plus 4 for "1234". The refused nine-character value neither replaced
  // the old one nor pushed anything out.
  EXPECT_EQ(cache.total_weight(), 5u);
}

TEST_F(CacheTest, StoringAgainReplacesTheValueItsWeightAndItsLifetime) {
  auto cache = by_length(100);
  cache.insert("k", "1234");
  clock->advance(500s);
  // The old weight is taken off before the new one is added, giving 2 and not 6. The second store
  // also restarts the lifetime: the read at 1,000 s comes 500 s after it, although the first store
  // would have expired at 600 s.
  cache.insert("k", "12");
  EXPECT_EQ(cache.total_weight(), 2u);
  clock->advance(500s);
  EXPECT_EQ(cache.get("k"), "12");
}

TEST_F(CacheTest, TheLeastRecentlyUsedEntryIsEvicted) {
  auto cache = units(3);
  cache.insert("a", "1");
  cache.insert("b", "2");
  cache.insert("c", "3");
  // Moving the clock gives the next lookup a later time than the three stores. "a" is then the
  // most recently used and "b" the oldest, so storing "d" evicts "b".
  clock->advance(1s);
  EXPECT_TRUE(cache.get("a"));
  cache.insert("d", "4");
  EXPECT_FALSE(cache.get("b"));
  EXPECT_TRUE(cache.get("a"));
  EXPECT_TRUE(cache.get("c"));
  EXPECT_TRUE(cache.get("d"));
  EXPECT_EQ(cache.entry_count(), 3u);
}

TEST_F(CacheTest, EntriesTouchedAtTheSameMomentLeaveInTheOrderTheyWereUsed) {
  auto cache = units(2);
  cache.insert("a", "1");
  cache.insert("b", "2");
  // A contains call counts as a use just as get does; without it "a", stored first, would be the
  // one evicted.
  EXPECT_TRUE(cache.contains("a"));  // same instant as the stores: order of use decides
  cache.insert("c", "3");
  EXPECT_FALSE(cache.contains("b"));
  EXPECT_TRUE(cache.contains("a"));
}

TEST_F(CacheTest, ValuesAreCopiesAndRemoveForgetsTheWeight) {
  auto cache = by_length(100);
  cache.insert("k", "abc");
  auto copy = cache.get("k");
  copy->append("def");
  EXPECT_EQ(cache.get("k"), "abc");
  cache.remove("k");
  // Removing an unknown key must leave the totals alone, which are already 0 once "k" is gone.
  cache.remove("missing");
  EXPECT_EQ(cache.total_weight(), 0u);
  EXPECT_EQ(cache.entry_count(), 0u);
}

// --- in-flight locks ---

struct InflightTest : CacheTest {
  platform::runtime::Runtime runtime{4};
  // Declared after the runtime, so it is destroyed before it. Coroutines refer to this cache, so a
  // test must wait for its futures before it ends.
  TtlCache<std::string, std::string> cache = units(100);

  template <typename T>
  T run(asio::awaitable<T> task) {
    return runtime.block_on(std::move(task));
  }
};

// False when the sleeper was cancelled.
asio::awaitable<bool> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  // as_tuple returns the error code as a value, so a cancelled wait yields false instead of
  // throwing.
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

TEST_F(InflightTest, ConcurrentMissesOnOneKeyLoadOnce) {
  // Atomic because the callers are spread over the runtime's executors, and a broken lock would
  // let several loaders run at once.
  std::atomic<int> loads{0};
  constexpr int kCallers = 10'000;
  std::vector<std::future<Outcome>> results;
  results.reserve(kCallers);
  for (int i = 0; i < kCallers; ++i) {
    results.push_back(asio::co_spawn(
        runtime.next_executor(),
        cache.get_or_load("one-piece",
                          [&]() -> asio::awaitable<Outcome> {
                            ++loads;
                            co_await sleep_for(20ms);  // long enough for every caller to queue
                            co_return "loaded";
                          }),
        asio::use_future));
  }
  // Waiting for all the results comes before the count is read, and it also keeps the locals
  // captured by reference alive while the loaders can still run.
  for (auto& r : results) EXPECT_EQ(r.get(), Outcome("loaded"));
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(cache.inflight_keys(), 0u);
}

TEST_F(InflightTest, AFailedLoadIsNotStoredAndTheNextCallerLoadsAgain) {
  // A plain int is enough, as run blocks until one call is finished before the next starts.
  int loads = 0;
  auto failing = [&]() -> asio::awaitable<Outcome> {
    ++loads;
    co_return std::unexpected(status_error(503));
  };
  EXPECT_EQ(run(cache.get_or_load("k", failing)), Outcome(std::unexpected(status_error(503))));
  EXPECT_EQ(run(cache.get_or_load("k", failing)), Outcome(std::unexpected(status_error(503))));
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_EQ(cache.inflight_keys(), 0u);
}

TEST_F(InflightTest, APrecheckEndsTheCallBeforeLoading) {
  int loads = 0;
  auto outcome = run(cache.get_or_load(
      "k",
      [&]() -> asio::awaitable<Outcome> {
        ++loads;
        co_return "x";
      },
      [] { return std::optional(upstream_error(UpstreamErrorKind::capacity)); }));
  EXPECT_EQ(outcome, Outcome(std::unexpected(upstream_error(UpstreamErrorKind::capacity))));
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(cache.inflight_keys(), 0u);
}

// The holder and the waiters of one key are each abandoned by their own time
// limits: the key's lock never stays behind in the in-flight map.
TEST_F(InflightTest, AbandonedHoldersAndWaitersLeaveNoLockBehind) {
  using namespace asio::experimental::awaitable_operators;
  // The key is taken by value so that it lives in the coroutine's frame. The captured this lives
  // in the lambda object instead, which therefore has to outlast the callers waited for below.
  auto stalled_load = [this](std::string key) -> asio::awaitable<void> {
    auto load = cache.get_or_load(key, []() -> asio::awaitable<Outcome> {
      if (!co_await sleep_for(10s)) co_return std::unexpected(upstream_error(UpstreamErrorKind::cancelled));
      co_return "never";
    });
    // The || operator cancels whichever side is still running when the other finishes. The 30 ms
    // timer beats the 10 s load, so the holder is cancelled inside its loader and a waiter while
    // queueing for the lock.
    co_await (std::move(load) || sleep_for(30ms));
  };
  std::vector<std::future<void>> callers;
  for (int i = 0; i < 50; ++i) {
    // With i % 5, fifty callers share five keys, ten on each, so both holders and waiters get
    // abandoned.
    callers.push_back(asio::co_spawn(runtime.next_executor(), stalled_load("key-" + std::to_string(i % 5)),
                                     asio::use_future));
  }
  for (auto& c : callers) c.get();
  EXPECT_EQ(cache.inflight_keys(), 0u);
  EXPECT_EQ(cache.entry_count(), 0u);
}

TEST_F(InflightTest, AWaiterFindsTheHoldersValueWhenItGetsTheLock) {
  // The lambda is a temporary, but run blocks until its coroutine has finished, so the captured
  // this stays valid for as long as it is needed.
  auto first = run([this]() -> asio::awaitable<platform::Result<TtlCache<std::string, std::string>::InflightLock>> {
    co_return co_await cache.lock_inflight_key("k");
  }());
  ASSERT_TRUE(first);
  EXPECT_EQ(cache.inflight_keys(), 1u);
  auto second = asio::co_spawn(runtime.executor(), cache.get_or_load("k", []() -> asio::awaitable<Outcome> {
    co_return "loaded by the waiter";
  }), asio::use_future);
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);  // it waits for the lock
  // The value must be stored before the lock is released. The waiter looks in the cache again once
  // it has the lock; with the order reversed it could find nothing and return its own loader's
  // text.
  cache.insert("k", "stored by the holder");
  first->release();
  EXPECT_EQ(second.get(), Outcome("stored by the holder"));
  EXPECT_EQ(cache.inflight_keys(), 0u);
}

}  // namespace
}  // namespace orvo
