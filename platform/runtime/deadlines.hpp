// Long deadlines that are almost always dropped before they come due: a
// connection's wait for its next request head, a request's budget.
//
// An asio timer per deadline costs a system call to re-arm the loop's timer
// each time it becomes the earliest, and on a loop whose only timers are
// these, every one of them does: two calls per request on a kept-alive
// connection. Here each event loop keeps one timer for all its deadlines and
// re-arms it only when a new deadline comes before the one it is set for, or
// when it goes off; a deadline dropped early costs a map insert and erase.
//
// A deadline's action runs on the executor it was registered with, and never
// after `cancel()` has run on that executor (or the watch was destroyed there).
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace platform::runtime {

namespace asio = boost::asio;

struct DeadlineEntry;

// A registered deadline; dropping it cancels it.
class DeadlineWatch {
 public:
  DeadlineWatch() = default;
  explicit DeadlineWatch(std::shared_ptr<DeadlineEntry> entry) : entry_(std::move(entry)) {}
  DeadlineWatch(DeadlineWatch&&) noexcept = default;
  DeadlineWatch& operator=(DeadlineWatch&& other) noexcept;
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;
  ~DeadlineWatch() { cancel(); }

  // Idempotent. Call it on the watch's executor.
  void cancel();

 private:
  std::shared_ptr<DeadlineEntry> entry_;
};

// Runs `on_expiry` on `executor` once `when` has passed, unless the returned
// watch is cancelled first. `executor` belongs to an io_context, whose single
// timer serves every deadline registered with its executors.
[[nodiscard]] DeadlineWatch watch_deadline(const asio::any_io_executor& executor,
                                           std::chrono::steady_clock::time_point when,
                                           std::function<void()> on_expiry);

}  // namespace platform::runtime
