/*
 * Turns repeated memory readings into a shared pressure flag and occasional cache trims. The watch
 * loop owns the timer and passes readings to the tracker, which stores them in the shared state
 * and answers whether to trim. The stores are relaxed, so a reader may see one field updated
 * before another.
 */
#include "velto/src/core/memory.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>

namespace velto {

namespace asio = boost::asio;
namespace http = platform::http;

// With 8 GiB in total the cap applies: pressure begins at 256 MiB available and ends only above
// 512 MiB, so readings in between keep the current state.
std::uint64_t pressure_threshold(std::uint64_t total_bytes, bool under_pressure) {
  const std::uint64_t base = std::min(total_bytes / 10, kPressureBaseCap);
  return under_pressure ? 2 * base : base;
}

bool PressureTracker::tick(const platform::Result<platform::sys::MemoryReading>& reading,
                           Clock::time_point now) {
  if (!reading) return false;
  state_.total_bytes.store(reading->total_bytes, std::memory_order_relaxed);
  state_.available_bytes.store(reading->available_bytes, std::memory_order_relaxed);
  const bool was = state_.under_pressure.load(std::memory_order_relaxed);
  const bool pressure = reading->available_bytes <= pressure_threshold(reading->total_bytes, was);
  state_.under_pressure.store(pressure, std::memory_order_relaxed);
  // A new onset trims at once, even soon after the last trim; the spacing only holds back repeats
  // while pressure lasts.
  const bool trim = pressure && (!previous_ || now - last_trim_ >= trim_spacing_);
  previous_ = pressure;
  if (trim) last_trim_ = now;
  return trim;
}

asio::awaitable<void> watch_memory_pressure(std::shared_ptr<MemoryState> state,
                                            std::shared_ptr<platform::sys::SystemInfo> system,
                                            std::function<asio::awaitable<void>()> trim,
                                            MemoryWatchConstants constants) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  PressureTracker tracker(*state, PressureTracker::Clock::now(), constants.trim_spacing);
  auto due = PressureTracker::Clock::now();
  for (;;) {
    timer.expires_at(due);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;  // cancelled: the runtime is going away
    const auto now = PressureTracker::Clock::now();
    // `now` predates the trim, so a trim that outlasts the period leaves the next tick due
    // immediately.
    if (tracker.tick(system->memory(), now)) co_await trim();
    // A late tick is taken once; the period counts from it.
    due = std::max(due, now) + constants.period;
  }
}

}  // namespace velto
