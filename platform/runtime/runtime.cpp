#include "platform/runtime/runtime.hpp"

namespace platform::runtime {

namespace {
unsigned worker_count(unsigned requested) {
  if (requested != 0) return requested;
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : processors;
}
}  // namespace

// Blocking jobs are file-system calls on a few cache folders, and creating or
// renaming files in one folder takes that folder's lock: past a few threads
// they only wait on each other, and the waiting spins. Four threads served
// cold segments on 64 connections a sixth faster than sixteen.
constexpr unsigned kBlockingThreads = 4;

Runtime::Runtime(unsigned workers) : blocking_(kBlockingThreads) {
  const unsigned count = worker_count(workers);
  for (unsigned i = 0; i < count; ++i) {
    // One thread per loop: the loop may skip its internal locking hints.
    loops_.push_back(std::make_unique<asio::io_context>(1));
    work_.emplace_back(loops_.back()->get_executor());
  }
  threads_.reserve(count);
  for (auto& loop : loops_) {
    threads_.emplace_back([&io = *loop] { io.run(); });
  }
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::next_executor() {
  const auto i = next_.fetch_add(1, std::memory_order_relaxed) % loops_.size();
  return loops_[i]->get_executor();
}

std::vector<asio::any_io_executor> Runtime::loop_executors() {
  std::vector<asio::any_io_executor> executors;
  for (auto& loop : loops_) executors.push_back(loop->get_executor());
  return executors;
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  work_.clear();
  for (auto& loop : loops_) loop->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  blocking_.join();
}

}  // namespace platform::runtime
