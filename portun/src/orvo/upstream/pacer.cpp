/*
 * Hands out start times from one mark, next_slot_, guarded by mutex_. Reserving moves the mark on
 * by one interval, and destroying an unused Reservation may move it back, so early exits from the
 * wait need no cleanup of their own.
 */
#include "portun/src/orvo/upstream/pacer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace orvo {

namespace asio = boost::asio;

RequestPacer::RequestPacer(std::chrono::nanoseconds interval, std::shared_ptr<const Clock> clock)
    : interval_(interval), clock_(std::move(clock)), next_slot_(clock_->now()) {}

RequestPacer::Reservation::~Reservation() {
  if (pacer_) pacer_->give_back(slot_);
}

std::optional<RequestPacer::Reservation> RequestPacer::reserve(std::optional<Instant> deadline) {
  const Instant now = clock_->now();
  std::lock_guard lock(mutex_);
  // With a 2 s interval and the mark at 10 s, a call at 7 s gets 10 and leaves 12; a call at 15 s
  // gets 15 and leaves 17, so idle time saves up no burst.
  const Instant slot = std::max(next_slot_, now);
  if (deadline && slot > *deadline) return std::nullopt;
  next_slot_ = slot + interval_;
  return Reservation(*this, slot);
}

void RequestPacer::give_back(Instant slot) {
  std::lock_guard lock(mutex_);
  // Once a later slot is reserved the mark has moved on, and pulling it back would hand out times
  // already taken.
  if (next_slot_ == slot + interval_) next_slot_ = slot;
}

asio::awaitable<bool> wait_for_pacer_slot(RequestPacer& pacer, std::optional<Instant> deadline) {
  auto reservation = pacer.reserve(deadline);
  if (!reservation) co_return false;
  const auto wait = reservation->slot() - pacer.clock().now();
  if (wait > Instant::duration::zero()) {
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;  // cancelled: the reservation goes back
  }
  reservation->use();
  co_return true;
}

}  // namespace orvo
