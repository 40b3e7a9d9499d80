// One deadline on one Asio timer, for a caller that moves its deadline far
// more often than it comes due (curl does so on every transfer). Re-arming an
// Asio timer is a system call each time, so the armed wait is only ever moved
// earlier: a wait that fires before the deadline re-arms itself for it, and a
// cleared deadline leaves a wait that finds nothing due.
// Internal to platform/client.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform::client {

namespace asio = boost::asio;

class DueTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // `on_due` runs on `executor` once per deadline that comes, and never after
  // the timer is gone. Every call must come from that executor too. The timer
  // lives inside `owner`, which may be let go on any thread: a wait that fires
  // holds the owner for as long as it touches the timer or calls `on_due`,
  // and does nothing once the owner is gone.
  DueTimer(asio::any_io_executor executor, std::weak_ptr<const void> owner, std::function<void()> on_due);
  DueTimer(const DueTimer&) = delete;
  DueTimer& operator=(const DueTimer&) = delete;
  ~DueTimer();

  void set(Clock::time_point due);
  void clear();
  std::optional<Clock::time_point> due() const;

 private:
  struct State;
  static void arm(const std::shared_ptr<State>& state, Clock::time_point at);
  static void fired(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace platform::client
