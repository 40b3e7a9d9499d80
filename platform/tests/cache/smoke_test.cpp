/*
 * Runs one simple step of each sync primitive and of the cache, in a single coroutine on a
 * single-threaded io_context. The steps follow one another with no second task to help, so each
 * awaited thing must already be available or be produced by the call itself.
 */
#include <gtest/gtest.h>
#include "platform/sync/mutex.hpp"
#include "platform/sync/semaphore.hpp"
#include "platform/sync/notify.hpp"
#include "platform/sync/single_flight.hpp"
#include "platform/sync/channel.hpp"
#include "platform/sync/watch.hpp"
#include "platform/cache/cache.hpp"
#include <boost/asio.hpp>

namespace asio = boost::asio;
using namespace platform;

TEST(Smoke, Compiles) {
  asio::io_context io;
  sync::Mutex m; sync::Semaphore s(1); sync::Notify n; sync::SingleFlight<int,int> sf;
  auto [tx, rx] = sync::make_channel<int>(2);
  sync::Watch<int> w(0);
  cache::Cache<int,int> c({.max_entries = 10});
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto g = co_await m.lock(); EXPECT_TRUE(g);
    auto p = co_await s.acquire(); EXPECT_TRUE(p);
    // The notification comes before the wait, so it has to be remembered until notified() asks for
    // it.
    n.notify_one(); EXPECT_TRUE(co_await n.notified());
    auto v = co_await sf.run(1, []() -> asio::awaitable<int> { co_return 5; }); EXPECT_EQ(*v, 5);
    // Sending finishes before the receive starts, since the channel has room for 2 items.
    EXPECT_TRUE(co_await tx.send(3)); EXPECT_EQ(*co_await rx.receive(), 3);
    auto r = w.subscribe(); w.send(4); EXPECT_EQ(*co_await r.changed(), 4);
    auto x = co_await c.get_with(1, []() -> asio::awaitable<int> { co_return 7; }); EXPECT_EQ(*x, 7);
    auto y = co_await c.try_get_with(2, []() -> asio::awaitable<Result<int>> { co_return 8; }); EXPECT_EQ(*y, 8);
    EXPECT_EQ(c.get(2), 8);
    co_await c.run_pending_tasks();
  }, asio::detached);
  io.run();
}
