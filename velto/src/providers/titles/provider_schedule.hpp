// Which of the titles service's providers to ask next. The default provider
// (the empty id) goes first and alone until the provider list is known or
// given up on; then the listed providers, best first, and after them the
// alternates that replies name. At most three asks run at once and at most
// eight ids are ever asked. Plain state, driven by the producer.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace velto::titles {

class ProviderSchedule {
 public:
  static constexpr std::size_t kMaxInFlight = 3;
  static constexpr std::size_t kMaxIds = 8;

  // The id a free slot should ask now, counted as in flight; none when the
  // slot has to wait (or nothing is left to ask).
  std::optional<std::string> next_id();
  // The provider list arrived (or its wait ended: an empty list). Its ids go
  // to the front of the queue in list order, ahead of any alternates.
  void list_arrived(const std::vector<std::string>& ids);
  // An ask ended; the alternates its reply named join the back of the queue.
  void task_ended(const std::vector<std::string>& alternates);

  // Nothing runs and nothing more will start.
  bool finished() const { return list_done_ && in_flight_ == 0; }
  bool list_done() const { return list_done_; }
  std::size_t in_flight() const { return in_flight_; }
  std::size_t started() const { return started_.size(); }
  const std::deque<std::string>& queue() const { return queue_; }

 private:
  bool queued(const std::string& id) const;
  void trim_queue();

  std::deque<std::string> queue_{std::string()};
  std::unordered_set<std::string> started_;
  bool list_done_ = false;
  std::size_t in_flight_ = 0;
};

}  // namespace velto::titles
