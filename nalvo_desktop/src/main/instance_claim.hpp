// One running Nalvo per data folder, always on the same port.
//
// The web view keeps the pages' local storage (history, progress, settings)
// per origin, and the origin includes the port: a run on another port starts
// with none of it. So the port a data folder first served on is recorded in
// the folder's "instance" file and every later run serves on that port or not
// at all. The running instance holds a lock on the file and records beside
// the port how it runs (a window, or headless); a second start on the same
// folder finds the lock, hands over to the running one (asks it to show its
// window, or headless to print its serving line again) and ends.
//
// The file is text: the port on the first line, the way of running on the
// second. A file of an earlier version holds the port alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "platform/base/owned_fd.hpp"

namespace nalvo_desktop {

enum class RunMode { window, headless };

// This process runs on the data folder: the lock is held until it ends.
class InstanceClaim {
 public:
  explicit InstanceClaim(platform::OwnedFd fd) : fd_(std::move(fd)) {}

  // The port recorded by an earlier run, if any.
  std::optional<std::uint16_t> recorded_port() const;
  // Records the port this folder's pages are served on from now on, and how
  // this process runs.
  std::error_code record(std::uint16_t port, RunMode mode) const;

 private:
  platform::OwnedFd fd_;
};

// Another process already runs on the data folder.
struct RunningInstance {
  pid_t pid = 0;
  std::optional<std::uint16_t> port;
  // None when the file does not say (an earlier version wrote it).
  std::optional<RunMode> mode;
};

using InstanceCheck = std::variant<InstanceClaim, RunningInstance>;

// Opens (creating it 0600) the instance file and takes its lock, or names the
// process that holds it.
std::expected<InstanceCheck, std::error_code> claim_instance(const std::filesystem::path& file);

}  // namespace nalvo_desktop
