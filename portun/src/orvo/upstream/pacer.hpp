// The spacing gate of one outside service: requests start at least `interval`
// apart, in the order their callers asked. A caller reserves the next free
// slot and sleeps until it, outside any lock.
//
// A slot that would begin after the caller's deadline is not reserved at all
// (the caller fails at once instead of pushing every later caller back for
// nothing), and a caller that goes away before its slot gives the slot back
// when nobody has reserved one after it, so abandoned callers cannot make the
// queue drift ahead of the requests really sent.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/cache/clock.hpp"

namespace orvo {

using platform::cache::Clock;
using platform::cache::Instant;

class RequestPacer {
 public:
  // The first slot is the moment of construction, so the first request never waits.
  RequestPacer(std::chrono::nanoseconds interval, std::shared_ptr<const Clock> clock);
  RequestPacer(const RequestPacer&) = delete;
  RequestPacer& operator=(const RequestPacer&) = delete;

  // A reserved slot; destroying it before `use()` gives it back when it is
  // still the last one reserved.
  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept
        : pacer_(std::exchange(other.pacer_, nullptr)), slot_(other.slot_) {}
    Reservation& operator=(Reservation&&) = delete;
    ~Reservation();
    Instant slot() const { return slot_; }
    void use() { pacer_ = nullptr; }

   private:
    friend class RequestPacer;
    Reservation(RequestPacer& pacer, Instant slot) : pacer_(&pacer), slot_(slot) {}
    RequestPacer* pacer_;
    Instant slot_;
  };

  // The later of the next free slot and now; none, and nothing reserved, when
  // that lies after `deadline`.
  std::optional<Reservation> reserve(std::optional<Instant> deadline = std::nullopt);

  std::chrono::nanoseconds interval() const { return interval_; }
  const Clock& clock() const { return *clock_; }

 private:
  void give_back(Instant slot);

  const std::chrono::nanoseconds interval_;
  const std::shared_ptr<const Clock> clock_;
  std::mutex mutex_;
  Instant next_slot_;
};

// Waits for the caller's slot. False when the slot would begin after
// `deadline` (nothing waited, nothing reserved). Cancellation ends the wait
// and gives the slot back.
boost::asio::awaitable<bool> wait_for_pacer_slot(RequestPacer& pacer, std::optional<Instant> deadline = std::nullopt);

}  // namespace orvo
