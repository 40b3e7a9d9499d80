/*
 * Walks the table of stream counters by member pointer to check that each starts at zero, has a
 * distinct name and path and lands at its own place in the JSON reply. The guard tests count a
 * request into the active_requests gauge and expect it back at zero after a normal exit, an
 * exception and the destruction of a suspended coroutine. The last test pins how durations become
 * whole milliseconds. Every StreamStats is local to its test, so no counts carry over.
 */
#include "velto/src/core/stats.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>

namespace {

namespace asio = boost::asio;
using velto::StreamStats;

TEST(StreamStats, PublishesEveryCounterUnderItsMember) {
  StreamStats stats;
  std::uint64_t value = 1;
  // Values follow table order, so a number in the reply names its counter: swapped paths show up
  // as swapped numbers. The last three entries, 29 to 31, still nest under segment_cache.
  for (const auto& counter : velto::kStreamCounters) (stats.*counter.member).add(value++);

  nlohmann::json out;
  velto::write_stream_stats(stats, out);
  const nlohmann::json expected = {
      {"active_requests", 1},
      {"requests", 2},
      {"source_cache", {{"hits", 3}, {"misses", 4}}},
      {"playlist_cache", {{"hits", 5}, {"misses", 6}}},
      {"segment_cache",
       {{"memory_hits", 7},
        {"disk_hits", 8},
        {"misses", 9},
        {"coalesced", 10},
        {"live_joins", 11},
        {"prefetches", 12},
        {"partial_fills", 29},
        {"failed_fills", 30},
        {"disk_write_failures", 31}}},
      {"upstream", {{"attempts", 13}, {"retries", 14}, {"errors", 15}, {"source_refreshes", 16}}},
      {"range_requests", 17},
      {"bytes_served", 18},
      {"source_resolution", {{"total_ms", 19}, {"count", 20}}},
      {"playlist_resolution", {{"total_ms", 21}, {"count", 22}}},
      {"segment_upstream",
       {{"ttfb_total_ms", 23},
        {"ttfb_samples", 24},
        {"download_total_ms", 25},
        {"downloads", 26},
        {"bytes", 27}}},
      {"downstream_cancellations", 28},
  };
  // Comparing the whole object also catches members that are missing or unexpected.
  EXPECT_EQ(out, expected) << out.dump(2);
  EXPECT_EQ(velto::kStreamCounterCount, 31u);
}

TEST(StreamStats, PathsAndNamesAreDistinct) {
  std::set<std::string_view> names, paths;
  for (const auto& counter : velto::kStreamCounters) {
    EXPECT_TRUE(names.insert(counter.name).second) << counter.name;
    EXPECT_TRUE(paths.insert(counter.path).second) << counter.path;
  }
}

TEST(StreamStats, KeepsMembersAlreadyInTheReply) {
  StreamStats stats;
  // The nested "upstream" shares its name with the top-level one, so a write to the wrong level
  // would show.
  nlohmann::json out = {{"capacity", {{"upstream", {{"limit", 4}}}}}, {"upstream", {{"x", 1}}}};
  velto::write_stream_stats(stats, out);
  EXPECT_EQ(out["capacity"]["upstream"]["limit"], 4);
  EXPECT_EQ(out["upstream"]["x"], 1);
  EXPECT_EQ(out["upstream"]["attempts"], 0);
}

TEST(StreamStats, StartsAtZero) {
  const StreamStats stats;
  for (const auto& counter : velto::kStreamCounters) {
    EXPECT_EQ((stats.*counter.member).load(), 0u) << counter.name;
  }
}

TEST(ActiveRequestGuard, RestoresTheGaugeOnEveryExit) {
  StreamStats stats;
  {
    velto::ActiveRequestGuard guard(stats);
    EXPECT_EQ(stats.active_requests.load(), 1u);
  }
  EXPECT_EQ(stats.active_requests.load(), 0u);

  try {
    velto::ActiveRequestGuard guard(stats);
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(stats.active_requests.load(), 0u);
}

TEST(ActiveRequestGuard, RestoresTheGaugeWhenTheRequestIsDropped) {
  // Declared outside the block because the guard's destructor still uses it while the io_context
  // is torn down.
  StreamStats stats;
  {
    asio::io_context io;
    // A handler that waits forever, like one whose client went away mid-reply.
    asio::co_spawn(
        io,
        [&stats]() -> asio::awaitable<void> {
          velto::ActiveRequestGuard guard(stats);
          asio::steady_timer never(co_await asio::this_coro::executor,
                                   asio::steady_timer::time_point::max());
          co_await never.async_wait(asio::use_awaitable);
        },
        asio::detached);
    // poll() runs what is ready and returns; run() would block on the timer, which never expires.
    io.poll();
    EXPECT_EQ(stats.active_requests.load(), 1u);
  }  // the io_context destroys the suspended frame
  EXPECT_EQ(stats.active_requests.load(), 0u);
}

TEST(WholeMillis, DropsFractionsAndNegativeTimes) {
  using namespace std::chrono;
  struct Case {
    nanoseconds elapsed;
    std::uint64_t expected;
  };
  // 2'500 microseconds is 2.5 ms and gives 2. A negative time must give 0, not wrap round to a
  // huge unsigned number.
  const Case cases[] = {
      {nanoseconds(0), 0},          {nanoseconds(999'999), 0},  {milliseconds(1), 1},
      {microseconds(2'500), 2},     {seconds(-3), 0},           {hours(2), 7'200'000},
      {nanoseconds::max(), static_cast<std::uint64_t>(nanoseconds::max().count() / 1'000'000)},
  };
  for (const auto& c : cases) EXPECT_EQ(velto::whole_millis(c.elapsed), c.expected);
}

}  // namespace
