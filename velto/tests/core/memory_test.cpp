/*
 * Tests memory pressure at three levels: the tracker that judges readings, the guard that refuses
 * requests, and the watcher that measures and trims on a timer. MemoryState links them: the
 * tracker writes the flag and byte counts, and the guard reads the flag and counts refusals.
 * Readings are made up or come from FakeSystemInfo, so the machine's real memory plays no part.
 */
#include "velto/src/core/memory.hpp"
#include "velto/src/layers/memory_guard.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "platform/sys/fake_system_info.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;
using platform::sys::MemoryReading;
using Clock = PressureTracker::Clock;

constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;

// Neighbouring steps sit one byte either side of a threshold. For 2 GiB the entry bound is
// 2147483648 / 10, rounded down to 214748364, and the bound to leave is twice that, 429496728. A
// tenth of 16 GiB would be more than 256 MiB, so there the cap decides.
TEST(MemoryPressure, HysteresisOnLargeAndSmallMachines) {
  struct Step {
    std::uint64_t total, available;
    bool pressure;
  };
  const std::vector<std::vector<Step>> sequences = {
      // 16 GiB: the cap applies, 256 MiB to enter, above 512 MiB to leave.
      {{16 * GiB, 268'435'457, false}, {16 * GiB, 268'435'456, true}, {16 * GiB, 536'870'912, true},
       {16 * GiB, 536'870'913, false}},
      // 2 GiB: a tenth of the total.
      {{2 * GiB, 214'748'365, false}, {2 * GiB, 214'748'364, true}, {2 * GiB, 429'496'728, true},
       {2 * GiB, 429'496'729, false}},
  };
  for (const auto& sequence : sequences) {
    // A fresh state for each sequence, but one tracker for all its steps: between the two bounds
    // the result depends on whether pressure was already on.
    MemoryState state;
    PressureTracker tracker(state, Clock::now());
    for (const auto& step : sequence) {
      tracker.tick(MemoryReading{step.total, step.available}, Clock::now());
      EXPECT_EQ(state.under_pressure.load(), step.pressure) << step.total << " " << step.available;
      EXPECT_EQ(state.available_bytes.load(), step.available);
      EXPECT_EQ(state.total_bytes.load(), step.total);
    }
  }
}

TEST(MemoryPressure, TrimsAtOnsetThenAtMostOncePerMinute) {
  MemoryState state;
  const auto start = Clock::now();
  PressureTracker tracker(state, start);
  std::vector<int> trims;
  // The times are passed in, so 150 seconds go by without waiting. A true result from tick means a
  // trim is due; after 0, 60 and 120 the next would fall at 180, past the end.
  for (int second = 0; second < 150; ++second) {
    if (tracker.tick(MemoryReading{16 * GiB, 100}, start + std::chrono::seconds(second))) {
      trims.push_back(second);
    }
  }
  EXPECT_EQ(trims, (std::vector<int>{0, 60, 120}));

  // Pressure that clears for one tick and returns trims again at once.
  EXPECT_FALSE(tracker.tick(MemoryReading{16 * GiB, 8 * GiB}, start + 150s));
  // Only 31 seconds have passed since the trim at 120, so it is the new onset that allows this
  // one, not the minute's spacing.
  EXPECT_TRUE(tracker.tick(MemoryReading{16 * GiB, 100}, start + 151s));
}

// Covers both ways a reading can be missing: an error result, and a total of zero, where the
// available amount of zero must not be taken for exhausted memory.
TEST(MemoryPressure, AFailedReadingNeverSetsPressureNorTrims) {
  MemoryState state;
  PressureTracker tracker(state, Clock::now());
  const platform::Result<MemoryReading> failed = platform::fail(platform::Errc::io, "no meminfo");
  EXPECT_FALSE(tracker.tick(failed, Clock::now()));
  EXPECT_FALSE(state.under_pressure.load());
  EXPECT_EQ(state.total_bytes.load(), 0u);
  // A machine that reports a total of 0 gave no reading: no pressure, no trim.
  platform::sys::FakeSystemInfo zeros;
  zeros.set_memory(0, 0);
  EXPECT_FALSE(tracker.tick(zeros.memory(), Clock::now()));
  EXPECT_FALSE(state.under_pressure.load());
}

TEST(MemoryGuard, RefusesAllButExemptRoutesUnderPressure) {
  MemoryState state;
  const RoutePolicy counted{};
  const RoutePolicy exempt{.memory_guard_exempt = true};
  EXPECT_FALSE(reject_under_pressure(state, counted));
  EXPECT_EQ(state.refused.load(), 0u);

  state.under_pressure = true;
  // An exempt route must not raise the refusal count either; if it did, the first comparison in
  // the loop below would find 2 instead of 1.
  EXPECT_FALSE(reject_under_pressure(state, exempt));
  std::uint64_t expected = 0;
  for (int i = 0; i < 3; ++i) {
    auto refusal = reject_under_pressure(state, counted);
    // Stops the test when there is no refusal, because the lines below dereference it.
    ASSERT_TRUE(refusal) << i;
    EXPECT_EQ(state.refused.load(), ++expected);
    EXPECT_EQ(refusal->status(), platform::http::Status::service_unavailable);
    EXPECT_EQ(refusal->header("retry-after"), std::optional<std::string_view>("2"));
    EXPECT_EQ(refusal->header("cache-control"), std::optional<std::string_view>("no-store"));
    // Pins the body to a string of exactly 50 bytes, so rewording the message means changing this
    // number as well.
    EXPECT_EQ(std::get<std::string>(refusal->body).size(), 50u);
  }
}

TEST(MemoryWatcher, MeasuresAtOnceAndTrimsOnPressure) {
  boost::asio::io_context io;
  auto state = std::make_shared<MemoryState>();
  auto system = std::make_shared<platform::sys::FakeSystemInfo>();
  // Only 100 bytes are available, so the very first reading is under pressure.
  system->set_memory(16 * GiB, 100);
  int trims = 0;
  auto trim = [&]() -> boost::asio::awaitable<void> {
    ++trims;
    system->set_memory(16 * GiB, 8 * GiB);  // the trim gave memory back
    co_return;
  };
  // With an hour between repeated trims, a second trim within this test could only come from a new
  // onset, and the trim above has already ended the pressure.
  boost::asio::co_spawn(io, watch_memory_pressure(state, system, trim, {.period = 1ms, .trim_spacing = 1h}),
                        boost::asio::detached);
  // The run needs a time limit because the watcher goes on measuring. More than two reads show
  // that it continued after the trim, and the last checks show that it saw the memory come back.
  io.run_for(200ms);
  EXPECT_EQ(trims, 1);
  EXPECT_GT(system->memory_reads(), 2u);
  EXPECT_FALSE(state->under_pressure.load());
  EXPECT_EQ(state->available_bytes.load(), 8 * GiB);
}

}  // namespace
}  // namespace velto
