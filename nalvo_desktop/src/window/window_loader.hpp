// Opens the window through the window part carried inside the executable.
// The part is loaded only here, when a window is wanted: the server and
// `--headless` run without the toolkit's libraries.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace nalvo_desktop::window {

struct WindowError {
  std::string message;
};

// The window part's bytes as the build embedded them (a shared object).
std::span<const std::byte> embedded_window_module();

// Loads `module` (a shared object in memory, never written to a named file),
// opens the window on `app_address`, its web view holding `launch_cookie` (the
// launch secret's "set-cookie" value), and runs its event loop. On a normal
// close the process ends inside it; it returns only when the part cannot be
// loaded or no window can be made (no display, among others).
WindowError open_window(std::span<const std::byte> module, std::string_view app_address,
                        std::string_view launch_cookie, const std::filesystem::path& data_folder,
                        std::span<const std::byte> icon_png);

}  // namespace nalvo_desktop::window
