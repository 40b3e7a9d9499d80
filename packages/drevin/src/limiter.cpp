/*
 * Admits callers by raising an atomic count of held slots while it is below a movable limit, and
 * hands each success out as a permit that lowers the count when dropped. Both acquire paths go
 * through the same compare-and-swap; the waiting one registers, tries, sleeps and tries again.
 * Being notified therefore grants nothing by itself, it only prompts another attempt. No mutex
 * guards the figures, so the limit may move between any two steps.
 */
#include "packages/drevin/src/limiter.hpp"

#include <algorithm>

namespace drevin {

namespace {

// Clamps instead of adding blindly: a huge time-out such as duration::max() would overflow the
// clock's signed count. Zero or negative gives the current time.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::duration timeout) {
  const auto now = std::chrono::steady_clock::now();
  if (timeout <= std::chrono::steady_clock::duration::zero()) return now;
  if (timeout > std::chrono::steady_clock::time_point::max() - now) {
    return std::chrono::steady_clock::time_point::max();
  }
  return now + timeout;
}

}  // namespace

// Gives back the slot already held before taking over the other one. Without the self check,
// self-assignment would release a slot still in use.
CapacityPermit& CapacityPermit::operator=(CapacityPermit&& other) noexcept {
  if (this != &other) {
    release();
    limiter_ = std::move(other.limiter_);
  }
  return *this;
}

CapacityPermit::~CapacityPermit() { release(); }

// Moving the pointer out leaves it null, so a second call or a moved-from permit returns no slot
// twice. The local pointer also keeps the limiter alive until its release() has finished.
void CapacityPermit::release() {
  if (auto limiter = std::move(limiter_)) limiter->release();
}

CapacityLimiter::CapacityLimiter(Private, std::uint64_t minimum, std::uint64_t limit,
                                 std::uint64_t maximum)
    : minimum_(minimum), maximum_(maximum), limit_(limit) {}

std::shared_ptr<CapacityLimiter> new_capacity_limiter(std::uint64_t minimum, std::uint64_t initial,
                                                      std::uint64_t maximum) {
  minimum = std::max<std::uint64_t>(minimum, 1);
  maximum = std::max(maximum, minimum);
  return std::make_shared<CapacityLimiter>(CapacityLimiter::Private{}, minimum,
                                           std::clamp(initial, minimum, maximum), maximum);
}

CapacitySnapshot CapacityLimiter::snapshot() const {
  return CapacitySnapshot{
      .active = active_.load(),
      .limit = limit_.load(),
      .minimum = minimum_,
      .maximum = maximum_,
      .peak = peak_.load(),
      .waits = waits_.load(),
      .rejected = rejected_.load(),
  };
}

bool CapacityLimiter::take_slot() {
  std::uint64_t active = active_.load();
  while (active < limit_.load()) {
    // A failed exchange reloads `active`, and the loop then rereads the limit. With limit 4 and
    // active 3, one of two racing callers gets 4; the other sees 4 < 4 fail and gets nothing.
    if (active_.compare_exchange_weak(active, active + 1)) {
      raise_peak(active + 1);
      return true;
    }
  }
  return false;
}

void CapacityLimiter::raise_peak(std::uint64_t active) {
  std::uint64_t peak = peak_.load();
  while (peak < active && !peak_.compare_exchange_weak(peak, active)) {
  }
}

void CapacityLimiter::release() {
  // The count drops before the notification, so the woken waiter can see the free slot.
  active_.fetch_sub(1);
  wakeup_.notify_one();
}

std::optional<CapacityPermit> CapacityLimiter::try_acquire() {
  if (!take_slot()) return std::nullopt;
  return CapacityPermit(shared_from_this());
}

asio::awaitable<std::optional<CapacityPermit>> CapacityLimiter::acquire(
    std::chrono::steady_clock::duration timeout) {
  // Keeps the limiter alive while this call waits, whoever else lets go of it.
  auto self = shared_from_this();
  const auto deadline = deadline_after(timeout);
  bool waited = false;
  for (;;) {
    // Registering before the look at the counters: a release between the look
    // and the wait still reaches this waiter.
    platform::sync::Notify::Registration registration(wakeup_);
    if (take_slot()) {
      if (waited) waits_.fetch_add(1);
      co_return CapacityPermit(std::move(self));
    }
    waited = true;
    switch (co_await registration.wait_until(deadline)) {
      case platform::sync::Notify::WaitOutcome::notified:
        continue;  // the slot may be gone again: look once more
      case platform::sync::Notify::WaitOutcome::timed_out:
        waits_.fetch_add(1);
        rejected_.fetch_add(1);
        co_return std::nullopt;
      case platform::sync::Notify::WaitOutcome::cancelled:
        // The caller stopped waiting; an unconsumed wake-up passes to the next waiter.
        co_return std::nullopt;
    }
  }
}

void CapacityLimiter::store_limit(std::uint64_t limit) {
  limit = std::clamp(limit, minimum_, maximum_);
  const std::uint64_t previous = limit_.exchange(limit);
  if (limit > previous) wakeup_.notify_all();
}

}  // namespace drevin
