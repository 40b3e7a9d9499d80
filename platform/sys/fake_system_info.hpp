// A scriptable `SystemInfo` for tests. Readings may be changed from the test
// thread while another thread (a sampler task) reads them.
#pragma once

#include "platform/sys/system_info.hpp"

#include <atomic>
#include <map>
#include <mutex>

namespace platform::sys {

class FakeSystemInfo final : public SystemInfo {
 public:
  FakeSystemInfo() = default;

  // A total of 0 makes the reading fail, as it does on a real machine.
  void set_memory(std::uint64_t total_bytes, std::uint64_t available_bytes) {
    std::lock_guard lock(mutex_);
    memory_ = memory_reading(total_bytes, available_bytes);
  }
  void fail_memory() {
    std::lock_guard lock(mutex_);
    memory_ = fail(Errc::io, "memory reading failed");
  }
  void set_processors(unsigned count) { processors_.store(count); }
  void set_load(std::optional<double> load) {
    std::lock_guard lock(mutex_);
    load_ = load;
  }
  // The free space reported for every path; none makes every disk query fail.
  void set_free_disk(std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(mutex_);
    free_disk_ = bytes;
  }

  // How many memory readings were taken: one per sampler tick.
  std::uint64_t memory_reads() const { return memory_reads_.load(); }

  Result<MemoryReading> memory() override {
    memory_reads_.fetch_add(1);
    std::lock_guard lock(mutex_);
    return memory_;
  }
  unsigned processors() override { return processors_.load(); }
  std::optional<double> load_one_minute() override {
    std::lock_guard lock(mutex_);
    return load_;
  }
  Result<std::uint64_t> free_disk_bytes(const std::filesystem::path&) override {
    std::lock_guard lock(mutex_);
    if (!free_disk_) return fail(Errc::not_found, "no volume");
    return *free_disk_;
  }

 private:
  mutable std::mutex mutex_;
  Result<MemoryReading> memory_ = memory_reading(0, 0);  // nothing scripted: a failed reading
  std::optional<double> load_;
  std::optional<std::uint64_t> free_disk_;
  std::atomic<unsigned> processors_{0};
  std::atomic<std::uint64_t> memory_reads_{0};
};

}  // namespace platform::sys
