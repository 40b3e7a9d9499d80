// The running shell: the window, its web view, and the handlers that connect
// page messages, title changes, navigation decisions and the close button to them.
#pragma once

#include "nalvo_desktop/src/shell/external_opener.hpp"
#include "nalvo_desktop/src/shell/launch_cookie.hpp"
#include "nalvo_desktop/src/shell/navigation_filter.hpp"
#include "nalvo_desktop/src/shell/reload_budget.hpp"
#include "nalvo_desktop/src/shell/shell_event.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>

namespace nalvo_desktop::shell {

class ShellWindow {
 public:
  // Takes the floating `view` into a new, hidden window and wires every handler.
  // The object must outlive the event loop: the process ends inside it.
  // `launch_cookie`, when given, is handed to the web view before each load of
  // an app page (a server without a launch secret needs none).
  ShellWindow(std::string app_address, WebKitWebView* view, GdkPixbuf* icon, ExternalOpener opener,
              std::optional<LaunchCookie> launch_cookie = std::nullopt);
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;
  // Destroys the window and its view. The running program never gets here (it
  // ends inside the event loop); events still queued for this object must have
  // been handled first.
  ~ShellWindow();

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Centres the window, loads the app address, shows and focuses the window.
  void open();

  // Queues an event for a later turn of the event loop. Web view callbacks only
  // queue; the window and the view change only in `handle`.
  void post(ShellEvent event);
  void handle(const ShellEvent& event);

  // Closing: the window disappears at once; the page gets a bounded moment to
  // unload (its last progress save), then the process ends with exit code 0.
  void begin_close();

  void on_page_message(std::string_view message);
  // A command from the page or the mouse: queued while the app's own page is
  // shown, dropped otherwise.
  void obey(ShellCommand command);
  void on_title_changed();
  bool on_policy_decision(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  // A page asking for a new window, by link or by script: outside web addresses
  // go to the default browser, nothing else happens.
  void on_new_window_request(std::string_view url);
  // A page finished loading: while closing, the unload is done; otherwise a
  // page the server refused for want of the launch secret is loaded again.
  void on_load_finished();
  // The page's process died: logged, and the page loaded again (see `reload_failed_page`).
  void on_page_process_ended(WebKitWebProcessTerminationReason reason);
  // The web view reports whether the page's process answers. One that stays
  // unanswering past a grace period is ended and the page loaded again, under
  // the same bound as reloads after a crash.
  void on_responsiveness_changed();
  void recover_unresponsive_page();
  // A reload that had to wait for the reload budget is due.
  void reload_failed_page_now();

 private:
  void apply(ShellCommand command);
  bool is_fullscreen() const;
  void set_fullscreen(bool on);
  void centre_on_primary_monitor();
  void connect_handlers();
  // Lets an allowed navigation go on, once the web view holds the launch
  // secret when it leads to an app page.
  void use_navigation(WebKitPolicyDecision* decision, std::string_view url);
  // Loads the page again after its process crashed, or ends a stuck process
  // first (`stuck`): at once while the budget allows, otherwise once it does.
  void reload_failed_page(bool stuck);

  std::string app_address_;
  NavigationFilter filter_;
  ExternalOpener opener_;
  std::optional<LaunchCookie> launch_cookie_;
  GtkWindow* window_;
  WebKitWebView* view_;
  bool closing_ = false;
  // At most three reloads after failures within a minute: a page that keeps
  // failing is not reloaded in a loop, and one that failed long ago still is.
  ReloadBudget reloads_{3, std::chrono::minutes(1)};
  unsigned reload_timer_ = 0;  // a reload waiting for the budget, 0 for none
  bool reload_ends_process_ = false;  // whether that reload ends a stuck process first
  // Added to the web view's own wait (about 3 s) before a page that stopped
  // answering is ended: long enough for a page that is only busy for a moment.
  static constexpr unsigned kUnresponsiveGraceMs = 4000;
  unsigned unresponsive_timer_ = 0;  // a pending recovery, 0 for none
};

}  // namespace nalvo_desktop::shell
