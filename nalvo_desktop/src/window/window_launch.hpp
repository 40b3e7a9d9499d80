// What the executable hands the window part when a window opens. The window
// part (GTK, WebKitGTK and the shell) is a shared module carried inside the
// executable and loaded only then, so `--headless` never maps the toolkit's
// libraries. The record is plain data with C linkage: the module is found by
// name with dlsym, and nothing of the C++ library crosses the boundary.
#pragma once

#include <cstddef>

extern "C" {

struct NalvoWindowLaunch {
  // The local server's root, "http://127.0.0.1:<port>/".
  const char* app_address;
  std::size_t app_address_size;
  // This launch's secret as the "set-cookie" value the server's hand-over
  // answers a browser with: the window gives it to its web view itself.
  const char* launch_cookie;
  std::size_t launch_cookie_size;
  // The data folder; the web view keeps its profile below it.
  const char* data_folder;
  std::size_t data_folder_size;
  // The window icon as PNG bytes (may be empty).
  const std::byte* icon_png;
  std::size_t icon_png_size;
  // Receives why no window could be made; the entry then returns.
  void (*report_error)(void* context, const char* message, std::size_t size);
  void* error_context;
};

// Opens the window and runs its event loop. On a normal close the process
// ends inside it; it returns only after `report_error` was called.
using NalvoWindowRun = void (*)(const NalvoWindowLaunch* launch);

}  // extern "C"

namespace nalvo_desktop::window {

// The name the module exports its entry under.
inline constexpr const char* kEntryName = "nalvo_window_run";

}  // namespace nalvo_desktop::window
