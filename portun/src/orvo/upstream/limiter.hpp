// The metadata service's one bound on concurrent outside work: a fixed number
// of permits handed out in arrival order, a bounded queue of admissions that
// wait for one, and the counters the metrics reply shows. A lookup passes it
// once, after its cache and in-flight checks and before its first outside
// call, and holds the permit for all of its outside work.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>

#include "platform/sync/semaphore.hpp"
#include "portun/src/orvo/upstream/upstream_error.hpp"

namespace orvo {

class UpstreamLimiter;

// One held permit. Giving it back (destroying it) hands the permit to the
// longest waiter and ends the admission.
class UpstreamPermit {
 public:
  UpstreamPermit() = default;
  UpstreamPermit(UpstreamPermit&&) noexcept;
  UpstreamPermit& operator=(UpstreamPermit&&) noexcept;
  ~UpstreamPermit();
  void release();

 private:
  friend class UpstreamLimiter;
  UpstreamPermit(UpstreamLimiter& limiter, platform::sync::Semaphore::Permit permit)
      : limiter_(&limiter), permit_(std::move(permit)) {}
  UpstreamLimiter* limiter_ = nullptr;
  platform::sync::Semaphore::Permit permit_;
};

class UpstreamLimiter {
 public:
  // 32 when the processor count reads 0, else twice the processors, at least 32 and at most 256.
  static std::uint64_t limit_for(unsigned processors);

  explicit UpstreamLimiter(std::uint64_t limit);
  UpstreamLimiter(const UpstreamLimiter&) = delete;
  UpstreamLimiter& operator=(const UpstreamLimiter&) = delete;

  // A permit, waiting at most `wait_bound` for one. "capacity" when more than
  // four times the limit are already admitted (at once, without waiting) or
  // when the bound passes; "cancelled" when the caller goes away while it
  // waits. Every admission ends exactly once, however it ends.
  boost::asio::awaitable<std::expected<UpstreamPermit, UpstreamError>> admit(std::chrono::nanoseconds wait_bound);

  std::uint64_t limit() const { return limit_; }
  std::uint64_t free_permits() const { return semaphore_.available(); }
  // limit minus the free permits, never below 0.
  std::uint64_t active() const;
  std::uint64_t peak() const { return peak_.load(std::memory_order_relaxed); }
  std::uint64_t pending() const { return pending_.load(std::memory_order_relaxed); }
  std::uint64_t waits() const { return waits_.load(std::memory_order_relaxed); }
  std::uint64_t rejected() const { return rejected_.load(std::memory_order_relaxed); }

 private:
  friend class UpstreamPermit;
  class Admission;

  UpstreamPermit grant(Admission& admission, platform::sync::Semaphore::Permit permit);
  void record_peak();

  const std::uint64_t limit_;
  platform::sync::Semaphore semaphore_;
  std::atomic<std::uint64_t> peak_{0};
  std::atomic<std::uint64_t> pending_{0};
  std::atomic<std::uint64_t> waits_{0};
  std::atomic<std::uint64_t> rejected_{0};
};

// The callers' name for UpstreamLimiter::admit.
inline boost::asio::awaitable<std::expected<UpstreamPermit, UpstreamError>> admit_upstream(
    UpstreamLimiter& limiter, std::chrono::nanoseconds wait_bound) {
  return limiter.admit(wait_bound);
}

}  // namespace orvo
