#include "platform/sync/mutex.hpp"

namespace platform::sync {

std::optional<Mutex::Guard> Mutex::try_lock() {
  std::lock_guard lock(state_mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(*this);
}

asio::awaitable<Result<Mutex::Guard>> Mutex::lock() {
  if (auto guard = try_lock()) co_return std::move(*guard);
  if (detail::is_cancelled(co_await asio::this_coro::cancellation_state)) co_return std::unexpected(cancelled_error());
  auto granted = co_await detail::await_grant<Guard>([this](auto token) { return async_lock(std::move(token)); });
  if (!granted) co_return std::unexpected(cancelled_error());
  co_return std::move(*granted);
}

bool Mutex::is_locked() const {
  std::lock_guard lock(state_mutex_);
  return locked_;
}

std::size_t Mutex::waiting() const {
  std::lock_guard lock(state_mutex_);
  return waiters_.size();
}

void Mutex::release() {
  detail::Waiter<Guard>* next;
  {
    std::lock_guard lock(state_mutex_);
    next = waiters_.pop_front();
    if (!next) {
      locked_ = false;
      return;
    }
  }
  // The lock stays taken: ownership moves to the first waiter.
  next->complete({}, Guard(*this));
}

}  // namespace platform::sync
