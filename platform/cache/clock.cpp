/*
 * Reads coarse monotonic time and hands out one shared, lazily built instance of each steady
 * clock.
 */
#include "platform/cache/clock.hpp"

#include <time.h>

namespace platform::cache {

Instant CoarseSteadyClock::now() const {
  timespec ts{};
  // The fallback shares the coarse clock's timeline, so its instants still compare correctly with
  // those already stored in entries.
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return std::chrono::steady_clock::now();
  return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                std::chrono::nanoseconds(ts.tv_nsec)));
}

std::shared_ptr<const Clock> coarse_steady_clock() {
  // Built on the first call; concurrent first callers wait for that one initialisation.
  static const auto clock = std::make_shared<const CoarseSteadyClock>();
  return clock;
}

std::shared_ptr<const Clock> steady_clock() {
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

}  // namespace platform::cache
