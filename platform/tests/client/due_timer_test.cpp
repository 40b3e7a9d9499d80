// The lazily moved deadline behind curl's timer callback.
#include "platform/client/due_timer.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace platform::client {
namespace {

using namespace std::chrono_literals;
using Clock = DueTimer::Clock;

struct Fires {
  asio::io_context io;
  std::shared_ptr<int> owner = std::make_shared<int>();
  Clock::time_point start = Clock::now();
  std::vector<Clock::duration> at;
  std::function<void()> record() {
    return [this] { at.push_back(Clock::now() - start); };
  }
  // Runs for the whole time even when nothing is waiting.
  void run(Clock::duration time) {
    io.restart();
    auto busy = asio::make_work_guard(io);
    io.run_for(time);
  }
};

TEST(DueTimer, ADeadlineMovedLaterFiresOnceAtTheLaterTime) {
  Fires fires;
  DueTimer timer(fires.io.get_executor(), fires.owner, fires.record());
  timer.set(fires.start + 50ms);
  timer.set(fires.start + 250ms);  // the wait stays armed at 50 ms
  fires.run(150ms);
  EXPECT_TRUE(fires.at.empty()) << "fired on the deadline it had left";
  fires.run(250ms);
  ASSERT_EQ(fires.at.size(), 1u);
  EXPECT_GE(fires.at[0], 250ms);
  EXPECT_FALSE(timer.due());
}

TEST(DueTimer, ADeadlineMovedEarlierFiresAtTheEarlierTime) {
  Fires fires;
  DueTimer timer(fires.io.get_executor(), fires.owner, fires.record());
  timer.set(fires.start + 10s);
  timer.set(fires.start + 50ms);
  fires.run(400ms);
  ASSERT_EQ(fires.at.size(), 1u);
  EXPECT_GE(fires.at[0], 50ms);
  EXPECT_LT(fires.at[0], 10s);
}

TEST(DueTimer, AClearedOrDroppedDeadlineNeverFires) {
  Fires fires;
  {
    DueTimer cleared(fires.io.get_executor(), fires.owner, fires.record());
    cleared.set(fires.start + 30ms);
    cleared.clear();
    DueTimer dropped(fires.io.get_executor(), fires.owner, fires.record());
    dropped.set(fires.start + 30ms);
    fires.run(10ms);
  }
  fires.run(100ms);
  EXPECT_TRUE(fires.at.empty());
}

TEST(DueTimer, ADeadlineSetAfterOneCameIsKeptToo) {
  Fires fires;
  DueTimer timer(fires.io.get_executor(), fires.owner, fires.record());
  timer.set(fires.start + 20ms);
  fires.run(100ms);
  timer.set(Clock::now() + 20ms);
  fires.run(150ms);
  EXPECT_EQ(fires.at.size(), 2u);
}

// The timer lives inside its owner, as curl's deadline lives inside the client
// core, and the owner's last holder may let it go on another thread just as
// the deadline runs. The owner must then outlive the call, and go with the
// call's end on the loop's thread.
TEST(DueTimer, AnOwnerLetGoWhileItsDeadlineRunsLivesUntilTheCallReturns) {
  struct Owner {
    std::optional<DueTimer> timer;
  };
  asio::io_context io;
  auto owner = std::make_shared<Owner>();
  std::weak_ptr<Owner> watched = owner;
  std::promise<void> entered;
  std::promise<void> let_go;
  auto let_go_done = let_go.get_future();
  std::atomic<bool> alive_after_let_go{false};
  owner->timer.emplace(io.get_executor(), owner, [&] {
    entered.set_value();
    let_go_done.wait_for(2s);
    alive_after_let_go = !watched.expired();
  });
  owner->timer->set(Clock::now() + 10ms);
  std::thread loop([&] { io.run(); });
  entered.get_future().wait();
  owner.reset();
  let_go.set_value();
  loop.join();
  EXPECT_TRUE(alive_after_let_go) << "the owner was destroyed while its deadline ran";
  EXPECT_TRUE(watched.expired());
}

TEST(DueTimer, AGoneOwnersDeadlineNeverFires) {
  Fires fires;
  DueTimer timer(fires.io.get_executor(), fires.owner, fires.record());
  timer.set(fires.start + 20ms);
  fires.owner.reset();
  fires.run(100ms);
  EXPECT_TRUE(fires.at.empty());
}

}  // namespace
}  // namespace platform::client
