#include "platform/sync/notify.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <vector>

namespace platform::sync {

// ---- Notify ----

void Notify::link_locked(Registration* r) {
  r->prev_ = tail_;
  r->next_ = nullptr;
  r->linked_ = true;
  if (tail_) tail_->next_ = r; else head_ = r;
  tail_ = r;
  ++registered_;
}

void Notify::unlink_locked(Registration* r) {
  if (r->prev_) r->prev_->next_ = r->next_; else head_ = r->next_;
  if (r->next_) r->next_->prev_ = r->prev_; else tail_ = r->prev_;
  r->prev_ = r->next_ = nullptr;
  r->linked_ = false;
  --registered_;
}

Notify::Registration::Pending* Notify::wake_one_locked() {
  Registration* first = head_;
  if (!first) {
    stored_ = true;
    return nullptr;
  }
  unlink_locked(first);
  first->mark_woken_locked(true);
  return std::exchange(first->pending_, nullptr);
}

void Notify::notify_one() {
  Registration::Pending* pending;
  {
    std::lock_guard lock(mutex_);
    pending = wake_one_locked();
  }
  if (pending) pending->complete({}, true);
}

void Notify::notify_all() {
  std::vector<Registration::Pending*> pending;
  {
    std::lock_guard lock(mutex_);
    while (Registration* r = head_) {
      unlink_locked(r);
      r->mark_woken_locked(false);
      if (r->pending_) pending.push_back(std::exchange(r->pending_, nullptr));
    }
  }
  for (auto* p : pending) p->complete({}, true);
}

asio::awaitable<Result<void>> Notify::notified() {
  Registration reg(*this);
  co_return co_await reg.wait();
}

std::size_t Notify::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

bool Notify::has_stored_wakeup() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

// ---- Registration ----

Notify::Registration::Registration(Notify& notify) : notify_(notify) {
  std::lock_guard lock(notify_.mutex_);
  if (notify_.stored_) {
    notify_.stored_ = false;
    mark_woken_locked(true);
  } else {
    notify_.link_locked(this);
  }
}

Notify::Registration::~Registration() {
  Pending* pass_on = nullptr;
  {
    std::lock_guard lock(notify_.mutex_);
    if (linked_) {
      notify_.unlink_locked(this);
    } else if (woken_ && by_one_ && !consumed_) {
      pass_on = notify_.wake_one_locked();
    }
  }
  if (pass_on) pass_on->complete({}, true);
}

void Notify::Registration::mark_woken_locked(bool by_one) {
  woken_ = true;
  by_one_ = by_one;
}

bool Notify::Registration::woken() const {
  std::lock_guard lock(notify_.mutex_);
  return woken_;
}

bool Notify::Registration::consume_if_woken() {
  std::lock_guard lock(notify_.mutex_);
  if (woken_) consumed_ = true;
  return woken_;
}

void Notify::Registration::cancel_pending(Pending* w) {
  {
    std::lock_guard lock(notify_.mutex_);
    if (pending_ != w) return;  // already woken: the wake-up is on its way
    pending_ = nullptr;
  }
  w->complete(asio::error::operation_aborted, false);
}

asio::awaitable<error_code> Notify::Registration::wait_raw() {
  try {
    auto [ec, ignored] = co_await async_wait_raw(asio::as_tuple(asio::use_awaitable));
    (void)ignored;
    co_return ec;
  } catch (const boost::system::system_error& e) {
    co_return e.code();
  }
}

asio::awaitable<Result<void>> Notify::Registration::wait() {
  // A wake-up delivered to a coroutine that is being cancelled stays unconsumed,
  // so dropping the registration passes it on.
  if (detail::is_cancelled(co_await asio::this_coro::cancellation_state)) {
    co_return std::unexpected(cancelled_error());
  }
  auto woken = co_await detail::await_grant<bool>([this](auto token) { return async_wait_raw(std::move(token)); });
  if (!woken) co_return std::unexpected(cancelled_error());
  consume_if_woken();
  co_return Result<void>{};
}

asio::awaitable<Notify::WaitOutcome> Notify::Registration::wait_until(
    std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  if (!woken()) {
    if (detail::is_cancelled(co_await asio::this_coro::cancellation_state)) co_return WaitOutcome::cancelled;
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    try {
      co_await (wait_raw() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    } catch (const boost::system::system_error&) {
    }
  }
  // The registration's own state decides, not which branch finished first: a
  // wake-up that raced with the deadline still counts.
  if (detail::is_cancelled(co_await asio::this_coro::cancellation_state)) co_return WaitOutcome::cancelled;
  if (consume_if_woken()) co_return WaitOutcome::notified;
  co_return WaitOutcome::timed_out;
}

}  // namespace platform::sync
