/*
 * Tests the sampler in layers. The limit, budget and schedule calculations are checked as plain
 * functions on fixed numbers, then single ticks run against real limiters with a fake machine
 * reading, and last the spawned sampler runs on its own thread. Timing rules are settled in the
 * plain functions, so the threaded tests only wait for a result to appear and do not measure how
 * long it took. In the threaded tests the machine figures are set before the sampler starts.
 */
#include "packages/drevin/src/sampler.hpp"

#include "platform/sys/fake_system_info.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using drevin::adjust_capacity_limit;
using drevin::LimiterMode;
using drevin::LimiterReading;
using drevin::TickFigures;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// Applies ticks to a limit the way the sampler does, `active` given per tick.
std::vector<std::uint64_t> walk(LimiterReading r, std::uint64_t cost, LimiterMode mode,
                                const TickFigures& tick, int ticks, bool saturated) {
  std::vector<std::uint64_t> limits;
  for (int i = 0; i < ticks; ++i) {
    // A saturated walk refills the limiter after each change, so every tick sees it full;
    // otherwise active keeps its starting value.
    if (saturated) r.active = r.limit;
    // The new limit goes into the next reading, so rounding carries on from tick to tick as it
    // does in a real limiter.
    r.limit = adjust_capacity_limit(r, cost, mode, tick);
    limits.push_back(r.limit);
  }
  return limits;
}

TEST(AdjustCapacityLimit, GrowsByAQuarterOfTheGapWhileSaturated) {
  const auto tick = drevin::tick_figures(8 * GiB, std::nullopt, 8, 1);
  EXPECT_EQ(tick.budget, 4 * GiB);
  // The budget pays for 4 GiB / 16 MiB = 256 permits, so the maximum of 64 is the target. Steps
  // are a quarter of the gap rounded up: 48 / 4 = 12 gives 28, 36 / 4 = 9 gives 37, 27 / 4 becomes
  // 7 and gives 44. Rounding up is what lets the limit reach 64.
  const LimiterReading start{.minimum = 4, .maximum = 64, .limit = 16, .active = 16};
  EXPECT_EQ(walk(start, 16 * MiB, LimiterMode::MemoryOnly, tick, 13, true),
            (std::vector<std::uint64_t>{28, 37, 44, 49, 53, 56, 58, 60, 61, 62, 63, 64, 64}));
}

TEST(AdjustCapacityLimit, FallsHalfwayTowardTheMinimumButNotBelowTheTarget) {
  // 200 MiB available with 10 permits held: budget 100 MiB, target 6 + 10 = 16.
  const auto tick = drevin::tick_figures(200 * MiB, std::nullopt, 8, 1);
  // The distance to the minimum is halved: 64 - 4 = 60 leaves 30, so 34; 30 leaves 15, so 19. The
  // next halving would give 11, but the target of 16 stops it.
  const LimiterReading high{.minimum = 4, .maximum = 64, .limit = 64, .active = 10};
  EXPECT_EQ(walk(high, 16 * MiB, LimiterMode::MemoryOnly, tick, 4, false),
            (std::vector<std::uint64_t>{34, 19, 16, 16}));

  // No memory to spare: the target is the minimum.
  const auto starved = drevin::tick_figures(0, std::nullopt, 8, 1);
  // The remaining distance is rounded down, 60, 30, 15, 7, 3, 1, 0, so the limit arrives at the
  // minimum instead of sticking one above it.
  EXPECT_EQ(walk(high, 16 * MiB, LimiterMode::MemoryOnly, starved, 7, false),
            (std::vector<std::uint64_t>{34, 19, 11, 7, 5, 4, 4}));
}

