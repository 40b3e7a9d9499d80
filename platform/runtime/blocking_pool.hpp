// Threads for blocking work (file-system calls) beside the event loops.
//
// The next job goes to the thread that went idle last, and a new thread
// starts only when every thread is busy. A steady trickle of jobs (a cache
// file per segment) thus stays on one warm thread instead of rotating through
// all of them: a pool whose idle threads take turns wakes a different, long
// idle thread for every job, each on whatever processor the scheduler finds,
// which cost the event loop about a sixth of its request rate.
#pragma once

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform::runtime {

namespace asio = boost::asio;

class BlockingPool : public asio::execution_context {
 public:
  using Job = std::move_only_function<void()>;
  class executor_type;

  // At most `max_threads` (at least one) run at once; none starts before the
  // first job.
  explicit BlockingPool(unsigned max_threads);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Jobs not yet started are dropped unrun; running ones end first.
  ~BlockingPool();

  executor_type get_executor() noexcept;

  // Queues `job`; after `join` or `stop` it is dropped unrun.
  void post(Job job);
  // Runs every queued job, those they queue included, then ends the threads.
  // Called by the owner, never from a job.
  void join();
  // Drops the queued jobs and ends the threads once their running jobs end.
  // Called by the owner, never from a job.
  void stop();

  // How many threads have started so far, and how many of them wait for a job.
  std::size_t thread_count() const;
  std::size_t idle_threads() const;

 private:
  struct Worker {
    std::thread thread;
    std::condition_variable wake;
    bool woken = false;
  };

  void run(Worker& self);
  // Ends the threads: `drain` first runs what is queued, else drops it.
  void finish(bool drain);

  const unsigned max_threads_;
  mutable std::mutex mutex_;
  std::deque<Job> queue_;
  std::vector<Worker*> idle_;  // the last to go idle is woken first
  std::vector<std::unique_ptr<Worker>> workers_;
  bool closing_ = false;  // no new thread starts; threads end once the queue is empty
  bool closed_ = false;   // posts are dropped
};

// An executor for asio (`post`, `co_spawn`) that queues on the pool; it
// never runs a function inside `execute`.
class BlockingPool::executor_type {
 public:
  explicit executor_type(BlockingPool& pool) noexcept : pool_(&pool) {}

  template <typename F>
  void execute(F&& f) const {
    pool_->post(Job(std::forward<F>(f)));
  }

  asio::execution_context& query(asio::execution::context_t) const noexcept { return *pool_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  executor_type require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  friend bool operator==(const executor_type& a, const executor_type& b) noexcept { return a.pool_ == b.pool_; }
  friend bool operator!=(const executor_type& a, const executor_type& b) noexcept { return a.pool_ != b.pool_; }

 private:
  BlockingPool* pool_;
};

inline BlockingPool::executor_type BlockingPool::get_executor() noexcept { return executor_type(*this); }

}  // namespace platform::runtime
