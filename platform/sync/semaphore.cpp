/*
 * Moves free slots between a counter, Permit objects and a queue of waiters, all guarded by one
 * mutex. acquire() tries the counter before it queues; a released Permit comes back through
 * add_permits(), which feeds the queue before the counter.
 */
#include "platform/sync/semaphore.hpp"

#include <vector>

namespace platform::sync {

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(state_mutex_);
  if (closed_ || available_ == 0) return std::nullopt;
  --available_;
  return Permit(*this);
}

asio::awaitable<Result<Semaphore::Permit>> Semaphore::acquire() {
  if (auto permit = try_acquire()) co_return std::move(*permit);
  if (is_closed()) co_return fail(Errc::unavailable, "semaphore closed");
  if (detail::is_cancelled(co_await asio::this_coro::cancellation_state)) co_return std::unexpected(cancelled_error());
  auto granted =
      co_await detail::await_grant<Permit>([this](auto token) { return async_acquire(std::move(token)); });
  if (granted) co_return std::move(*granted);
  if (granted.error() == asio::error::shut_down) co_return fail(Errc::unavailable, "semaphore closed");
  co_return std::unexpected(cancelled_error());
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(state_mutex_);
  return available_;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(state_mutex_);
  return waiters_.size();
}

void Semaphore::add_permits(std::size_t n) {
  std::vector<detail::Waiter<Permit>*> granted;
  {
    std::lock_guard lock(state_mutex_);
    while (n > 0 && !closed_) {
      auto* w = waiters_.pop_front();
      if (!w) break;
      granted.push_back(w);
      --n;
    }
    // Only the rest is counted: with n = 3 and two waiters, both are granted and available_ grows
    // by 1. Once closed, all n land here.
    available_ += n;
  }
  // Built after unlocking, since a Permit destroyed under the lock would re-enter add_permits()
  // and deadlock.
  for (auto* w : granted) w->complete({}, Permit(*this));
}

std::size_t Semaphore::forget_permits(std::size_t n) {
  std::lock_guard lock(state_mutex_);
  // Capped so the unsigned count cannot wrap: n = 5 with 2 free removes 2. Held permits are
  // untouched.
  std::size_t removed = std::min(n, available_);
  available_ -= removed;
  return removed;
}

void Semaphore::close() {
  std::vector<detail::Waiter<Permit>*> failed;
  {
    std::lock_guard lock(state_mutex_);
    closed_ = true;
    while (auto* w = waiters_.pop_front()) failed.push_back(w);
  }
  // The empty Permit has no semaphore, so dropping it returns no slot.
  for (auto* w : failed) w->complete(asio::error::shut_down, Permit{});
}

bool Semaphore::is_closed() const {
  std::lock_guard lock(state_mutex_);
  return closed_;
}

}  // namespace platform::sync
