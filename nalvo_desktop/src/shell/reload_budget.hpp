// How often the window loads a failed page again: a page whose process
// crashed or stopped answering is reloaded at once, up to a few times within a
// stretch of time; past that, the next reload waits until the oldest one has
// left the stretch. A page that keeps failing costs a few reloads a minute
// instead of a loop of them, and a window that met failures long ago still
// recovers from the next one.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace nalvo_desktop::shell {

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `limit` reloads (1 or more) within any `window` of time.
  ReloadBudget(std::size_t limit, Clock::duration window);

  // How long a reload wanted at `now` has to wait: zero when it may happen at once.
  Clock::duration wait_at(Clock::time_point now) const;

  // Records a reload made at `now`; reloads older than the window are forgotten.
  void record(Clock::time_point now);

 private:
  std::size_t limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> reloads_;  // oldest first, within the window of the latest
};

}  // namespace nalvo_desktop::shell
