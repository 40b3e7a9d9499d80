// The desktop shell: one window whose whole content is a web view showing the
// local server's pages. Runs on the main thread.
#pragma once

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

namespace nalvo_desktop::shell {

// Sent by a second start on the same data folder: the running window comes to
// the front. Until the window exists the program ignores it. Not SIGUSR1:
// WebKit's JavaScript engine takes that one to pause its threads for the
// collector, and a handler of ours would replace its own.
inline constexpr int kShowWindowSignal = SIGUSR2;

struct ShellError {
  std::string message;
};

// Opens the window on `app_address` (the local server's root, "http://127.0.0.1:<port>/")
// with the web view's profile kept in `data_folder`/"webview", and runs the event loop.
// On a normal window close it flushes the log, gives the page a moment for its last
// save and ends the process with exit code 0: it does not return then. It returns
// only when the toolkit cannot start (no display) or the window or web view cannot
// be made.
ShellError run_shell(const std::string& app_address, const std::filesystem::path& data_folder);

// The same for a server that asks for the launch secret: `launch_cookie` is its
// "set-cookie" value, which the web view is given before every load of an app
// page; with the window icon given as PNG bytes (empty: no icon). Icon bytes that
// do not decode, or a cookie that does not parse, are an error, returned before
// any window is shown.
ShellError run_shell(const std::string& app_address, const std::string& launch_cookie,
                     const std::filesystem::path& data_folder, std::span<const std::byte> icon_png);

}  // namespace nalvo_desktop::shell
