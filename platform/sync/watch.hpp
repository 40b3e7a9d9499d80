// A latest-value channel: one Watch holds the current value; receivers wait for a
// value newer than the last one they saw. Intermediate values may be skipped (only
// the latest matters), and a receiver never sees the same version twice.
// Destroying or closing the Watch ends every receiver's wait with `closed` once it
// has seen the last value.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/sync/channel.hpp"
#include "platform/sync/notify.hpp"

namespace platform::sync {

template <typename T>
class Watch {
  struct State {
    explicit State(T v) : value(std::move(v)) {}
    mutable std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool closed = false;
    Notify changes;
  };

 public:
  class Receiver {
   public:
    // The latest value; it counts as seen.
    T get() {
      std::lock_guard lock(state_->mutex);
      seen_ = state_->version;
      return state_->value;
    }

    bool has_changed() const {
      std::lock_guard lock(state_->mutex);
      return state_->version != seen_;
    }

    // Waits for a value newer than the last one seen and returns it. Fails with
    // `closed` when the Watch is gone and nothing newer is left, or `cancelled`.
    // The returned value counts as seen; a caller whose result is discarded (the
    // losing branch of an awaitable operator) reads it again with get().
    asio::awaitable<ChannelResult<T>> changed() {
      for (;;) {
        auto reg = state_->changes.registration();
        {
          std::lock_guard lock(state_->mutex);
          if (state_->version != seen_) {
            seen_ = state_->version;
            co_return state_->value;
          }
          if (state_->closed) co_return std::unexpected(ChannelErrc::closed);
        }
        if (!co_await reg.wait()) co_return std::unexpected(ChannelErrc::cancelled);
      }
    }

   private:
    friend class Watch;
    Receiver(std::shared_ptr<State> s, std::uint64_t seen) : state_(std::move(s)), seen_(seen) {}
    std::shared_ptr<State> state_;
    std::uint64_t seen_;
  };

  explicit Watch(T initial) : state_(std::make_shared<State>(std::move(initial))) {}
  Watch(Watch&&) noexcept = default;
  Watch& operator=(Watch&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Watch() { close(); }

  // Replaces the value and wakes every waiting receiver.
  void send(T value) {
    {
      std::lock_guard lock(state_->mutex);
      state_->value = std::move(value);
      ++state_->version;
    }
    state_->changes.notify_all();
  }

  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A receiver that has seen the current value.
  Receiver subscribe() const {
    std::lock_guard lock(state_->mutex);
    return Receiver(state_, state_->version);
  }

  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->changes.notify_all();
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::sync
