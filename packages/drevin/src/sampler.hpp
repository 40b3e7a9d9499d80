// The task that moves every registered limiter's bound with the machine: up
// by a quarter of the gap while all slots are busy and memory allows, down by
// half the distance to the minimum when memory (or, in the processor modes,
// load) says the machine is overloaded.
#pragma once

#include "packages/drevin/src/limiter.hpp"
#include "platform/sys/system_info.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace drevin {

enum class LimiterMode : std::uint8_t {
  CpuScaled = 0,    // ceiling: processors / max(load per processor, 0.5)
  CpuScaledX4 = 1,  // ceiling: 4 x processors / max(load per processor, 0.75)
  MemoryOnly = 2,   // ceiling: the limiter's maximum
};

// One limiter watched by a sampler.
struct LimiterRegistration {
  std::shared_ptr<CapacityLimiter> limiter;
  std::uint64_t cost_bytes = 1;  // memory one permit is expected to use; at least 1
  LimiterMode mode = LimiterMode::MemoryOnly;
};

struct SamplerConstants {
  std::chrono::steady_clock::duration period = std::chrono::seconds(2);
  // Shorter periods are raised to this one.
  std::chrono::steady_clock::duration shortest_period = std::chrono::milliseconds(250);
};

// The machine as one tick sees it.
struct TickFigures {
  std::uint64_t budget = 0;      // bytes of memory this registration may plan with
  std::uint64_t processors = 1;
  double floor_a = 0.5;          // max(load per processor, 0.5)
  double floor_b = 0.75;         // max(load per processor, 0.75)
};

// What one tick reads of a limiter.
struct LimiterReading {
  std::uint64_t minimum = 1;
  std::uint64_t maximum = 1;
  std::uint64_t limit = 1;
  std::uint64_t active = 0;
};

// The limit a limiter should have after this tick. Pure.
std::uint64_t adjust_capacity_limit(const LimiterReading& reading, std::uint64_t cost_bytes,
                                    LimiterMode mode, const TickFigures& tick);

// The figures of one tick from the available memory and the one-minute load,
// shared among `registrations` limiters (an empty list counts as one).
TickFigures tick_figures(std::uint64_t available_bytes, std::optional<double> load,
                         std::uint64_t processors, std::size_t registrations);

// One tick over every registration, in list order. An unreadable memory figure
// leaves every limit as it is: no reading is not the same as no free memory.
void sample_capacity(std::span<const LimiterRegistration> registrations,
                     platform::sys::SystemInfo& system, std::uint64_t processors);

// The period the sampler runs with.
std::chrono::steady_clock::duration effective_sampler_period(
    std::chrono::steady_clock::duration period, const SamplerConstants& constants = {});

// When the tick after the one due at `due` (and run at `now`) is due: one
// period on, or, when a whole period was missed, one period after `now`, so a
// late tick never causes a burst of catch-up ticks.
std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point due,
                                                std::chrono::steady_clock::time_point now,
                                                std::chrono::steady_clock::duration period);

// Samples at once, then every effective period, for as long as its executor
// runs. It holds the registrations (and so their limiters) and the reader.
asio::awaitable<void> run_capacity_sampler(std::vector<LimiterRegistration> registrations,
                                           std::shared_ptr<platform::sys::SystemInfo> system,
                                           SamplerConstants constants = {});

// Starts run_capacity_sampler detached on `executor`.
void spawn_capacity_sampler(asio::any_io_executor executor,
                            std::vector<LimiterRegistration> registrations,
                            std::shared_ptr<platform::sys::SystemInfo> system,
                            SamplerConstants constants = {});

}  // namespace drevin
