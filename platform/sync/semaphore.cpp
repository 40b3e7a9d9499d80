#include "platform/sync/semaphore.hpp"

#include <boost/system/system_error.hpp>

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
  std::optional<std::tuple<error_code, Permit>> got;
  try {
    got = co_await async_acquire(asio::as_tuple(asio::use_awaitable));
  } catch (const boost::system::system_error&) {
    co_return std::unexpected(cancelled_error());
  }
  auto& [ec, permit] = *got;
  if (ec == asio::error::shut_down) co_return fail(Errc::unavailable, "semaphore closed");
  if (ec) co_return std::unexpected(cancelled_error());
  // Granted while the coroutine was being cancelled: the permit goes back (to the next waiter).
  if (detail::is_cancelled(co_await asio::this_coro::cancellation_state)) co_return std::unexpected(cancelled_error());
  co_return std::move(permit);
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
    available_ += n;
  }
  for (auto* w : granted) w->complete({}, Permit(*this));
}

std::size_t Semaphore::forget_permits(std::size_t n) {
  std::lock_guard lock(state_mutex_);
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
  for (auto* w : failed) w->complete(asio::error::shut_down, Permit{});
}

bool Semaphore::is_closed() const {
  std::lock_guard lock(state_mutex_);
  return closed_;
}

}  // namespace platform::sync
