// The time source of the caches. Production uses the monotonic clock; tests use a
// ManualClock so that a six-hour expiry is checked by moving the clock, not by waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace platform::cache {

using Instant = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

class SteadyClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
};

// The monotonic clock read through its coarse variant: same timeline as
// std::chrono::steady_clock, a few milliseconds of resolution, and several times
// cheaper to read. Cache expiries are seconds to hours long, and every lookup of an
// expiring cache reads the clock, so this is the caches' default.
class CoarseSteadyClock final : public Clock {
 public:
  Instant now() const override;
};

// The process's shared clocks.
std::shared_ptr<const Clock> steady_clock();
std::shared_ptr<const Clock> coarse_steady_clock();

// A clock that moves only when told to. Safe to read and advance from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start = Instant{} + std::chrono::hours(1))
      : ticks_(start.time_since_epoch().count()) {}

  Instant now() const override {
    return Instant(Instant::duration(ticks_.load(std::memory_order_acquire)));
  }
  void advance(Instant::duration d) { ticks_.fetch_add(d.count(), std::memory_order_acq_rel); }
  void set(Instant t) { ticks_.store(t.time_since_epoch().count(), std::memory_order_release); }

 private:
  std::atomic<Instant::rep> ticks_;
};

}  // namespace platform::cache
