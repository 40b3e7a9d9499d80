// One page in the program's own window for a window test: the shell window on
// a fresh web view profile, removed again with the window; page script for
// its text value; and snapshots of what the web view shows.
#pragma once

#include "nalvo_desktop/src/shell/shell_window.hpp"

#include <cairo.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nalvo_desktop::shell::testing {

// The fake site named by `variable` when the window tests run here (a
// display, NALVO_WINDOW_TESTS=1 and the site started by the registration);
// none otherwise.
std::optional<std::string> window_test_site(const char* variable);

// Where the snapshot file `name` is kept, its folder made; none when no
// artifact folder is named.
std::optional<std::filesystem::path> artifact_path(std::string_view name);

class PageWindow {
 public:
  // Opens `url` in a window whose web view profile is a new folder named
  // after `profile_name` and this process.
  PageWindow(const std::string& url, std::string_view profile_name);
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;
  ~PageWindow();

  std::string script_text(std::string_view script);

  // Hands the visible web view to `read` as an image surface; false when no
  // snapshot could be taken.
  bool read_snapshot(const std::function<void(cairo_surface_t*)>& read);

 private:
  std::filesystem::path profile_;
  std::unique_ptr<ShellWindow> shell_;
};

}  // namespace nalvo_desktop::shell::testing
