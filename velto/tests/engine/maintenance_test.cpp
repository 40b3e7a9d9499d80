/*
 * Fills the shared caches, runs the maintenance coroutine to its end on a private io_context, and
 * checks which entries are gone and which remain. The caches are reached through accessor
 * functions rather than built per test, so an entry left behind can still be there when the next
 * test starts. For that reason each test looks only at keys it inserted itself.
 */
#include "velto/src/engine/maintenance.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "velto/src/engine/caches.hpp"

namespace velto {
namespace {

namespace asio = boost::asio;

// The future carries an exception out of the task, and get() rethrows it into the test. io.run()
// has to come first: this thread is the only one driving the context, so waiting on the future
// earlier would block forever.
void run(asio::awaitable<void> task) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  done.get();
}

StreamRequest request(std::int32_t episode) {
  StreamRequest r;
  r.anilist_id = 21;
  r.language = "sub";
  r.episode = episode;
  return r;
}

TEST(CacheMaintenance, EmptiesTheTrimmedCachesAndKeepsResolvedSources) {
  auto entry = std::make_shared<const SourceCacheEntry>();
  SOURCE_CACHE().insert(request(1), entry);
  PLAYLIST_CACHE().insert("master:https://cdn.example/a.m3u8", SharedText{});
  PROBE_CACHE().insert("https://cdn.example/a.m3u8", Presence{});
  UNREADY_MASTER_CACHE().insert("https://cdn.example/b.m3u8", Presence{});
  RECENT_TOUCHES().insert("touched", Presence{});
  WARMED_SOURCES().insert(7, Presence{});

  run(run_cache_maintenance());

  // Compares shared pointers, so the very same entry object must come back, not an equal one.
  EXPECT_EQ(SOURCE_CACHE().get(request(1)), std::optional(entry));
  EXPECT_FALSE(PLAYLIST_CACHE().contains("master:https://cdn.example/a.m3u8"));
  EXPECT_FALSE(PROBE_CACHE().contains("https://cdn.example/a.m3u8"));
  EXPECT_FALSE(UNREADY_MASTER_CACHE().contains("https://cdn.example/b.m3u8"));
  // Not part of a trim at all.
  EXPECT_TRUE(RECENT_TOUCHES().contains("touched"));
  EXPECT_TRUE(WARMED_SOURCES().contains(7));
}

TEST(CacheMaintenance, EntriesStoredAfterTheEmptyingSurvive) {
  run([]() -> asio::awaitable<void> {
    PLAYLIST_CACHE().insert("before", SharedText{});
    auto trim = run_cache_maintenance();
    // The emptying happens before the trim first suspends; an entry stored
    // while its maintenance runs is newer than the emptying.
    auto executor = co_await asio::this_coro::executor;
    // Deferred starts nothing here; the trim begins only when the && below launches it together
    // with the insertion.
    auto done = asio::co_spawn(executor, std::move(trim), asio::deferred);
    auto inserted_while_running = [&]() -> asio::awaitable<void> {
      co_await asio::post(executor, asio::use_awaitable);  // the trim has emptied by now
      PLAYLIST_CACHE().insert("after", SharedText{});
    };
    using namespace asio::experimental::awaitable_operators;
    co_await (std::move(done)(asio::use_awaitable) && inserted_while_running());
  }());
  EXPECT_FALSE(PLAYLIST_CACHE().contains("before"));
  EXPECT_TRUE(PLAYLIST_CACHE().contains("after"));
}

}  // namespace
}  // namespace velto
