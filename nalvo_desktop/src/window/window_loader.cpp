/*
 * Puts the module's bytes in a memory file, loads them with dlopen, looks up the entry by name and
 * calls it with a launch record. A failure before the call returns its own message. After the
 * call, the message is whatever the module reported through keep_error.
 */
#include "nalvo_desktop/src/window/window_loader.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "nalvo_desktop/src/window/window_launch.hpp"
#include "platform/base/owned_fd.hpp"

namespace nalvo_desktop::window {
namespace {

using platform::OwnedFd;

// Reads errno, so call it directly after the call that failed.
WindowError os_error(std::string_view what) {
  return WindowError{"window part: " + std::string(what) + ": " + std::strerror(errno)};
}

// A write may take only part of the bytes: if 4 of 10 are taken, the loop goes on with the last 6.
// A result of 0 counts as failure, so the loop cannot spin.
bool write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

void keep_error(void* context, const char* message, std::size_t size) {
  static_cast<WindowError*>(context)->message.assign(message, size);
}

}  // namespace

WindowError open_window(std::span<const std::byte> module, std::string_view app_address,
                        std::string_view launch_cookie, const std::filesystem::path& data_folder,
                        std::span<const std::byte> icon_png) {
  // An anonymous memory file: the loader maps the part from it, and there is
  // no file on disk that another process could swap before it is mapped.
  const OwnedFd file(::memfd_create("nalvo-window", MFD_CLOEXEC));
  if (file.get() < 0) return os_error("memfd_create");
  if (!write_all(file.get(), module)) return os_error("write");
  // The memory file has no path of its own; this one works only while `file` is open.
  const std::string path = "/proc/self/fd/" + std::to_string(file.get());
  // Never closed: the window runs until the process ends.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return WindowError{"window part: " + std::string(::dlerror())};
  auto* run = reinterpret_cast<NalvoWindowRun>(::dlsym(handle, kEntryName));
  if (run == nullptr) return WindowError{"window part: no entry " + std::string(kEntryName)};

  // The record holds bare pointers, so these copies must outlive the run call.
  const std::string address(app_address);
  const std::string cookie(launch_cookie);
  const std::string folder = data_folder.string();
  // Returned as it stands if the entry comes back without calling report_error.
  WindowError error{"window part: the window ended without a reason"};
  const NalvoWindowLaunch launch{
      .app_address = address.data(),
      .app_address_size = address.size(),
      .launch_cookie = cookie.data(),
      .launch_cookie_size = cookie.size(),
      .data_folder = folder.data(),
      .data_folder_size = folder.size(),
      .icon_png = icon_png.data(),
      .icon_png_size = icon_png.size(),
      .report_error = keep_error,
      .error_context = &error,
  };
  run(&launch);
  return error;
}

}  // namespace nalvo_desktop::window
