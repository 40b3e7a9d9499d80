/*
 * Starts the toolkit, builds the web view and the window around it, then gives the calling thread
 * to the event loop. Both `run_shell` forms end in `open_shell`: one passes no cookie and no icon,
 * the other parses the cookie first. Failures detected here come back as a `ShellError` before the
 * window object is made; once the loop runs, control leaves only by ending the process.
 */
#include "nalvo_desktop/src/shell/shell.hpp"

#include "nalvo_desktop/src/shell/external_opener.hpp"
#include "nalvo_desktop/src/shell/shell_window.hpp"
#include "nalvo_desktop/src/shell/web_view.hpp"
#include "nalvo_desktop/src/shell/window_icon.hpp"
#include "platform/log/log.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <optional>

namespace nalvo_desktop::shell {
namespace {

void prefer_dark_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings != nullptr) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

gboolean show_window(gpointer shell) {
  gtk_window_present(static_cast<ShellWindow*>(shell)->window());
  platform::log::info("nalvo_desktop::shell", "window shown at a second start's request");
  // Keeps the signal source installed, so every later request raises the window too;
  // G_SOURCE_REMOVE would end that after the first.
  return G_SOURCE_CONTINUE;
}

ShellError open_shell(const std::string& app_address, std::optional<LaunchCookie> launch_cookie,
                     const std::filesystem::path& data_folder, std::span<const std::byte> icon_png) {
  // The names the desktop shows for the program and groups its windows by.
  g_set_prgname("nalvo");
  g_set_application_name("Nalvo");
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return ShellError{"cannot open the display: the window toolkit could not start"};
  }
  GObjectRef<GdkPixbuf> icon;
  if (!icon_png.empty()) {
    auto decoded = decode_window_icon(icon_png);
    if (!decoded) return ShellError{decoded.error().message};
    icon = std::move(*decoded);
  }
  prefer_dark_theme();
  WebKitWebView* view = make_web_view(profile_folder(data_folder));
  // Lives until the process ends inside the event loop.
  auto* shell = new ShellWindow(app_address, view, icon.get(), ExternalOpener(), std::move(launch_cookie));
  shell->open();
  // GLib calls the handler from the event loop rather than in signal context, so it may use GTK
  // and the log. It is added once `shell` exists, because the handler uses that pointer unchecked.
  g_unix_signal_add(kShowWindowSignal, show_window, shell);
  gtk_main();
  // The loop ends only through the close path, which ends the process; should
  // anything else quit it, end the same way.
  platform::log::flush();
  _exit(0);
}

}  // namespace

ShellError run_shell(const std::string& app_address, const std::filesystem::path& data_folder) {
  return open_shell(app_address, std::nullopt, data_folder, {});
}

ShellError run_shell(const std::string& app_address, const std::string& launch_cookie,
                     const std::filesystem::path& data_folder, std::span<const std::byte> icon_png) {
  auto cookie = LaunchCookie::parse(launch_cookie, app_address);
  // Checked before GTK starts, so a bad cookie is reported even without a display.
  if (!cookie) return ShellError{"the launch secret is no cookie for " + app_address};
  return open_shell(app_address, std::move(cookie), data_folder, icon_png);
}

}  // namespace nalvo_desktop::shell
