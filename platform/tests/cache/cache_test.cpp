/*
 * Drives the cache from a single thread and checks expiry, bounds, removal and the clocks it can
 * run on. Expiry tests move a manual clock rather than sleep, so exact limits can be tested. An
 * expired entry disappears in two stages: lookups treat it as absent at once, while the counts may
 * include it until an operation on its key or a maintenance run drops it.
 */
#include "platform/cache/cache.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::cache {
namespace {

using namespace std::chrono_literals;
using StrCache = Cache<std::string, std::string>;

// Advances add up: each step starts from the time at which the previous one ended.
struct ExpiryStep {
  std::chrono::seconds advance;
  bool read;           // get() after advancing (a read for the time to idle)
  bool expect_present; // what the read (or contains) finds
};

// An empty `ttl` or `tti` leaves that kind of expiry off.
struct ExpiryCase {
  const char* name;
  std::optional<std::chrono::seconds> ttl, tti;
  std::vector<ExpiryStep> steps;
};

// The last case shows both limits at work: reads at 50 and 100 minutes keep renewing the idle
// hour, yet at 120 minutes the two-hour time to live ends the entry after only 20 idle minutes. In
// the case before it, the read at 30 minutes moves the idle limit to 90 minutes, long before the
// ten hours are up.
TEST(CacheExpiry, TimeToLiveAndTimeToIdle) {
  const ExpiryCase cases[] = {
      {"ttl: present just before, gone at the ttl", 60s, std::nullopt,
       {{59s, true, true}, {1s, false, false}}},
      {"ttl: reads do not extend it", 60s, std::nullopt,
       {{30s, true, true}, {29s, true, true}, {1s, true, false}}},
      {"tti: an entry read every few minutes stays past six hours", std::nullopt, 6h,
       {{5h, true, true}, {5h, true, true}, {5h, true, true}, {5h, true, true}}},
      {"tti: an idle entry is gone after six hours", std::nullopt, 6h,
       {{5h, false, true}, {1h, false, false}}},
      {"tti: contains() is not a read", std::nullopt, 6h,
       {{4h, false, true}, {1h, false, true}, {1h, false, false}}},
      {"ttl and tti: the earlier expiry wins (idle)", 10h, 1h,
       {{30min, true, true}, {1h, false, false}}},
      {"ttl and tti: the earlier expiry wins (live)", 2h, 1h,
       {{50min, true, true}, {50min, true, true}, {20min, true, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh clock and cache for each case, so no time or entry carries over.
    auto clock = std::make_shared<ManualClock>();
    StrCache cache({.max_entries = 100, .ttl = c.ttl, .tti = c.tti, .clock = clock});
    cache.insert("k", "v");
    for (const auto& step : c.steps) {
      clock->advance(step.advance);
      // The choice of call matters: get renews the idle time and contains does not, so using get
      // throughout would keep the idle entries alive.
      if (step.read) {
        EXPECT_EQ(cache.get("k").has_value(), step.expect_present);
      } else {
        EXPECT_EQ(cache.contains("k"), step.expect_present);
      }
    }
  }
}

TEST(CacheExpiry, ExpiredEntryIsInvisibleToEveryOperationAndRemovedByMaintenance) {
  auto clock = std::make_shared<ManualClock>();
  StrCache cache({.max_entries = 100, .ttl = 60s, .clock = clock});
  cache.insert("a", "1");
  cache.insert("b", "2");
  // Exactly the time to live, not a moment more: an entry is already expired when its age equals
  // the limit.
  clock->advance(60s);
  EXPECT_FALSE(cache.get("a"));
  EXPECT_FALSE(cache.contains("a"));
  EXPECT_FALSE(cache.remove("a"));
  EXPECT_FALSE(cache.remove_if("b", [](const std::string&) { return true; }));
  EXPECT_TRUE(cache.insert_if_absent("b", "3"));  // expired counts as absent
  EXPECT_EQ(cache.get("b"), "3");
  // Only the new "b" is counted, so the operations on the expired "a" have dropped it as well.
  EXPECT_EQ(cache.entry_count(), 1u);

  cache.insert("c", "4");
  // "b" was stored again at 60 seconds and "c" at the same moment, so both expire together here.
  clock->advance(60s);
  EXPECT_EQ(cache.entry_count(), 2u);  // still held, never returned
  boost::asio::io_context io;
  // Maintenance is a coroutine and does nothing until an executor drives it; io.run() does so on
  // this thread and returns once the work is finished.
  boost::asio::co_spawn(io, cache.run_pending_tasks(), boost::asio::detached);
  io.run();
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_EQ(cache.weighted_size(), 0u);
}

// Both conditions are checked after each insert, since a bound restored only later, or a new entry
// chosen as its own victim, would not show at the end.
TEST(CacheBound, EntryCountBoundHoldsAndKeepsTheNewestEntry) {
  Cache<int, int> cache({.max_entries = 10});
  for (int i = 0; i < 100; ++i) {
    cache.insert(i, i);
    EXPECT_LE(cache.entry_count(), 10u);
    EXPECT_TRUE(cache.contains(i));
  }
}

// A limit of zero is a real limit and does not mean "no limit": the entry must be out of sight
// right after the insert, without the clock moving.
TEST(CacheBound, DegenerateSettingsStoreNothingVisible) {
  struct Case {
    const char* name;
    StrCache::Options options;
  };
  auto clock = std::make_shared<ManualClock>();
  const Case cases[] = {
      {"no entry allowed", {.max_entries = 0}},
      {"no weight allowed", {.max_weight = 0, .weigher = [](const std::string&, const std::string&) -> std::uint64_t { return 1; }}},
      {"zero time to live", {.ttl = std::chrono::seconds(0), .clock = clock}},
      {"zero time to idle", {.tti = std::chrono::seconds(0), .clock = clock}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StrCache cache(c.options);
    cache.insert("k", "v");
    EXPECT_FALSE(cache.get("k"));
    EXPECT_FALSE(cache.contains("k"));
  }
}

TEST(CacheBound, WeightBoundEvictsAndCountsEachEntryOnce) {
  Cache<int, std::string> cache(
      {.max_weight = 100, .weigher = [](const int&, const std::string& v) -> std::uint64_t { return v.size(); }});
  for (int i = 0; i < 30; ++i) {
    cache.insert(i, std::string(10, 'x'));
    EXPECT_LE(cache.weighted_size(), 100u);
  }
  // Thirty values of 10 bytes are offered and the bound of 100 has room for ten, so the cache ends
  // exactly full.
  EXPECT_EQ(cache.weighted_size(), 100u);
  EXPECT_EQ(cache.entry_count(), 10u);

  // Replacing an entry replaces its weight.
  cache.insert(29, std::string(4, 'y'));
  // The old weight of 10 leaves and the new one of 4 enters: 100 - 10 + 4 = 94.
  EXPECT_EQ(cache.weighted_size(), 94u);

  // One entry may be as heavy as the whole bound: everything else makes way.
  cache.insert(100, std::string(100, 'z'));
  EXPECT_TRUE(cache.contains(100));
  EXPECT_EQ(cache.weighted_size(), 100u);

  // Heavier than the bound: never stored, and an older value of the key goes too.
  cache.insert(100, std::string(101, 'z'));
  EXPECT_FALSE(cache.contains(100));
  // The refused value had displaced everything else one step earlier, so dropping the older value
  // of its key leaves the cache empty.
  EXPECT_EQ(cache.weighted_size(), 0u);
}

// Split over 16 shards, the bound of 1000 would give each about 62, far less than the 900 stored
// first. Together the two entries weigh 950 and both fit.
TEST(CacheBound, HeavyEntryFitsWhenTheWholeCacheHasRoomWhateverItsShard) {
  // A per-shard share of the bound would refuse this; the bound is the cache's.
  Cache<int, std::string> cache({.max_weight = 1000,
                                 .weigher = [](const int&, const std::string& v) -> std::uint64_t { return v.size(); },
                                 .shards = 16});
  cache.insert(1, std::string(900, 'a'));
  EXPECT_TRUE(cache.contains(1));
  cache.insert(2, std::string(50, 'b'));
  EXPECT_TRUE(cache.contains(1));
  EXPECT_TRUE(cache.contains(2));
}

// Stored weights stop at 4294967295, the largest 32-bit value. The cases sit on both sides of it,
// since plain truncation would turn 4294967296 into 0 and make a huge entry look weightless.
TEST(CacheBound, WeigherSaturatesAtTheLargest32BitValue) {
  struct Case {
    std::uint64_t raw;
    std::uint64_t stored;
  };
  for (auto c : {Case{0, 0}, Case{4294967294ull, 4294967294ull}, Case{4294967295ull, 4294967295ull},
                 Case{4294967296ull, 4294967295ull}, Case{~0ull, 4294967295ull}}) {
    SCOPED_TRACE(c.raw);
    Cache<int, int> cache({.weigher = [&](const int&, const int&) { return c.raw; }});
    cache.insert(1, 1);
    EXPECT_EQ(cache.weighted_size(), c.stored);
  }
  // Plain 64-bit addition would wrap to 3 here.
  EXPECT_EQ(saturating_add(~0ull - 1, 5), ~0ull);
  EXPECT_EQ(saturating_add(2, 3), 5u);
  // This sum still fits in 64 bits, so it is the narrowing to 32 bits that clamps it.
  EXPECT_EQ(saturate_u32(saturating_add(4294967295ull, 1)), kMaxWeight);
}

TEST(CacheBound, ReadEntriesOutliveUnreadOnes) {
  // With a single shard both keys compete in the same place, so the victim does not depend on how
  // the keys hash.
  Cache<std::string, int> cache({.max_entries = 2, .shards = 1});
  cache.insert("a", 1);
  cache.insert("b", 2);
  // This read is what saves "a": it is the older entry, but "b" has not been read when "c" needs
  // room.
  EXPECT_EQ(cache.get("a"), 1);
  cache.insert("c", 3);
  EXPECT_TRUE(cache.contains("a"));
  EXPECT_FALSE(cache.contains("b"));
  EXPECT_TRUE(cache.contains("c"));
}

TEST(CacheOps, InsertIfAbsentRemoveAndConditionalRemove) {
  StrCache cache({.max_entries = 10});
  EXPECT_TRUE(cache.insert_if_absent("k", "first"));
  EXPECT_FALSE(cache.insert_if_absent("k", "second"));
  EXPECT_EQ(cache.get("k"), "first");

  struct Case {
    const char* name;
    std::string wanted;
    bool removed;
  };
  // The order of the cases matters because they share one entry: the predicate that keeps it must
  // run before the one that removes it.
  for (auto c : {Case{"predicate false keeps", "other", false}, Case{"predicate true removes", "first", true}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache.remove_if("k", [&](const std::string& v) { return v == c.wanted; }), c.removed);
    EXPECT_EQ(cache.contains("k"), !c.removed);
  }
  EXPECT_FALSE(cache.remove_if("missing", [](const std::string&) { return true; }));

  cache.insert("x", "1");
  EXPECT_EQ(cache.remove("x"), "1");
  // The first remove handed back the value; the second finds nothing and says so with an empty
  // result.
  EXPECT_EQ(cache.remove("x"), std::nullopt);
  EXPECT_EQ(cache.entry_count(), 0u);
}

TEST(CacheOps, InvalidateAllEmptiesAndLaterStoresSurvive) {
  StrCache cache({.max_entries = 100});
  for (int i = 0; i < 20; ++i) cache.insert(std::to_string(i), "v");
  cache.invalidate_all();
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_FALSE(cache.get("3"));
  // Invalidation covers what was stored up to the call and does not block the key for later
  // stores.
  cache.insert("3", "again");
  EXPECT_EQ(cache.get("3"), "again");
}

TEST(CacheOps, InvalidateIfRemovesMatchingEntriesStoredBeforeTheCall) {
  // The keys are found by search because their shards depend on the hash. Shard 0 for `early` and
  // shard 3 for `late` make sure that the new entry lands where the walk has yet to go.
  Cache<int, std::string> cache({.max_entries = 100, .shards = 4});
  // `late` lives in a shard visited after the one holding `early`.
  int early = 0;
  while (cache.shard_of(early) != 0) ++early;
  int late = 1000;
  while (cache.shard_of(late) != 3) ++late;
  cache.insert(early, "doomed");
  cache.insert(early + 1'000'000, "kept");  // the predicate says no
  std::size_t removed = cache.invalidate_if([&](const int& key, const std::string& value) {
    if (key == early) cache.insert(late, "doomed");  // stored while the call runs
    return value == "doomed";
  });
  // `late` holds "doomed" too and its shard is visited after the insert, so a count of 1 proves
  // that entries stored during the call are passed over.
  EXPECT_EQ(removed, 1u);
  EXPECT_FALSE(cache.contains(early));
  EXPECT_TRUE(cache.contains(early + 1'000'000));
  EXPECT_TRUE(cache.contains(late));
}

// The cache hands out a copy of the stored value; for a shared pointer that means another owner of
// the same string, so removing the entry cannot invalidate what a caller holds.
TEST(CacheOps, ValuesAreCopies) {
  Cache<int, std::shared_ptr<const std::string>> cache({.max_entries = 4});
  auto text = std::make_shared<const std::string>("shared");
  cache.insert(1, text);
  auto got = cache.get(1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->get(), text.get());  // the same shared object, not a copy of its text
  cache.remove(1);
  EXPECT_EQ(**got, "shared");  // the caller's handle outlives the entry
}

TEST(CacheClock, CoarseClockFollowsTheMonotonicTimeline) {
  auto coarse = coarse_steady_clock();
  Instant previous = coarse->now();
  for (int i = 0; i < 1000; ++i) {
    Instant now = coarse->now();
    // Equal readings are allowed, as a coarse clock can return the same instant many times between
    // its ticks.
    EXPECT_GE(now, previous);
    previous = now;
  }
  // Same timeline as std::chrono::steady_clock, a few milliseconds coarser: the
  // bound is generous on purpose, it only catches a wrong epoch or unit.
  auto gap = std::chrono::abs(std::chrono::steady_clock::now() - coarse->now());
  EXPECT_LT(gap, std::chrono::seconds(1));
}

TEST(CacheClock, ManualClockMovesOnlyWhenTold) {
  ManualClock clock;
  Instant start = clock.now();
  EXPECT_EQ(clock.now(), start);
  clock.advance(std::chrono::hours(6));
  EXPECT_EQ(clock.now() - start, std::chrono::hours(6));
  // Unlike a steady clock, this one can be set back to an earlier instant.
  clock.set(start);
  EXPECT_EQ(clock.now(), start);
}

}  // namespace
}  // namespace platform::cache
