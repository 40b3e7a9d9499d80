#include "platform/runtime/deadlines.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::runtime {

namespace {
using Clock = std::chrono::steady_clock;
class DeadlineQueue;
}  // namespace

struct DeadlineEntry {
  std::weak_ptr<DeadlineQueue> queue;
  asio::any_io_executor executor;
  std::function<void()> action;
  // Set on the entry's executor by cancel() or by running the action: either
  // happens at most once, and the other is then skipped.
  std::atomic<bool> settled{false};
  // Guarded by the queue's mutex.
  std::multimap<Clock::time_point, std::shared_ptr<DeadlineEntry>>::iterator place;
  bool queued = false;
};

namespace {

// One event loop's deadlines and the one timer that serves them.
class DeadlineQueue : public std::enable_shared_from_this<DeadlineQueue> {
 public:
  explicit DeadlineQueue(asio::any_io_executor timer_executor) : timer_(std::in_place, std::move(timer_executor)) {}

  void add(const std::shared_ptr<DeadlineEntry>& entry, Clock::time_point when) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    entry->place = entries_.emplace(when, entry);
    entry->queued = true;
    if (!armed_for_ || when < *armed_for_) arm(when);
  }

  // While other deadlines are queued the timer stays where it is: when it goes
  // off early it re-arms for the next one, which is cheaper than re-arming on
  // every drop. With none left it stops, so an idle loop has no work left.
  void remove(DeadlineEntry& entry) {
    std::lock_guard lock(mutex_);
    if (!entry.queued) return;
    entries_.erase(entry.place);
    entry.queued = false;
    if (entries_.empty() && armed_for_) {
      armed_for_.reset();
      timer_->cancel();
    }
  }

  // The timer goes here rather than with the queue: its service was created
  // after the loop's deadline service and is destroyed before it.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [when, entry] : entries_) entry->queued = false;
    entries_.clear();
    armed_for_.reset();
    timer_.reset();
  }

 private:
  void arm(Clock::time_point when) {
    armed_for_ = when;
    timer_->expires_at(when);
    timer_->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      // Aborted: re-armed for an earlier deadline, or closing.
      if (ec) return;
      if (auto queue = weak.lock()) queue->went_off();
    });
  }

  void went_off() {
    std::vector<std::shared_ptr<DeadlineEntry>> due;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      armed_for_.reset();
      const auto now = Clock::now();
      while (!entries_.empty() && entries_.begin()->first <= now) {
        auto entry = std::move(entries_.begin()->second);
        entry->queued = false;
        entries_.erase(entries_.begin());
        due.push_back(std::move(entry));
      }
      if (!entries_.empty()) arm(entries_.begin()->first);
    }
    for (auto& entry : due) {
      auto executor = entry->executor;
      asio::dispatch(executor, [entry = std::move(entry)] {
        if (!entry->settled.exchange(true)) entry->action();
      });
    }
  }

  std::mutex mutex_;
  std::multimap<Clock::time_point, std::shared_ptr<DeadlineEntry>> entries_;
  std::optional<asio::steady_timer> timer_;  // until the loop shuts down
  std::optional<Clock::time_point> armed_for_;
  bool closed_ = false;
};

// The loop beneath a strand, so the shared timer does not queue behind
// whichever strand happened to register first.
asio::any_io_executor loop_executor(const asio::any_io_executor& executor) {
  using Loop = asio::io_context::executor_type;
  if (const auto* strand = executor.target<asio::strand<Loop>>()) return strand->get_inner_executor();
  return executor;
}

// Keeps an io_context's queue for as long as the context lives, and closes it
// when the context shuts down, so no deadline outlives its loop.
class DeadlineService : public asio::execution_context::service {
 public:
  using key_type = DeadlineService;
  static inline asio::execution_context::id id;

  explicit DeadlineService(asio::execution_context& context) : service(context) {}

  std::shared_ptr<DeadlineQueue> queue(const asio::any_io_executor& registrant) {
    std::lock_guard lock(mutex_);
    if (!queue_) queue_ = std::make_shared<DeadlineQueue>(loop_executor(registrant));
    return queue_;
  }

  void shutdown() override {
    std::lock_guard lock(mutex_);
    if (queue_) queue_->close();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<DeadlineQueue> queue_;
};

}  // namespace

DeadlineWatch& DeadlineWatch::operator=(DeadlineWatch&& other) noexcept {
  if (this != &other) {
    cancel();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void DeadlineWatch::cancel() {
  auto entry = std::move(entry_);
  if (!entry) return;
  entry->settled.store(true);
  if (auto queue = entry->queue.lock()) queue->remove(*entry);
}

DeadlineWatch watch_deadline(const asio::any_io_executor& executor, Clock::time_point when,
                             std::function<void()> on_expiry) {
  auto& context = asio::query(executor, asio::execution::context);
  auto queue = asio::use_service<DeadlineService>(context).queue(executor);
  auto entry = std::make_shared<DeadlineEntry>();
  entry->queue = queue;
  entry->executor = executor;
  entry->action = std::move(on_expiry);
  queue->add(entry, when);
  return DeadlineWatch(std::move(entry));
}

}  // namespace platform::runtime
