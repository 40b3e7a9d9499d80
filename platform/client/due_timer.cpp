#include "platform/client/due_timer.hpp"

#include <utility>

namespace platform::client {

struct DueTimer::State {
  State(asio::any_io_executor executor, std::weak_ptr<const void> owner, std::function<void()> on_due)
      : timer(std::move(executor)), owner(std::move(owner)), on_due(std::move(on_due)) {}
  asio::steady_timer timer;
  std::weak_ptr<const void> owner;
  std::function<void()> on_due;
  std::optional<Clock::time_point> due;
  bool armed = false;
};

DueTimer::DueTimer(asio::any_io_executor executor, std::weak_ptr<const void> owner, std::function<void()> on_due)
    : state_(std::make_shared<State>(std::move(executor), std::move(owner), std::move(on_due))) {}

DueTimer::~DueTimer() { state_->timer.cancel(); }

void DueTimer::set(Clock::time_point due) {
  state_->due = due;
  if (!state_->armed || state_->timer.expiry() > due) arm(state_, due);
}

void DueTimer::clear() { state_->due.reset(); }

std::optional<DueTimer::Clock::time_point> DueTimer::due() const { return state_->due; }

void DueTimer::arm(const std::shared_ptr<State>& state, Clock::time_point at) {
  state->armed = true;
  state->timer.expires_at(at);
  state->timer.async_wait([weak = std::weak_ptr<State>(state), owner = state->owner](boost::system::error_code ec) {
    // Aborted only by a re-arm, whose own wait now stands, or by our end.
    if (ec) return;
    // The owner first: while we hold it, no other thread can be destroying
    // it, and with it this timer, under our feet.
    auto held = owner.lock();
    if (!held) return;
    if (auto state = weak.lock()) fired(state);
  });
}

void DueTimer::fired(const std::shared_ptr<State>& state) {
  state->armed = false;
  if (!state->due) return;
  if (*state->due > Clock::now()) {
    arm(state, *state->due);
    return;
  }
  state->due.reset();
  state->on_due();
}

}  // namespace platform::client
