// Reacting to low physical memory: a watcher measures the machine once a
// second and keeps an under-pressure flag with hysteresis; when pressure
// begins, and at most once a minute while it lasts, it empties the engine's
// memory caches. While the flag is set, the memory guard layer refuses the
// engine's requests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/http/message.hpp"
#include "platform/sys/system_info.hpp"

namespace velto {

struct MemoryState {
  std::atomic<std::uint64_t> total_bytes{0};
  std::atomic<std::uint64_t> available_bytes{0};
  std::atomic<std::uint64_t> refused{0};
  std::atomic<bool> under_pressure{false};
};

struct MemoryWatchConstants {
  std::chrono::steady_clock::duration period = std::chrono::seconds(1);
  std::chrono::steady_clock::duration trim_spacing = std::chrono::seconds(60);
};

inline constexpr std::uint64_t kPressureBaseCap = 256ull * 1024 * 1024;

// The available-memory level at or below which the engine is under pressure:
// a tenth of the total, at most 256 MiB, doubled while pressure lasts.
std::uint64_t pressure_threshold(std::uint64_t total_bytes, bool under_pressure);

// The watcher's decisions from one reading to the next.
class PressureTracker {
 public:
  using Clock = std::chrono::steady_clock;
  PressureTracker(MemoryState& state, Clock::time_point started,
                  Clock::duration trim_spacing = std::chrono::seconds(60))
      : state_(state), last_trim_(started), trim_spacing_(trim_spacing) {}

  // Records the reading and answers whether a trim is due. A failed reading
  // changes nothing: not knowing is no reason to throw caches away.
  bool tick(const platform::Result<platform::sys::MemoryReading>& reading, Clock::time_point now);

 private:
  MemoryState& state_;
  bool previous_ = false;
  Clock::time_point last_trim_;
  Clock::duration trim_spacing_;
};

// Ticks every period (the first at once; a late tick is not made up) and runs
// `trim` when the tracker says so, waiting for it before the next tick. Never
// returns on its own.
boost::asio::awaitable<void> watch_memory_pressure(std::shared_ptr<MemoryState> state,
                                                   std::shared_ptr<platform::sys::SystemInfo> system,
                                                   std::function<boost::asio::awaitable<void>()> trim,
                                                   MemoryWatchConstants constants = {});

}  // namespace velto