TEST(AdjustCapacityLimit, TableOfSingleTicks) {
  struct Case {
    const char* what;
    // Written in the cases as minimum, maximum, limit, active.
    LimiterReading r;
    std::uint64_t cost;
    LimiterMode mode;
    TickFigures tick;
    std::uint64_t expected;
  };
  // Memory for far more permits than the maximums of 64 and below, so in most memory cases the
  // maximum is the target.
  const TickFigures plenty{.budget = 1024 * GiB, .processors = 8, .floor_a = 0.5, .floor_b = 0.75};
  // Falling cases halve toward the minimum and stop at the target. With a cost equal to the budget
  // and nothing held, 40 falls to 2 + 38 / 2 = 21. With load 2, CpuScaled goes from 10 to 1 + 4 =
  // 5, still above its target of 4, while CpuScaledX4 would go from 20 to 10 and is held at 16.
  // Growing from 10 with 30 active, the gap of 54 gives a step of 14. The huge case would wrap if
  // budget and active were simply added.
  const Case cases[] = {
      {"idle below target keeps its limit", {1, 64, 10, 9}, MiB, LimiterMode::MemoryOnly, plenty, 10},
      {"idle above target still falls", {2, 64, 40, 0}, 1024 * GiB, LimiterMode::MemoryOnly, plenty, 21},
      {"gap 1 steps 1", {1, 11, 10, 10}, MiB, LimiterMode::MemoryOnly, plenty, 11},
      {"gap 2 steps 1", {1, 12, 10, 10}, MiB, LimiterMode::MemoryOnly, plenty, 11},
      {"gap 3 steps 1", {1, 13, 10, 10}, MiB, LimiterMode::MemoryOnly, plenty, 11},
      {"gap 4 steps 1", {1, 14, 10, 10}, MiB, LimiterMode::MemoryOnly, plenty, 11},
      {"gap 5 steps 2", {1, 15, 10, 10}, MiB, LimiterMode::MemoryOnly, plenty, 12},
      {"over-full still counts as saturated", {1, 64, 10, 30}, MiB, LimiterMode::MemoryOnly, plenty, 24},
      // cost above the budget: the memory target is the minimum, whatever is held.
      {"cost above budget", {3, 64, 10, 50}, 2 * GiB, LimiterMode::MemoryOnly,
       {.budget = GiB, .processors = 8, .floor_a = 0.5, .floor_b = 0.75}, 6},
      // No load: CpuScaled aims at 2 x processors, CpuScaledX4 at ceil(4p / 0.75).
      {"cpu scaled, no load", {1, 1000, 10, 10}, MiB, LimiterMode::CpuScaled, plenty, 12},
      {"cpu scaled x4, no load", {1, 1000, 42, 42}, MiB, LimiterMode::CpuScaledX4, plenty, 43},
      // Load 2 per processor: 8 / 2 = 4 and 32 / 2 = 16.
      {"cpu scaled, loaded", {1, 1000, 10, 0}, MiB, LimiterMode::CpuScaled,
       {.budget = 1024 * GiB, .processors = 8, .floor_a = 2.0, .floor_b = 2.0}, 5},
      {"cpu scaled x4, loaded", {1, 1000, 20, 0}, MiB, LimiterMode::CpuScaledX4,
       {.budget = 1024 * GiB, .processors = 8, .floor_a = 2.0, .floor_b = 2.0}, 16},
      {"never above the maximum", {1, 5, 5, 5}, MiB, LimiterMode::MemoryOnly, plenty, 5},
      {"huge figures saturate", {1, UINT64_MAX, UINT64_MAX - 1, UINT64_MAX}, 1, LimiterMode::MemoryOnly,
       {.budget = UINT64_MAX, .processors = 1, .floor_a = 0.5, .floor_b = 0.75}, UINT64_MAX},
      {"cost 0 counts as 1", {1, 64, 8, 8}, 0, LimiterMode::MemoryOnly, plenty, 22},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(adjust_capacity_limit(c.r, c.cost, c.mode, c.tick), c.expected) << c.what;
  }
}

