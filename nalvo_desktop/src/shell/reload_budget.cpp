/*
 * Keeps a list of reload times and works out from it how long the next reload must wait; asking
 * changes nothing, so the caller has to `record` each reload it makes.
 */
#include "nalvo_desktop/src/shell/reload_budget.hpp"

#include <algorithm>

namespace nalvo_desktop::shell {

// A limit of 0 becomes 1; otherwise `wait_at` would index one past the end.
ReloadBudget::ReloadBudget(std::size_t limit, Clock::duration window)
    : limit_(std::max<std::size_t>(limit, 1)), window_(window) {}

ReloadBudget::Clock::duration ReloadBudget::wait_at(Clock::time_point now) const {
  const auto recent = std::count_if(reloads_.begin(), reloads_.end(),
                                    [&](Clock::time_point at) { return now - at < window_; });
  if (static_cast<std::size_t>(recent) < limit_) return Clock::duration::zero();
  // The reload that must leave the window first: `limit` places before the end.
  const Clock::time_point leaves = reloads_[reloads_.size() - limit_] + window_;
  // With limit 3, a 60 s window and reloads at 0, 10 and 20 s, asking at 25 s gives 60 - 25 = 35
  // s.
  return std::max(leaves - now, Clock::duration::zero());
}

void ReloadBudget::record(Clock::time_point now) {
  while (!reloads_.empty() && now - reloads_.front() >= window_) reloads_.pop_front();
  reloads_.push_back(now);
}

}  // namespace nalvo_desktop::shell
