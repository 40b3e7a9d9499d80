// The window module's only export: unpacks the launch record and runs the shell.
#include <filesystem>
#include <span>
#include <string>

#include "nalvo_desktop/src/shell/shell.hpp"
#include "nalvo_desktop/src/window/window_launch.hpp"

// The texts come with sizes, so they are copied by length and need no terminating zero.
extern "C" __attribute__((visibility("default"))) void nalvo_window_run(const NalvoWindowLaunch* launch) {
  const std::string address(launch->app_address, launch->app_address_size);
  const std::string cookie(launch->launch_cookie, launch->launch_cookie_size);
  const std::filesystem::path data_folder(std::string(launch->data_folder, launch->data_folder_size));
  const auto error = nalvo_desktop::shell::run_shell(
      address, cookie, data_folder, std::span<const std::byte>(launch->icon_png, launch->icon_png_size));
  // The message belongs to this call's `error`, so the receiver has to copy it before returning,
  // as the loader's keep_error does.
  launch->report_error(launch->error_context, error.message.data(), error.message.size());
}