TEST(TickFigures, SharesMemoryAndFloorsTheLoad) {
  struct Case {
    std::uint64_t available;
    std::optional<double> load;
    std::uint64_t processors;
    std::size_t registrations;
    TickFigures expected;
  };
  // Half the available memory is shared out: 8 GiB gives 4 GiB for one registration and 2 GiB for
  // each of two. Load is divided by processors before the floors apply: 16 / 8 = 2 passes both,
  // while 4.8 / 8 = 0.6 passes 0.5 but is raised to 0.75 for the second figure.
  const Case cases[] = {
      {8 * GiB, std::nullopt, 8, 1, {4 * GiB, 8, 0.5, 0.75}},
      {8 * GiB, 0.0, 8, 2, {2 * GiB, 8, 0.5, 0.75}},   // two registrations: a quarter each
      {8 * GiB, 0.0, 8, 0, {4 * GiB, 8, 0.5, 0.75}},   // an empty list counts as one
      {100, 16.0, 8, 1, {50, 8, 2.0, 2.0}},
      {100, 4.8, 8, 1, {50, 8, 0.6, 0.75}},
      {100, std::nan(""), 8, 1, {50, 8, 0.5, 0.75}},   // not a number: the bare floor
      {100, 1.0, 0, 1, {50, 1, 1.0, 1.0}},             // no processor count: 1
  };
  for (const auto& c : cases) {
    const auto t = drevin::tick_figures(c.available, c.load, c.processors, c.registrations);
    // TickFigures has no equality operator, so its fields are compared one by one.
    EXPECT_EQ(t.budget, c.expected.budget);
    EXPECT_EQ(t.processors, c.expected.processors);
    EXPECT_DOUBLE_EQ(t.floor_a, c.expected.floor_a);
    EXPECT_DOUBLE_EQ(t.floor_b, c.expected.floor_b);
  }
}

TEST(SamplerPeriod, NeverShorterThanAQuarterSecond) {
  using std::chrono::steady_clock;
  struct Case {
    steady_clock::duration asked, expected;
  };
  // The 251ms case shows that the shortest period is a lower bound, not a step the period is
  // rounded to.
  const Case cases[] = {{100ms, 250ms}, {0ms, 250ms}, {250ms, 250ms}, {251ms, 251ms}, {2s, 2s}};
  for (const auto& c : cases) EXPECT_EQ(drevin::effective_sampler_period(c.asked), c.expected);
  EXPECT_EQ(drevin::SamplerConstants{}.period, steady_clock::duration(2s));
}

TEST(SamplerPeriod, LateTicksAreNotCaughtUp) {
  using tp = std::chrono::steady_clock::time_point;
  const tp t0{};
  struct Case {
    tp due, now, expected;
  };
  // At exactly one period late the following tick would be due right now; that already counts as
  // missed, so the schedule restarts from now and gives 4s.
  const Case cases[] = {
      {t0, t0, t0 + 2s},                    // on time
      {t0, t0 + 1500ms, t0 + 2s},           // late, but within the period
      {t0, t0 + 2s, t0 + 4s},               // a whole period late: one period after now
      {t0, t0 + 7s, t0 + 9s},               // many periods late: still one tick, not three
  };
  for (const auto& c : cases) EXPECT_EQ(drevin::next_tick(c.due, c.now, 2s), c.expected);
}

TEST(SampleCapacity, AdaptsEveryRegistrationFromOneReading) {
  platform::sys::FakeSystemInfo system;
  system.set_memory(16 * GiB, 8 * GiB);
  auto a = drevin::new_capacity_limiter(4, 16, 64);
  auto b = drevin::new_capacity_limiter(4, 16, 64);
  std::vector<drevin::CapacityPermit> held;
  // Fills all 16 slots of the first limiter and leaves the second idle, so the same figures lead
  // to growth in one and no change in the other.
  for (int i = 0; i < 16; ++i) held.push_back(*a->try_acquire());
  const std::vector<drevin::LimiterRegistration> regs{
      {a, 16 * MiB, LimiterMode::MemoryOnly}, {b, 16 * MiB, LimiterMode::MemoryOnly}};
  drevin::sample_capacity(regs, system, 8);
  // The budget is 8 GiB / 2 / 2 = 2 GiB, enough for 128 permits, so the target is the maximum and
  // the step is (64 - 16) / 4 = 12.
  EXPECT_EQ(a->limit(), 28u);  // saturated: grows
  EXPECT_EQ(b->limit(), 16u);  // idle: stays
  EXPECT_EQ(system.memory_reads(), 1u);
}

TEST(SampleCapacity, UnreadableMemoryLeavesTheLimits) {
  platform::sys::FakeSystemInfo system;
  system.fail_memory();
  auto limiter = drevin::new_capacity_limiter(4, 64, 64);
  const std::vector<drevin::LimiterRegistration> regs{{limiter, 16 * MiB, LimiterMode::MemoryOnly}};
  drevin::sample_capacity(regs, system, 8);
  EXPECT_EQ(limiter->limit(), 64u);
  // A real reading of no free memory does pull the limit down.
  system.set_memory(16 * GiB, 0);
  drevin::sample_capacity(regs, system, 8);
  // A budget of 0 makes the minimum the target, and one tick halves the distance: 4 + 60 / 2 = 34.
  EXPECT_EQ(limiter->limit(), 34u);
}

