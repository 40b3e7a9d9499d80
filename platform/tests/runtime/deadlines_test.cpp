#include "platform/runtime/deadlines.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using platform::runtime::DeadlineWatch;
using platform::runtime::watch_deadline;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Deadlines registered out of order, some dropped: those kept go off in the
// order of their times and no earlier than each, the dropped never. The
// earliest is registered last, so the loop's timer has to be brought forward,
// and the first one set is dropped, so the timer goes off with nothing due.
TEST(Deadlines, KeptOnesGoOffInTimeOrderAndDroppedOnesNever) {
  asio::io_context io;
  const auto start = Clock::now();
  std::vector<std::pair<std::string, Clock::time_point>> fired;
  auto note = [&](std::string name) { return [&, name] { fired.emplace_back(name, Clock::now()); }; };

  struct Plan {
    std::string name;
    std::chrono::milliseconds after;
    bool dropped;
  };
  const std::vector<Plan> plans = {
      {"first set, dropped", 30ms, true}, {"late", 120ms, false}, {"middle", 60ms, false},
      {"dropped too", 90ms, true},        {"earliest", 10ms, false},
  };
  std::vector<std::optional<DeadlineWatch>> watches;
  for (const auto& plan : plans) {
    watches.emplace_back(watch_deadline(io.get_executor(), start + plan.after, note(plan.name)));
  }
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].dropped) watches[i].reset();
  }
  io.run_for(400ms);

  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[0].first, "earliest");
  EXPECT_EQ(fired[1].first, "middle");
  EXPECT_EQ(fired[2].first, "late");
  EXPECT_GE(fired[0].second, start + 10ms);
  EXPECT_GE(fired[1].second, start + 60ms);
  EXPECT_GE(fired[2].second, start + 120ms);
}

// A deadline already due when it is set goes off on the next turn of the loop.
TEST(Deadlines, ADeadlineInThePastGoesOffAtOnce) {
  asio::io_context io;
  bool fired = false;
  auto watch = watch_deadline(io.get_executor(), Clock::now() - 1s, [&] { fired = true; });
  io.run_for(200ms);
  EXPECT_TRUE(fired);
}

// The action runs on the executor it was registered with, and a cancel made
// there after the deadline passed but before the action ran still wins:
// callers rely on "cancelled means not run" to free what the action touches.
TEST(Deadlines, ActionRunsOnItsStrandAndACancelThereStillWins) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  bool on_strand = false;
  auto watch = std::make_shared<DeadlineWatch>(
      watch_deadline(strand, Clock::now() + 5ms, [&] { on_strand = strand.running_in_this_thread(); }));
  io.run_for(100ms);
  EXPECT_TRUE(on_strand);

  int runs = 0;
  auto late = std::make_shared<DeadlineWatch>(watch_deadline(strand, Clock::now() + 5ms, [&] { ++runs; }));
  // Hold the strand past the deadline, then cancel on it: the action was
  // already handed to the strand and queued behind this job.
  asio::post(strand, [late] {
    std::this_thread::sleep_for(30ms);
    late->cancel();
  });
  io.run_for(200ms);
  EXPECT_EQ(runs, 0);
}

// Watches that outlive their loop are harmless to cancel and to drop.
TEST(Deadlines, WatchesOutliveTheirLoop) {
  std::optional<DeadlineWatch> watch;
  int runs = 0;
  {
    asio::io_context io;
    watch = watch_deadline(io.get_executor(), Clock::now() + 1h, [&] { ++runs; });
  }
  watch->cancel();
  watch.reset();
  EXPECT_EQ(runs, 0);
}

// Several threads registering and dropping deadlines on one loop at once (as
// the runtime's tests and helpers may), with some going off: every kept one
// runs exactly once and none of the dropped ones does.
TEST(Deadlines, ConcurrentRegistrationsFromSeveralThreads) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> runners;
  for (int i = 0; i < 3; ++i) runners.emplace_back([&] { io.run(); });

  constexpr int kPerThread = 200;
  constexpr int kThreads = 4;
  std::atomic<int> kept_runs{0}, dropped_runs{0};
  // The kept watches outlive their threads: dropping one cancels it, and on
  // a busy machine a deadline a few milliseconds ahead may not have gone off
  // by the time its thread ends.
  std::vector<std::vector<DeadlineWatch>> kept(kThreads);
  std::vector<std::thread> registrants;
  for (int t = 0; t < kThreads; ++t) {
    registrants.emplace_back([&, t] {
      auto strand = asio::make_strand(io);
      for (int i = 0; i < kPerThread; ++i) {
        kept[t].push_back(watch_deadline(strand, Clock::now() + std::chrono::microseconds(i * 50),
                                         [&] { kept_runs.fetch_add(1); }));
        // Dropped on its strand, so "cancelled means not run" holds.
        auto dropped = std::make_shared<DeadlineWatch>(
            watch_deadline(strand, Clock::now() + 1s, [&] { dropped_runs.fetch_add(1); }));
        asio::post(strand, [dropped] { dropped->cancel(); });
      }
    });
  }
  for (auto& t : registrants) t.join();
  // Every kept deadline is at most 10 ms ahead: waiting for them all, with a
  // bound far past that, says nothing of how fast they go off.
  for (auto waited = 0ms; kept_runs.load() < kThreads * kPerThread && waited < 10s; waited += 5ms) {
    std::this_thread::sleep_for(5ms);
  }
  work.reset();
  io.stop();
  for (auto& t : runners) t.join();
  EXPECT_EQ(kept_runs.load(), kThreads * kPerThread);
  EXPECT_EQ(dropped_runs.load(), 0);
}

}  // namespace
