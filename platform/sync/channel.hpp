// A bounded multi-producer channel. make_channel<T>(capacity) yields a Sender
// (copyable) and a Receiver (movable, one owner). send() waits for space, so a
// slow receiver slows its producers down; it fails with ChannelErrc::closed once the
// receiver is gone or closed. The receiver gets every buffered item, then `closed`
// when every sender has been dropped (or the channel was closed).
//
// A sender can also wait for the receiver to go (closed()), to stop producing for
// nobody while it waits on something else.
//
// Cancellation: a waiting send(), receive() or closed() ends with ChannelErrc::cancelled; the
// item of a cancelled send() is not delivered, and a free slot or a wake-up granted
// to a cancelled waiter passes to the next one.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/sync/notify.hpp"
#include "platform/sync/semaphore.hpp"

namespace platform::sync {

// closed: the other side is gone or the channel was closed; full: try_send found no
// space; empty: try_receive found no item; cancelled: the waiting coroutine was cancelled.
enum class ChannelErrc { closed, full, empty, cancelled };

template <typename T>
using ChannelResult = std::expected<T, ChannelErrc>;

namespace detail {

template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t capacity) : space(capacity == 0 ? 1 : capacity) {}

  Semaphore space;  // free slots
  Notify items;     // a new item, or the end of the stream
  Notify gone;      // the receiver went or closed the channel
  mutable std::mutex mutex;
  std::deque<T> buffer;
  std::size_t senders = 0;
  bool closed = false;

  // Stores `value` in a slot that `permit` reserved.
  ChannelResult<void> push(T&& value, Semaphore::Permit& permit) {
    {
      std::lock_guard lock(mutex);
      if (closed) return std::unexpected(ChannelErrc::closed);
      buffer.push_back(std::move(value));
      permit.forget();  // the slot now belongs to the item; receive() returns it
    }
    items.notify_one();
    return {};
  }

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
      buffer.clear();
    }
    space.close();
    items.notify_all();
    gone.notify_all();
  }
};

}  // namespace detail

template <typename T>
class Sender;
template <typename T>
class Receiver;
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity);

template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { add_sender(); }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->items.notify_all();
  }

  // Waits for space, then queues `value`.
  asio::awaitable<ChannelResult<void>> send(T value) {
    auto permit = co_await state_->space.acquire();
    if (!permit) {
      co_return std::unexpected(permit.error().kind == Errc::cancelled ? ChannelErrc::cancelled
                                                                       : ChannelErrc::closed);
    }
    co_return state_->push(std::move(value), *permit);
  }

  // Queues `value` when there is space right now.
  ChannelResult<void> try_send(T value) {
    auto permit = state_->space.try_acquire();
    if (!permit) {
      return std::unexpected(state_->space.is_closed() ? ChannelErrc::closed : ChannelErrc::full);
    }
    return state_->push(std::move(value), *permit);
  }

  // True once the receiver is gone or the channel was closed.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

  // Completes once the receiver is gone or the channel was closed (at once if
  // it already is); fails only with ChannelErrc::cancelled.
  asio::awaitable<ChannelResult<void>> closed() {
    for (;;) {
      auto reg = state_->gone.registration();
      if (is_closed()) co_return ChannelResult<void>{};
      if (!co_await reg.wait()) co_return std::unexpected(ChannelErrc::cancelled);
    }
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { add_sender(); }
  void add_sender() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next item; `closed` once the buffer is empty and no sender is left.
  asio::awaitable<ChannelResult<T>> receive() {
    for (;;) {
      auto reg = state_->items.registration();
      if (auto item = try_receive(); item || item.error() == ChannelErrc::closed) co_return item;
      if (!co_await reg.wait()) co_return std::unexpected(ChannelErrc::cancelled);
    }
  }

  // A buffered item, or `empty` (nothing yet) or `closed` (nothing will come).
  ChannelResult<T> try_receive() {
    std::unique_lock lock(state_->mutex);
    if (!state_->buffer.empty()) {
      T item = std::move(state_->buffer.front());
      state_->buffer.pop_front();
      lock.unlock();
      state_->space.add_permits(1);
      return item;
    }
    if (state_->closed || state_->senders == 0) return std::unexpected(ChannelErrc::closed);
    return std::unexpected(ChannelErrc::empty);
  }

  // Refuses further sends and drops buffered items.
  void close() {
    if (state_) state_->close();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` items (at least 1).
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace platform::sync