// Runs a sampler on its own thread; stops it and joins when destroyed.
struct SamplerThread {
  asio::io_context io;
  std::thread thread;

  SamplerThread(std::vector<drevin::LimiterRegistration> regs,
                std::shared_ptr<platform::sys::SystemInfo> system, drevin::SamplerConstants constants) {
    // Spawned before the thread starts, because run would return at once on an io_context without
    // work.
    drevin::spawn_capacity_sampler(io.get_executor(), std::move(regs), std::move(system), constants);
    thread = std::thread([this] { io.run(); });
  }
  ~SamplerThread() {
    // The sampler loops for as long as its executor runs, so without stop the join would never
    // return.
    io.stop();
    thread.join();
  }
};

template <typename Done>
bool wait_for(Done done) {
  // Only polls, as the awaited work happens on other threads; the cap turns a hang into a failed
  // assertion.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(RunCapacitySampler, FirstTickIsImmediate) {
  auto system = std::make_shared<platform::sys::FakeSystemInfo>();
  system->set_memory(16 * GiB, 0);
  system->set_processors(8);
  auto limiter = drevin::new_capacity_limiter(4, 64, 64);
  // A period of an hour: only the immediate first tick can lower the limit.
  SamplerThread sampler({{limiter, 16 * MiB, LimiterMode::MemoryOnly}}, system, {.period = 1h});
  // One tick from 64 gives 4 + 60 / 2 = 34. A second would give 19, so the value also shows that a
  // single tick ran.
  ASSERT_TRUE(wait_for([&] { return limiter->limit() == 34; }));
  EXPECT_EQ(system->memory_reads(), 1u);
}

TEST(RunCapacitySampler, RaisedLimitLetsWaitersThrough) {
  auto system = std::make_shared<platform::sys::FakeSystemInfo>();
  system->set_memory(16 * GiB, 8 * GiB);
  system->set_processors(8);
  auto limiter = drevin::new_capacity_limiter(2, 2, 8);

  // Two held, two waiting on a second thread's io_context.
  std::vector<drevin::CapacityPermit> held;
  held.push_back(*limiter->try_acquire());
  held.push_back(*limiter->try_acquire());
  asio::io_context waiters_io;
  std::atomic<int> granted{0};
  std::vector<std::optional<drevin::CapacityPermit>> permits(2);
  // The vector already has its final size, so the references the coroutines keep to its elements
  // stay valid.
  for (auto& slot : permits) {
    asio::co_spawn(
        waiters_io,
        [&, limiter]() -> asio::awaitable<void> {
          slot = co_await drevin::acquire_capacity(limiter, 60s);
          granted.fetch_add(1);
        },
        asio::detached);
  }
  std::thread waiters([&] { waiters_io.run(); });
  // Both calls must be queued before the sampler starts; otherwise one could find a raised limit
  // and never count as a wait.
  ASSERT_TRUE(wait_for([&] { return limiter->waiting() == 2; }));

  {
    // Both periods are set, since a period of 1ms alone would be raised to the default 250ms.
    SamplerThread sampler({{limiter, 16 * MiB, LimiterMode::MemoryOnly}}, system,
                          {.period = 1ms, .shortest_period = 1ms});
    // The two held permits are never released, so the waiters can get through only by a higher
    // limit. The first tick is enough: a gap of 6 gives a step of 2, from 2 to 4.
    ASSERT_TRUE(wait_for([&] { return granted.load() == 2; }));
  }
  waiters.join();
  EXPECT_TRUE(permits[0].has_value() && permits[1].has_value());
  EXPECT_EQ(limiter->snapshot().waits, 2u);
  EXPECT_EQ(limiter->snapshot().rejected, 0u);
  // Further ticks may run before the sampler stops and raise the full limiter again, so only a
  // lower bound is certain.
  EXPECT_GE(limiter->limit(), 4u);
}

}  // namespace
