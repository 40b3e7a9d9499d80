// What the engine needs to know about the machine: physical memory, processors,
// the one-minute load and the free space of the volume that holds a folder.
// Callers hold a `SystemInfo&` so tests can script every reading with
// `FakeSystemInfo` (fake_system_info.hpp).
#pragma once

#include "platform/base/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::sys {

struct MemoryReading {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;

  friend bool operator==(const MemoryReading&, const MemoryReading&) = default;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  // A fresh reading on every call. A reading that cannot be made is an error,
  // never a reading of zero bytes: zero available memory would look like an
  // exhausted machine to everything that sizes itself from it. So is a
  // reading whose total is 0 (see memory_reading).
  virtual Result<MemoryReading> memory() = 0;

  // Logical processors online; 0 when the count cannot be read.
  virtual unsigned processors() = 0;

  // The one-minute load average; none when the platform has no figure.
  virtual std::optional<double> load_one_minute() = 0;

  // Free bytes of the volume holding `path` (every free block, not only the
  // ones an unprivileged caller may use).
  virtual Result<std::uint64_t> free_disk_bytes(const std::filesystem::path& path) = 0;
};

// Reads /proc/meminfo, sysconf, getloadavg and statvfs.
class LinuxSystemInfo final : public SystemInfo {
 public:
  // `meminfo_path` is replaceable so the failure of an unreadable file can be shown.
  explicit LinuxSystemInfo(std::filesystem::path meminfo_path = "/proc/meminfo");

  Result<MemoryReading> memory() override;
  unsigned processors() override;
  std::optional<double> load_one_minute() override;
  Result<std::uint64_t> free_disk_bytes(const std::filesystem::path& path) override;

 private:
  std::filesystem::path meminfo_path_;
};

// A memory reading of the given figures. A total of 0 is a failed reading, not
// a machine without memory: taken as read, it would size every cache to
// nothing and put the engine under memory pressure for good.
Result<MemoryReading> memory_reading(std::uint64_t total_bytes, std::uint64_t available_bytes);

// The "MemTotal" and "MemAvailable" lines of a /proc/meminfo text, in bytes.
// Either line missing or malformed is an error, and so is a total of 0.
Result<MemoryReading> parse_meminfo(std::string_view text);

}  // namespace platform::sys
