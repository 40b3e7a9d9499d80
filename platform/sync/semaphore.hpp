// An asynchronous counting semaphore. acquire() waits (in arrival order) for a
// permit and yields it as an owned, movable Permit that gives the slot back when
// destroyed; try_acquire() never waits. Permits released while somebody waits go
// straight to the first waiter, so `available() > 0` implies nobody waits.
//
// The count can be changed at run time (add_permits / forget_permits) for limiters
// whose size follows the machine. close() fails every waiting and later acquire().
//
// Cancellation: a waiting acquire() ends with Errc::cancelled; a permit granted to a
// waiter cancelled meanwhile is released at once and reaches the next waiter.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <mutex>
#include <optional>

#include "platform/base/error.hpp"
#include "platform/sync/wait_list.hpp"

namespace platform::sync {

class Semaphore {
 public:
  // One held slot. Destroying it returns the slot; forget() keeps it out for good.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : sem_(std::exchange(other.sem_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        sem_ = std::exchange(other.sem_, nullptr);
      }
      return *this;
    }
    ~Permit() { release(); }

    void release() {
      if (auto* s = std::exchange(sem_, nullptr)) s->add_permits(1);
    }
    // Consumes the slot without giving it back (the semaphore shrinks by one).
    void forget() { sem_ = nullptr; }
    bool valid() const { return sem_ != nullptr; }
    explicit operator bool() const { return valid(); }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore& s) : sem_(&s) {}
    Semaphore* sem_ = nullptr;
  };

  explicit Semaphore(std::size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  std::optional<Permit> try_acquire();

  // Waits for a permit. Fails with Errc::cancelled, or Errc::unavailable once closed.
  asio::awaitable<Result<Permit>> acquire();

  // Raw operation, void(error_code, Permit): operation_aborted when cancelled,
  // asio::error::shut_down when the semaphore is closed.
  template <typename Token>
  auto async_acquire(Token&& token) {
    return detail::async_wait<Permit>(
        state_mutex_, waiters_,
        [this]() -> std::optional<Permit> {
          if (closed_ || available_ == 0) return std::nullopt;
          --available_;
          return Permit(*this);
        },
        std::forward<Token>(token));
  }

  std::size_t available() const;
  std::size_t waiting() const;

  // Adds permits, serving waiters first.
  void add_permits(std::size_t n);
  // Removes up to `n` free permits; returns how many were removed.
  std::size_t forget_permits(std::size_t n);

  // Fails every waiter and every later acquire(); try_acquire() then yields nothing.
  void close();
  bool is_closed() const;

 private:
  mutable std::mutex state_mutex_;
  std::size_t available_;
  bool closed_ = false;
  detail::WaitList<Permit> waiters_;
};

}  // namespace platform::sync
