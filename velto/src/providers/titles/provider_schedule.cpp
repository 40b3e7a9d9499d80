#include "velto/src/providers/titles/provider_schedule.hpp"

#include <algorithm>

namespace velto::titles {

std::optional<std::string> ProviderSchedule::next_id() {
  // Before the list is known only the very first id is asked.
  if (!list_done_ && !started_.empty()) return std::nullopt;
  while (in_flight_ < kMaxInFlight && started_.size() < kMaxIds && !queue_.empty()) {
    std::string id = std::move(queue_.front());
    queue_.pop_front();
    if (!started_.insert(id).second) continue;
    ++in_flight_;
    return id;
  }
  return std::nullopt;
}

void ProviderSchedule::list_arrived(const std::vector<std::string>& ids) {
  list_done_ = true;
  // Only as many ids as may still be asked can matter, each at its first
  // place in the list; they go ahead of the queued alternates.
  const std::size_t room = kMaxIds - started_.size();
  std::vector<std::string> front;
  for (const std::string& id : ids) {
    if (front.size() >= room) break;
    if (!started_.contains(id) && std::ranges::find(front, id) == front.end()) front.push_back(id);
  }
  for (const std::string& id : front) std::erase(queue_, id);
  queue_.insert(queue_.begin(), front.begin(), front.end());
  trim_queue();
}

void ProviderSchedule::task_ended(const std::vector<std::string>& alternates) {
  if (in_flight_ > 0) --in_flight_;
  for (const std::string& id : alternates) {
    if (queue_.size() + started_.size() >= kMaxIds) break;
    if (!started_.contains(id) && !queued(id)) queue_.push_back(id);
  }
}

// The queue holds distinct ids never asked, and only the first few of them
// can ever be asked: a list or a reply naming thousands costs no more.
void ProviderSchedule::trim_queue() {
  const std::size_t room = kMaxIds - started_.size();
  if (queue_.size() > room) queue_.resize(room);
}

bool ProviderSchedule::queued(const std::string& id) const { return std::ranges::find(queue_, id) != queue_.end(); }

}  // namespace velto::titles
