/*
 * Periodically recomputes the limit of each registered limiter from available memory and processor
 * load. One tick reads the system once, turns that into figures shared by all registrations, and
 * for each limiter derives a target, moves the limit part of the way there and stores it. The
 * arithmetic is kept in functions without side effects; only the sampling function touches
 * limiters. A coroutine repeats the tick on a timer and owns the registrations and the system
 * handle for as long as it runs.
 */
#include "packages/drevin/src/sampler.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace drevin {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

// Dividing first detects overflow without causing it; the zero test guards that division.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kMax / a) return kMax;
  return a * b;
}

// ceil(x) as an unsigned count: not a number or negative gives 0, too big gives the maximum.
std::uint64_t ceil_to_count(double x) {
  if (std::isnan(x) || x <= 0) return 0;
  const double c = std::ceil(x);
  // The bound is 2^64, which a double holds exactly, while kMax is not representable as one.
  // Casting a double at or above it to 64 bits would be undefined.
  if (c >= 18446744073709551616.0) return kMax;
  return static_cast<std::uint64_t>(c);
}

// Yields how many permits the budget allows in total, not how many more. With budget 1000, cost
// 300 and 2 active it is 1000 / 300 + 2 = 5. If not even one further permit fits, the result is
// the minimum, whatever is active. The maximum is applied by the caller.
std::uint64_t memory_target(const LimiterReading& r, std::uint64_t cost_bytes, std::uint64_t budget) {
  cost_bytes = std::max<std::uint64_t>(cost_bytes, 1);
  if (cost_bytes > budget) return r.minimum;
  // Held permits already use memory that no longer shows as available.
  return std::max(r.minimum, saturating_add(budget / cost_bytes, r.active));
}

// Divides the processor count by the load per processor, so a busier machine gets a lower target.
// With 8 processors and load 16, the load per processor is 2: CpuScaled gives 4 and CpuScaledX4
// gives 16. MemoryOnly returns the maximum, which leaves the memory target to decide.
std::uint64_t processor_target(const LimiterReading& r, LimiterMode mode, const TickFigures& t) {
  switch (mode) {
    case LimiterMode::CpuScaled:
      return ceil_to_count(static_cast<double>(t.processors) / t.floor_a);
    case LimiterMode::CpuScaledX4:
      return ceil_to_count(static_cast<double>(saturating_mul(4, t.processors)) / t.floor_b);
    case LimiterMode::MemoryOnly:
      break;
  }
  return r.maximum;
}

double load_floor(double per_processor, double floor) {
  // std::max would return a NaN first argument unchanged, hence the explicit test. The positive
  // floor also keeps the later division away from zero.
  return std::isnan(per_processor) ? floor : std::max(per_processor, floor);
}

}  // namespace

// Takes the smaller of the two targets and moves one step toward it. Falling, with minimum 10,
// limit 100 and target 20, successive ticks give 55, 32, 21, 20. Rising from 10 to 20 with all
// slots in use, the gap of 10 gives a step of 3, so 13. A limit with idle slots is not raised.
std::uint64_t adjust_capacity_limit(const LimiterReading& r, std::uint64_t cost_bytes,
                                    LimiterMode mode, const TickFigures& tick) {
  const std::uint64_t target =
      std::clamp(std::min(processor_target(r, mode, tick), memory_target(r, cost_bytes, tick.budget)),
                 r.minimum, r.maximum);
  std::uint64_t next = r.limit;
  if (target < r.limit) {
    // Halfway toward the minimum per tick ((limit + minimum) / 2 without overflow),
    // never below the target.
    const std::uint64_t halfway =
        r.limit >= r.minimum ? r.minimum + (r.limit - r.minimum) / 2 : r.limit;
    next = std::max(halfway, target);
  } else if (target > r.limit && r.active >= r.limit) {
    // Grow only while every slot is in use, by a quarter of the gap, at least 1.
    const std::uint64_t gap = target - r.limit;
    const std::uint64_t step = std::max<std::uint64_t>(gap / 4 + (gap % 4 != 0 ? 1 : 0), 1);
    next = std::min(saturating_add(r.limit, step), target);
  }
  return std::clamp(next, r.minimum, r.maximum);
}

TickFigures tick_figures(std::uint64_t available_bytes, std::optional<double> load,
                         std::uint64_t processors, std::size_t registrations) {
  processors = std::max<std::uint64_t>(processors, 1);
  const double per_processor = load.value_or(0.0) / static_cast<double>(processors);
  const std::uint64_t n = std::max<std::size_t>(registrations, 1);
  return TickFigures{
      .budget = (available_bytes / n) / 2,
      .processors = processors,
      .floor_a = load_floor(per_processor, 0.5),
      .floor_b = load_floor(per_processor, 0.75),
  };
}

void sample_capacity(std::span<const LimiterRegistration> registrations,
                     platform::sys::SystemInfo& system, std::uint64_t processors) {
  const auto memory = system.memory();
  // Without a memory reading every limit stays as it was until a later tick.
  if (!memory) return;
  const TickFigures tick = tick_figures(memory->available_bytes, system.load_one_minute(),
                                        processors, registrations.size());
  for (const auto& registration : registrations) {
    CapacityLimiter& limiter = *registration.limiter;
    // The limit and active count are read separately while permits come and go, so a decision may
    // rest on slightly old figures; the next tick starts from fresh ones.
    const LimiterReading reading{
        .minimum = limiter.minimum(),
        .maximum = limiter.maximum(),
        .limit = limiter.limit(),
        .active = limiter.active(),
    };
    limiter.store_limit(adjust_capacity_limit(reading, registration.cost_bytes, registration.mode, tick));
  }
}

std::chrono::steady_clock::duration effective_sampler_period(
    std::chrono::steady_clock::duration period, const SamplerConstants& constants) {
  return std::max(period, constants.shortest_period);
}

// Ticks keep to a fixed schedule unless one runs late. With due 0 and period 10, finishing at 3
// gives 10, but finishing at 12 gives 22: missed ticks are dropped rather than run in a burst.
std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point due,
                                                std::chrono::steady_clock::time_point now,
                                                std::chrono::steady_clock::duration period) {
  const auto on_schedule = due + period;
  return now >= on_schedule ? now + period : on_schedule;
}

// Parameters are taken by value so that they live in the coroutine frame across each wait. The
// loop has no exit of its own; it ends when an exception, such as the one from a cancelled timer
// wait, leaves it.
asio::awaitable<void> run_capacity_sampler(std::vector<LimiterRegistration> registrations,
                                           std::shared_ptr<platform::sys::SystemInfo> system,
                                           SamplerConstants constants) {
  const unsigned counted = system->processors();
  const std::uint64_t processors = counted == 0 ? 1 : counted;
  const auto period = effective_sampler_period(constants.period, constants);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto due = std::chrono::steady_clock::now();  // the first tick is immediate
  for (;;) {
    sample_capacity(registrations, *system, processors);
    due = next_tick(due, std::chrono::steady_clock::now(), period);
    timer.expires_at(due);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

void spawn_capacity_sampler(asio::any_io_executor executor,
                            std::vector<LimiterRegistration> registrations,
                            std::shared_ptr<platform::sys::SystemInfo> system,
                            SamplerConstants constants) {
  // Returns at once, and `detached` discards the coroutine's outcome, so an error that ends
  // sampling is not reported to the caller.
  asio::co_spawn(executor,
                 run_capacity_sampler(std::move(registrations), std::move(system), constants),
                 asio::detached);
}

}  // namespace drevin
