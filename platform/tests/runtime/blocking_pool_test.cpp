#include "platform/runtime/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using platform::runtime::BlockingPool;
using namespace std::chrono_literals;

// A gate jobs wait at until the test opens it, counting who arrived.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void wait_for_arrivals(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

void wait_until_idle(const BlockingPool& pool, std::size_t threads) {
  for (int i = 0; i < 5000 && pool.idle_threads() != threads; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(pool.idle_threads(), threads);
}

std::thread::id run_one(BlockingPool& pool) {
  std::promise<std::thread::id> ran;
  auto id = ran.get_future();
  pool.post([&ran] { ran.set_value(std::this_thread::get_id()); });
  return id.get();
}

// After a burst has started several threads, one job at a time goes to the
// thread that went idle last, again and again: a trickle stays on one thread.
TEST(BlockingPool, ATrickleOfJobsStaysOnTheThreadIdleLast) {
  BlockingPool pool(4);
  Gate gate;
  for (int i = 0; i < 3; ++i) pool.post([&gate] { gate.pass(); });
  gate.wait_for_arrivals(3);
  EXPECT_EQ(pool.thread_count(), 3u);
  gate.open();
  wait_until_idle(pool, 3);

  std::set<std::thread::id> used;
  for (int i = 0; i < 20; ++i) {
    used.insert(run_one(pool));
    wait_until_idle(pool, 3);
  }
  EXPECT_EQ(used.size(), 1u);
  EXPECT_EQ(pool.thread_count(), 3u);
}

// Threads start only when every started one is busy, up to the pool's size;
// jobs beyond it wait for the first thread free.
TEST(BlockingPool, StartsThreadsUpToItsSizeWhenAllAreBusy) {
  BlockingPool pool(4);
  EXPECT_EQ(pool.thread_count(), 0u);
  Gate gate;
  std::atomic<int> done = 0;
  for (int i = 0; i < 7; ++i) pool.post([&] {
    gate.pass();
    ++done;
  });
  gate.wait_for_arrivals(4);
  std::this_thread::sleep_for(20ms);  // room for a fifth to arrive, were one running
  EXPECT_EQ(gate.arrived(), 4);
  EXPECT_EQ(pool.thread_count(), 4u);
  gate.open();
  pool.join();
  EXPECT_EQ(done, 7);
  EXPECT_EQ(pool.thread_count(), 4u);
}

// `join` runs what is queued, jobs queued by jobs included; after it a post is
// dropped unrun, and what it held is released.
TEST(BlockingPool, JoinRunsQueuedJobsAndLaterPostsAreDropped) {
  BlockingPool pool(1);
  Gate gate;
  std::atomic<int> ran = 0;
  pool.post([&gate] { gate.pass(); });
  for (int i = 0; i < 5; ++i) pool.post([&] {
    ++ran;
    pool.post([&ran] { ++ran; });
  });
  gate.wait_for_arrivals(1);
  std::thread joiner([&pool] { pool.join(); });
  gate.open();
  joiner.join();
  EXPECT_EQ(ran, 10);

  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  pool.post([held = std::move(held), &ran] { ++ran; });
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(ran, 10);
  pool.join();  // again: nothing to do
}

// `stop` (and the destructor) lets a running job end and drops queued ones
// unrun, releasing what they hold.
TEST(BlockingPool, StopLetsRunningJobsEndAndDropsQueuedOnes) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  std::atomic<bool> finished = false;
  std::atomic<bool> queued_ran = false;
  Gate gate;
  {
    BlockingPool pool(1);
    pool.post([&] {
      gate.pass();
      std::this_thread::sleep_for(20ms);
      finished = true;
    });
    pool.post([held = std::move(held), &queued_ran] { queued_ran = true; });
    gate.wait_for_arrivals(1);
    std::thread stopper([&pool] { pool.stop(); });
    std::this_thread::sleep_for(10ms);
    gate.open();
    stopper.join();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(watch.expired());
  }
  EXPECT_FALSE(queued_ran);
}

// The pool is an asio execution context: `post`, `co_spawn` on its executor
// (through `any_io_executor`) and `run_blocking` from a coroutine running on
// the pool itself all work, and code on the pool runs on its threads.
TEST(BlockingPool, ServesAsAnAsioExecutor) {
  BlockingPool pool(2);
  std::promise<std::thread::id> posted;
  asio::post(pool, [&posted] { posted.set_value(std::this_thread::get_id()); });
  const auto post_thread = posted.get_future().get();
  EXPECT_NE(post_thread, std::this_thread::get_id());

  asio::any_io_executor executor = pool.get_executor();
  auto result = asio::co_spawn(
      executor,
      [&pool, caller = std::this_thread::get_id()]() -> asio::awaitable<int> {
        const bool on_pool = std::this_thread::get_id() != caller;
        const int value = co_await platform::runtime::run_blocking(pool, [] { return 41; });
        co_return value + (on_pool && std::this_thread::get_id() != caller ? 1 : 0);
      },
      asio::use_future);
  EXPECT_EQ(result.get(), 42);
  EXPECT_EQ(pool.get_executor(), pool.get_executor());
  pool.join();
}

}  // namespace
