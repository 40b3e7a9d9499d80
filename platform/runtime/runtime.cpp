#include "platform/runtime/runtime.hpp"

namespace platform::runtime {

namespace {
unsigned worker_count(unsigned requested) {
  if (requested != 0) return requested;
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : processors;
}
}  // namespace

Runtime::Runtime(unsigned workers)
    : io_(static_cast<int>(worker_count(workers))), blocking_(), work_(io_.get_executor()) {
  const unsigned count = worker_count(workers);
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (!work_) return;
  work_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  blocking_.join();
}

}  // namespace platform::runtime
