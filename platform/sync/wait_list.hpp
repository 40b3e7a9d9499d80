// The waiting machinery shared by every primitive of platform::sync.
//
// A waiter is one suspended asynchronous operation: its completion handler, the
// cancellation slot of that handler, and a tracked executor so the io_context keeps
// running while somebody waits. Primitives keep waiters in an intrusive FIFO list
// under their own std::mutex and never hold that mutex while a waiter runs: a grant
// unlinks the waiter under the lock, then posts the completion to the waiter's own
// executor (its strand, when it has one).
//
// Cancellation: the slot handler runs where the canceller emits (the waiter's
// strand). It takes the primitive's lock and removes the waiter if it is still
// linked; a waiter that was already unlinked by a grant is left alone, and the
// grant's payload (an RAII guard, permit or token) reaches the awaiting coroutine.
// The wrappers in each primitive drop such a payload when they find the coroutine
// cancelled on resumption, which hands the grant on to the next waiter.
//
// As everywhere in Asio, a coroutine's cancellation signal must be emitted where
// the coroutine runs: on its strand when the io_context has several threads
// (awaitable operators and a parent on the same strand do this by themselves).
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "platform/base/error.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

namespace platform::sync {

namespace asio = boost::asio;
using boost::system::error_code;

// The error every wait of this module returns when its coroutine was cancelled.
inline Error<Errc> cancelled_error() { return Error<Errc>{Errc::cancelled, "wait cancelled"}; }

namespace detail {

// One suspended operation waiting for a payload of type P.
template <typename P>
class Waiter {
 public:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  virtual ~Waiter() = default;

  // Hands `payload` to the waiter on its own executor and frees the waiter there.
  // Called exactly once, never under the owning primitive's lock.
  virtual void complete(error_code ec, P payload) = 0;

  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  bool linked = false;
};

// Intrusive FIFO of waiters. Not synchronised: the owning primitive's lock guards it.
template <typename P>
class WaitList {
 public:
  bool empty() const { return head_ == nullptr; }
  std::size_t size() const { return size_; }

  void push_back(Waiter<P>* w) {
    w->prev = tail_;
    w->next = nullptr;
    w->linked = true;
    if (tail_) tail_->next = w; else head_ = w;
    tail_ = w;
    ++size_;
  }

  Waiter<P>* pop_front() {
    Waiter<P>* w = head_;
    if (w) unlink(w);
    return w;
  }

  // False when `w` was already taken off the list (granted or cancelled).
  bool remove(Waiter<P>* w) {
    if (!w->linked) return false;
    unlink(w);
    return true;
  }

 private:
  void unlink(Waiter<P>* w) {
    if (w->prev) w->prev->next = w->next; else head_ = w->next;
    if (w->next) w->next->prev = w->prev; else tail_ = w->prev;
    w->prev = w->next = nullptr;
    w->linked = false;
    --size_;
  }

  Waiter<P>* head_ = nullptr;
  Waiter<P>* tail_ = nullptr;
  std::size_t size_ = 0;
};

// A waiter holding a concrete completion handler `H` with signature void(error_code, P).
// `OnCancel` is called from the cancellation slot as on_cancel(waiter*); it decides,
// under the primitive's lock, whether the waiter is still pending and completes it.
template <typename P, typename H>
class HandlerWaiter final : public Waiter<P> {
 public:
  explicit HandlerWaiter(H handler)
      : handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(handler_),
                           asio::execution::outstanding_work.tracked)) {}

  template <typename OnCancel>
  void connect_cancellation(OnCancel on_cancel) {
    slot_ = asio::get_associated_cancellation_slot(handler_);
    if (slot_.is_connected()) {
      slot_.template emplace<CancelHandler<OnCancel>>(this, std::move(on_cancel));
    }
  }

  void complete(error_code ec, P payload) override {
    auto ex = work_;
    asio::post(ex, [self = std::unique_ptr<HandlerWaiter>(this), ec,
                    payload = std::move(payload)]() mutable {
      // Runs on the waiter's executor, so no emit on the slot can race with this.
      if (self->slot_.is_connected()) self->slot_.clear();
      H handler = std::move(self->handler_);
      self.reset();
      std::move(handler)(ec, std::move(payload));
    });
  }

 private:
  template <typename OnCancel>
  struct CancelHandler {
    HandlerWaiter* waiter;
    OnCancel on_cancel;
    CancelHandler(HandlerWaiter* w, OnCancel f) : waiter(w), on_cancel(std::move(f)) {}
    void operator()(asio::cancellation_type type) {
      if (type != asio::cancellation_type::none) on_cancel(static_cast<Waiter<P>*>(waiter));
    }
  };

  H handler_;
  asio::cancellation_slot slot_;
  std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<H>>(),
                                     asio::execution::outstanding_work.tracked))>
      work_;
};

// Starts an asynchronous wait on a primitive that keeps its waiters in `list` under
// `mutex`. `try_now` runs under the lock and returns a payload when the wait can be
// satisfied at once (so nothing granted between a caller's fast path and its
// registration is missed); otherwise the waiter is queued at the back.
template <typename P, typename Token, typename TryNow>
auto async_wait(std::mutex& mutex, WaitList<P>& list, TryNow try_now, Token&& token) {
  return asio::async_initiate<Token, void(error_code, P)>(
      [&mutex, &list](auto handler, TryNow try_now) {
        using H = std::decay_t<decltype(handler)>;
        std::unique_lock lock(mutex);
        auto ready = try_now();
        if (ready) {
          lock.unlock();
          (new HandlerWaiter<P, H>(std::move(handler)))->complete({}, std::move(*ready));
          return;
        }
        auto* waiter = new HandlerWaiter<P, H>(std::move(handler));
        list.push_back(waiter);
        waiter->connect_cancellation([&mutex, &list](Waiter<P>* w) {
          bool removed;
          {
            std::lock_guard relock(mutex);
            removed = list.remove(w);
          }
          if (removed) w->complete(asio::error::operation_aborted, P{});
        });
      },
      token, std::move(try_now));
}

// True when the coroutine owning `state` has been asked to stop. Used as
// `is_cancelled(co_await asio::this_coro::cancellation_state)`: reading the state
// never throws, whereas co_await on a nested awaitable throws operation_aborted in a
// cancelled coroutine, so the primitives look before they await anything more.
inline bool is_cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

// Awaits the raw operation `start(token)` (signature void(error_code, P)) from a
// coroutine that was not cancelled when it called this. Yields the payload, or the
// error code: operation_aborted when the coroutine was cancelled while waiting, or
// when the grant reached it after it was cancelled; the payload is then dropped,
// which hands the grant on to the next waiter.
template <typename P, typename Start>
asio::awaitable<std::expected<P, error_code>> await_grant(Start start) {
  std::optional<std::tuple<error_code, P>> got;
  try {
    got = co_await start(asio::as_tuple(asio::use_awaitable));
  } catch (const boost::system::system_error& e) {
    co_return std::unexpected(e.code());
  }
  auto& [ec, payload] = *got;
  if (ec) co_return std::unexpected(ec);
  if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
    co_return std::unexpected(error_code(asio::error::operation_aborted));
  }
  co_return std::move(payload);
}

}  // namespace detail
}  // namespace platform::sync
