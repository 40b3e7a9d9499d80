// Notify: wakes waiters, one at a time in the order they registered, or all at once.
//
// A waiter first takes a Registration, then looks at whatever condition it waits
// for, then waits on the registration. Because the registration comes before the
// look, a notify_one() or notify_all() that happens between the look and the wait
// is not missed.
//
// notify_one() with nobody registered keeps one stored wake-up (never more than one)
// that the next registration consumes at once. A wake-up from notify_one() that
// reaches a registration which is dropped without having consumed it (its waiter
// was cancelled, timed out in the same instant, or never waited) is passed to the
// next registration, so a wake-up is never lost. notify_all() wakes the waiters
// registered at that moment and stores nothing.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <mutex>

#include "platform/base/error.hpp"
#include "platform/sync/wait_list.hpp"

namespace platform::sync {

class Notify {
 public:
  enum class WaitOutcome { notified, timed_out, cancelled };

  // One place in the queue. Not movable: it is the queue node itself and lives
  // in the waiting coroutine's frame (`auto reg = notify.registration();`).
  class Registration {
   public:
    explicit Registration(Notify& notify);
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

    // Whether a wake-up has reached this registration (consumed or not).
    bool woken() const;

    // Completes when woken; then the wake-up counts as consumed. Fails only with
    // Errc::cancelled, in which case an unconsumed wake-up is passed on when the
    // registration is dropped.
    asio::awaitable<Result<void>> wait();

    // As wait(), bounded by `deadline`. A wake-up that is due together with the
    // deadline counts as notified.
    asio::awaitable<WaitOutcome> wait_until(std::chrono::steady_clock::time_point deadline);

   private:
    friend class Notify;
    using Pending = detail::Waiter<bool>;

    asio::awaitable<error_code> wait_raw();

    // The raw wait, void(error_code, bool): completes when woken (at once if already).
    template <typename Token>
    auto async_wait_raw(Token&& token) {
      return asio::async_initiate<Token, void(error_code, bool)>(
          [this](auto handler) {
            using H = std::decay_t<decltype(handler)>;
            std::unique_lock lock(notify_.mutex_);
            auto* waiter = new detail::HandlerWaiter<bool, H>(std::move(handler));
            if (woken_) {
              lock.unlock();
              waiter->complete({}, true);
              return;
            }
            pending_ = waiter;
            waiter->connect_cancellation([this](Pending* w) { cancel_pending(w); });
          },
          token);
    }
    void cancel_pending(Pending* w);
    void mark_woken_locked(bool by_one);
    bool consume_if_woken();

    Notify& notify_;
    Registration* prev_ = nullptr;
    Registration* next_ = nullptr;
    bool linked_ = false;
    bool woken_ = false;
    bool by_one_ = false;
    bool consumed_ = false;
    Pending* pending_ = nullptr;
  };

  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  Registration registration() { return Registration(*this); }

  // registration() + wait(). For a bounded wait use registration().wait_until():
  // racing notified() against a timer with awaitable operators can drop a wake-up
  // that completes in the same instant as the timer (the operator discards the
  // losing branch's result after it consumed the wake-up).
  asio::awaitable<Result<void>> notified();

  void notify_one();
  void notify_all();

  // Registrations waiting for a wake-up (tests and diagnostics).
  std::size_t registered() const;
  bool has_stored_wakeup() const;

 private:
  void link_locked(Registration* r);
  void unlink_locked(Registration* r);
  // Wakes the first registration or stores the wake-up; returns its pending waiter.
  Registration::Pending* wake_one_locked();

  mutable std::mutex mutex_;
  Registration* head_ = nullptr;
  Registration* tail_ = nullptr;
  std::size_t registered_ = 0;
  bool stored_ = false;
};

}  // namespace platform::sync
