/*
 * Reads the machine's figures anew on each call and turns a failed read into an error, an empty
 * value or 0. The memory path reads the whole meminfo text, picks two lines out of it and builds
 * the result through memory_reading, so the check for a zero total sits in one place. Byte
 * products saturate at the 64-bit limit instead of wrapping to a small figure.
 */
#include "platform/sys/system_info.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace platform::sys {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing first finds the overflow without causing it; the test for 0 guards that division.
  if (a != 0 && b > kMax / a) return kMax;
  return a * b;
}

// "MemTotal:       16318412 kB" -> bytes. The unit is always kB in practice;
// a line without it is taken as bytes, anything else is malformed.
std::optional<std::uint64_t> meminfo_value(std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
  const std::size_t digits_start = i;
  std::uint64_t value = 0;
  for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(rest[i] - '0');
    // Checked before the multiplication, which could wrap: after 1844674407370955161 a digit 5
    // still fits and gives the 64-bit maximum, while a 6 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (i == digits_start) return std::nullopt;
  while (i < rest.size() && rest[i] == ' ') ++i;
  const std::string_view unit = rest.substr(i);
  if (unit == "kB") return saturating_mul(value, 1024);
  if (unit.empty()) return value;
  return std::nullopt;
}

}  // namespace

Result<MemoryReading> parse_meminfo(std::string_view text) {
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> available;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack a newline. Without this case npos + 1 would wrap to 0, the same text
    // would come back and the loop would not end.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    if (name == "MemTotal") {
      total = meminfo_value(line.substr(colon + 1));
      if (!total) return fail(Errc::invalid, "malformed MemTotal line");
    } else if (name == "MemAvailable") {
      available = meminfo_value(line.substr(colon + 1));
      if (!available) return fail(Errc::invalid, "malformed MemAvailable line");
    }
  }
  if (!total) return fail(Errc::invalid, "no MemTotal line");
  if (!available) return fail(Errc::invalid, "no MemAvailable line");
  return memory_reading(*total, *available);
}

Result<MemoryReading> memory_reading(std::uint64_t total_bytes, std::uint64_t available_bytes) {
  if (total_bytes == 0) return fail(Errc::invalid, "the memory total reads 0");
  return MemoryReading{total_bytes, available_bytes};
}

LinuxSystemInfo::LinuxSystemInfo(std::filesystem::path meminfo_path)
    : meminfo_path_(std::move(meminfo_path)) {}

Result<MemoryReading> LinuxSystemInfo::memory() {
  std::ifstream in(meminfo_path_);
  if (!in) return fail(Errc::io, "cannot open " + meminfo_path_.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(Errc::io, "cannot read " + meminfo_path_.string());
  return parse_meminfo(text.str());
}

unsigned LinuxSystemInfo::processors() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (count <= 0) return 0;
  // A long can be wider than unsigned, so a larger count is clamped rather than truncated.
  if (static_cast<unsigned long>(count) > std::numeric_limits<unsigned>::max()) {
    return std::numeric_limits<unsigned>::max();
  }
  return static_cast<unsigned>(count);
}

std::optional<double> LinuxSystemInfo::load_one_minute() {
  double load = 0;
  // getloadavg returns how many samples it stored, or -1, so anything but 1 leaves no usable
  // figure.
  if (::getloadavg(&load, 1) != 1) return std::nullopt;
  return load;
}

Result<std::uint64_t> LinuxSystemInfo::free_disk_bytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    return fail(Errc::io, "cannot query the volume of " + path.string());
  }
  // f_bfree counts blocks of f_frsize bytes, not of f_bsize.
  return saturating_mul(info.f_bfree, info.f_frsize);
}

}  // namespace platform::sys
