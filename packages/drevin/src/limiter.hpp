// A counter of slots for concurrent upstream transfers whose bound a sampler
// moves with the machine's free memory (sampler.hpp). Acquiring is one
// compare-and-swap when a slot is free; otherwise the caller waits in
// arrival order until a release or a raised limit wakes it, or its time runs out.
#pragma once

#include "platform/sync/notify.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace drevin {

namespace asio = boost::asio;

// The seven figures the stream metrics publish, each read on its own: they
// need not be consistent with each other.
struct CapacitySnapshot {
  std::uint64_t active = 0;
  std::uint64_t limit = 0;
  std::uint64_t minimum = 0;
  std::uint64_t maximum = 0;
  std::uint64_t peak = 0;
  std::uint64_t waits = 0;
  std::uint64_t rejected = 0;

  friend bool operator==(const CapacitySnapshot&, const CapacitySnapshot&) = default;
};

class CapacityLimiter;

// One held slot. Dropping it gives the slot back and wakes the first waiter.
// It keeps its limiter alive, so a permit may outlive every other holder.
class CapacityPermit {
 public:
  CapacityPermit(CapacityPermit&& other) noexcept = default;
  CapacityPermit& operator=(CapacityPermit&& other) noexcept;
  CapacityPermit(const CapacityPermit&) = delete;
  CapacityPermit& operator=(const CapacityPermit&) = delete;
  ~CapacityPermit();

 private:
  friend class CapacityLimiter;
  explicit CapacityPermit(std::shared_ptr<CapacityLimiter> limiter) : limiter_(std::move(limiter)) {}
  void release();

  std::shared_ptr<CapacityLimiter> limiter_;
};

class CapacityLimiter : public std::enable_shared_from_this<CapacityLimiter> {
  struct Private {};

 public:
  // Use new_capacity_limiter.
  CapacityLimiter(Private, std::uint64_t minimum, std::uint64_t limit, std::uint64_t maximum);
  CapacityLimiter(const CapacityLimiter&) = delete;
  CapacityLimiter& operator=(const CapacityLimiter&) = delete;

  std::uint64_t minimum() const { return minimum_; }
  std::uint64_t maximum() const { return maximum_; }
  std::uint64_t limit() const { return limit_.load(); }
  std::uint64_t active() const { return active_.load(); }
  CapacitySnapshot snapshot() const;

  // A slot now, or nothing; counts neither a wait nor a rejection.
  std::optional<CapacityPermit> try_acquire();

  // A slot as soon as one is free, or nothing once `timeout` has passed while
  // waiting. A free slot is taken even when the time is already up, so a zero
  // time-out still makes one attempt. A call that had to wait counts one wait
  // when it ends; one that timed out also counts one rejection. A cancelled
  // call counts neither: it yields nothing, or, in a caller whose coroutine
  // throws on cancellation (Asio's default), ends with operation_aborted. A
  // wake-up it had not used passes to the next waiter either way.
  asio::awaitable<std::optional<CapacityPermit>> acquire(std::chrono::steady_clock::duration timeout);

  // Replaces the limit (kept within minimum..maximum). A raised limit wakes
  // every waiter; a lowered one revokes nothing: held permits stay, and new
  // ones wait until releases bring `active` below the limit.
  void store_limit(std::uint64_t limit);

  // Waiters currently registered (tests and diagnostics).
  std::size_t waiting() const { return wakeup_.registered(); }

 private:
  friend class CapacityPermit;
  friend std::shared_ptr<CapacityLimiter> new_capacity_limiter(std::uint64_t, std::uint64_t,
                                                               std::uint64_t);
  bool take_slot();
  void raise_peak(std::uint64_t active);
  void release();

  platform::sync::Notify wakeup_;
  const std::uint64_t minimum_;
  const std::uint64_t maximum_;
  std::atomic<std::uint64_t> limit_;
  std::atomic<std::uint64_t> active_{0};
  std::atomic<std::uint64_t> peak_{0};
  std::atomic<std::uint64_t> waits_{0};
  std::atomic<std::uint64_t> rejected_{0};
};

// minimum = max(minimum, 1); maximum = max(maximum, minimum); the starting
// limit is `initial` brought within them.
std::shared_ptr<CapacityLimiter> new_capacity_limiter(std::uint64_t minimum, std::uint64_t initial,
                                                      std::uint64_t maximum);

inline asio::awaitable<std::optional<CapacityPermit>> acquire_capacity(
    std::shared_ptr<CapacityLimiter> limiter, std::chrono::steady_clock::duration timeout) {
  co_return co_await limiter->acquire(timeout);
}

inline std::optional<CapacityPermit> try_acquire_capacity(const std::shared_ptr<CapacityLimiter>& limiter) {
  return limiter->try_acquire();
}

inline CapacitySnapshot capacity_snapshot(const CapacityLimiter& limiter) { return limiter.snapshot(); }

}  // namespace drevin
