#include "platform/runtime/blocking_pool.hpp"

#include <algorithm>

namespace platform::runtime {

BlockingPool::BlockingPool(unsigned max_threads) : max_threads_(std::max(1u, max_threads)) {}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::post(Job job) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    return;  // `job` is destroyed outside the lock: its captures may post again
  }
  queue_.push_back(std::move(job));
  if (!idle_.empty()) {
    Worker* next = idle_.back();
    idle_.pop_back();
    next->woken = true;
    lock.unlock();
    next->wake.notify_one();
    return;
  }
  // Every thread is busy: one more takes the job, unless the pool is at its
  // size, when the first thread free takes it.
  if (!closing_ && workers_.size() < max_threads_) {
    auto& worker = *workers_.emplace_back(std::make_unique<Worker>());
    worker.thread = std::thread([this, &worker] { run(worker); });
  }
}

void BlockingPool::run(Worker& self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // its captures go before the lock is taken again
      lock.lock();
      continue;
    }
    if (closing_) return;
    self.woken = false;
    idle_.push_back(&self);
    self.wake.wait(lock, [&self] { return self.woken; });
  }
}

void BlockingPool::join() { finish(true); }

void BlockingPool::stop() { finish(false); }

void BlockingPool::finish(bool drain) {
  std::deque<Job> dropped;
  std::vector<Worker*> workers;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;  // no thread starts from here on: the list below is final
    if (!drain) {
      closed_ = true;
      dropped.swap(queue_);
    }
    for (Worker* worker : idle_) {
      worker->woken = true;
      worker->wake.notify_one();
    }
    idle_.clear();
    for (auto& worker : workers_) workers.push_back(worker.get());
  }
  dropped.clear();
  // The threads empty the queue before they end, jobs that running jobs post
  // included. The workers themselves live as long as the pool: a post may
  // still be notifying one that it took off the idle list.
  for (Worker* worker : workers) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(queue_);  // posted after the last thread looked: nobody would run them
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

std::size_t BlockingPool::idle_threads() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace platform::runtime
