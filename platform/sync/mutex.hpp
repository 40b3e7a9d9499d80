// An asynchronous mutex: `co_await mutex.lock()` suspends the coroutine (never the
// thread) until the lock is free and yields an owned, movable Guard. Waiters are
// served in arrival order; releasing hands the lock straight to the first waiter,
// so a stream of newcomers cannot starve it.
//
// Cancellation: a waiting lock() ends with Errc::cancelled when its coroutine is
// cancelled (co_spawn cancellation slot, awaitable operators). A lock granted to a
// waiter whose coroutine was cancelled meanwhile is released at once, which hands it
// to the next waiter.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <optional>

#include "platform/base/error.hpp"
#include "platform/sync/wait_list.hpp"

namespace platform::sync {

class Mutex {
 public:
  // Ownership of the lock. Destroying (or unlock()ing) it releases the lock.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }

    void unlock() {
      if (auto* m = std::exchange(mutex_, nullptr)) m->release();
    }
    bool owns_lock() const { return mutex_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }

   private:
    friend class Mutex;
    explicit Guard(Mutex& m) : mutex_(&m) {}
    Mutex* mutex_ = nullptr;
  };

  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // The lock when it is free right now, else nothing.
  std::optional<Guard> try_lock();

  // Waits for the lock. Fails only with Errc::cancelled.
  asio::awaitable<Result<Guard>> lock();

  // The raw operation, signature void(error_code, Guard): operation_aborted when cancelled.
  template <typename Token>
  auto async_lock(Token&& token) {
    return detail::async_wait<Guard>(
        state_mutex_, waiters_,
        [this]() -> std::optional<Guard> {
          if (locked_) return std::nullopt;
          locked_ = true;
          return Guard(*this);
        },
        std::forward<Token>(token));
  }

  bool is_locked() const;
  // Coroutines waiting for the lock (tests and diagnostics).
  std::size_t waiting() const;

 private:
  void release();

  mutable std::mutex state_mutex_;
  bool locked_ = false;
  detail::WaitList<Guard> waiters_;
};

}  // namespace platform::sync
