// The lazily moved deadline behind curl's timer callback.
#include "platform/client/due_timer.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace platform::client {
namespace {

using namespace std::chrono_literals;
using Clock = DueTimer::Clock;

struct Fires {
  asio::io_context io;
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
  DueTimer timer(fires.io.get_executor(), fires.record());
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
  DueTimer timer(fires.io.get_executor(), fires.record());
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
    DueTimer cleared(fires.io.get_executor(), fires.record());
    cleared.set(fires.start + 30ms);
    cleared.clear();
    DueTimer dropped(fires.io.get_executor(), fires.record());
    dropped.set(fires.start + 30ms);
    fires.run(10ms);
  }
  fires.run(100ms);
  EXPECT_TRUE(fires.at.empty());
}

TEST(DueTimer, ADeadlineSetAfterOneCameIsKeptToo) {
  Fires fires;
  DueTimer timer(fires.io.get_executor(), fires.record());
  timer.set(fires.start + 20ms);
  fires.run(100ms);
  timer.set(Clock::now() + 20ms);
  fires.run(150ms);
  EXPECT_EQ(fires.at.size(), 2u);
}

}  // namespace
}  // namespace platform::client
