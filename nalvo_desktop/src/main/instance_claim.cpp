#include "nalvo_desktop/src/main/instance_claim.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sys/private_files.hpp"

namespace nalvo_desktop {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

flock whole_file_write_lock() {
  flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return lock;  // start 0, length 0: the whole file
}

constexpr std::string_view kWindow = "window";
constexpr std::string_view kHeadless = "headless";

// What the file holds: its text up to a size no record reaches.
std::string read_record(int fd) {
  char text[32];
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// Line `index` (from 0) of the record, without its line break.
std::string_view record_line(std::string_view record, std::size_t index) {
  for (; index > 0; --index) {
    const auto end = record.find('\n');
    if (end == std::string_view::npos) return {};
    record.remove_prefix(end + 1);
  }
  return record.substr(0, record.find('\n'));
}

// The first line as a port, when it is one.
std::optional<std::uint16_t> read_port(int fd) {
  const auto record = read_record(fd);
  const auto line = record_line(record, 0);
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), port);
  if (ec != std::errc() || end != line.data() + line.size() || port == 0) return std::nullopt;
  return port;
}

std::optional<RunMode> read_mode(int fd) {
  const auto record = read_record(fd);
  const auto line = record_line(record, 1);
  if (line == kWindow) return RunMode::window;
  if (line == kHeadless) return RunMode::headless;
  return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> InstanceClaim::recorded_port() const { return read_port(fd_.get()); }

std::error_code InstanceClaim::record(std::uint16_t port, RunMode mode) const {
  const std::string text =
      std::to_string(port) + "\n" + std::string(mode == RunMode::headless ? kHeadless : kWindow) + "\n";
  if (::ftruncate(fd_.get(), 0) != 0) return last_error();
  if (::pwrite(fd_.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return last_error();
  return {};
}

std::expected<InstanceCheck, std::error_code> claim_instance(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, platform::sys::kPrivateFileMode);
  if (fd < 0) return std::unexpected(last_error());
  InstanceClaim claim{platform::OwnedFd(fd)};
  // A record lock: the kernel drops it when the process ends, however it ends,
  // and tells a second process which one holds it.
  flock lock = whole_file_write_lock();
  if (::fcntl(fd, F_SETLK, &lock) == 0) return InstanceCheck(std::move(claim));
  if (errno != EAGAIN && errno != EACCES) return std::unexpected(last_error());
  flock holder = whole_file_write_lock();
  if (::fcntl(fd, F_GETLK, &holder) != 0) return std::unexpected(last_error());
  // Released between the two calls: the holder has just ended; this start may run.
  if (holder.l_type == F_UNLCK) {
    if (::fcntl(fd, F_SETLK, &lock) == 0) return InstanceCheck(std::move(claim));
    return std::unexpected(last_error());
  }
  return InstanceCheck(RunningInstance{holder.l_pid, read_port(fd), read_mode(fd)});
}

}  // namespace nalvo_desktop
