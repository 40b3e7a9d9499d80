#include "nalvo_desktop/src/shell/shell_window.hpp"

#include "nalvo_desktop/src/shell/log_target.hpp"
#include "nalvo_desktop/src/shell/window_placement.hpp"
#include "platform/log/log.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <utility>

namespace nalvo_desktop::shell {
namespace {

// The page's unload (with its last progress save) gets at most this long.
constexpr guint kUnloadLimitMs = 1000;
// After the page has unloaded, a short moment for its storage writes to reach
// the web view's storage process.
constexpr guint kStorageSettleMs = 200;

ShellWindow* self(gpointer data) { return static_cast<ShellWindow*>(data); }

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The page sends text; anything else is no message the shell knows.
  if (value == nullptr || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  self(data)->on_page_message(text != nullptr ? text : "");
  g_free(text);
}

void on_title_notify(GObject*, GParamSpec*, gpointer data) { self(data)->on_title_changed(); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  return self(data)->on_policy_decision(decision, type) ? TRUE : FALSE;
}

// The window follows the page's fullscreen only through the page's messages;
// the web view must not also change the window on its own.
gboolean on_view_fullscreen(WebKitWebView*, gpointer) { return TRUE; }

// Script requests for a new window (window.open) arrive here rather than as a
// policy decision. No second web view is ever made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  self(data)->on_new_window_request(uri != nullptr ? uri : "");
  return nullptr;
}

// The mouse's back and forward side buttons (X buttons 8 and 9). WebKitGTK does
// not hand them to the page as its back and forward buttons (it reports them as
// the main button), so the page script cannot see them: the shell takes them
// here, before the web view, and the page never sees either press or release.
gboolean on_mouse_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  constexpr guint kBackButton = 8;
  constexpr guint kForwardButton = 9;
  if (event->button != kBackButton && event->button != kForwardButton) return FALSE;
  if (event->type == GDK_BUTTON_PRESS) {
    self(data)->obey(event->button == kBackButton ? ShellCommand::Back : ShellCommand::Forward);
  }
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  self(data)->begin_close();
  return TRUE;  // the window is not destroyed here: the process ends instead
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) self(data)->on_load_finished();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  self(data)->on_page_process_ended(reason);
}

void on_responsive_notify(WebKitWebView*, GParamSpec*, gpointer data) { self(data)->on_responsiveness_changed(); }

gboolean on_unresponsive_timeout(gpointer data) {
  self(data)->recover_unresponsive_page();
  return G_SOURCE_REMOVE;
}

gboolean on_reload_timeout(gpointer data) {
  self(data)->reload_failed_page_now();
  return G_SOURCE_REMOVE;
}

// A wait in whole milliseconds for the event loop's timer, rounded up.
guint timer_ms(ReloadBudget::Clock::duration wait) {
  return static_cast<guint>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

std::string_view termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended on request";
  }
  return "ended";
}

gboolean end_process_now(gpointer) {
  platform::log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // No destructors: the runtime's threads are still running and are never
  // stopped, so an ordinary exit could crash in static destruction.
  _exit(0);
}

struct PostedEvent {
  ShellWindow* shell;
  ShellEvent event;
};

gboolean dispatch_posted(gpointer data) {
  auto* posted = static_cast<PostedEvent*>(data);
  posted->shell->handle(posted->event);
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<PostedEvent*>(data); }

void evaluate(WebKitWebView* view, const char* script) {
  // The result is neither awaited nor read.
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

ShellWindow::ShellWindow(std::string app_address, WebKitWebView* view, GdkPixbuf* icon,
                         ExternalOpener opener, std::optional<LaunchCookie> launch_cookie)
    : app_address_(std::move(app_address)),
      filter_(app_address_),
      opener_(std::move(opener)),
      launch_cookie_(std::move(launch_cookie)),
      window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      view_(view) {
  gtk_window_set_title(window_, "Nalvo");
  gtk_window_set_default_size(window_, kInitialClientSize.width, kInitialClientSize.height);
  GdkGeometry minimum{};
  minimum.min_width = kMinimumClientSize.width;
  minimum.min_height = kMinimumClientSize.height;
  gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  if (icon != nullptr) gtk_window_set_icon(window_, icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  connect_handlers();
}

ShellWindow::~ShellWindow() {
  if (unresponsive_timer_ != 0) g_source_remove(unresponsive_timer_);
  if (reload_timer_ != 0) g_source_remove(reload_timer_);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void ShellWindow::connect_handlers() {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_script_message), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title_notify), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(on_view_fullscreen), this);
  g_signal_connect(view_, "leave-fullscreen", G_CALLBACK(on_view_fullscreen), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_notify), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_mouse_button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_mouse_button), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
}

void ShellWindow::open() {
  centre_on_primary_monitor();
  webkit_web_view_load_uri(view_, app_address_.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void ShellWindow::centre_on_primary_monitor() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  MonitorArea area;
  if (monitor != nullptr) {
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    area = MonitorArea{{r.x, r.y}, {r.width, r.height}};
  }
  WindowSize size;
  gtk_window_get_size(window_, &size.width, &size.height);
  const Point origin = centred_origin(area, size);
  gtk_window_move(window_, origin.x, origin.y);
}

void ShellWindow::post(ShellEvent event) {
  g_idle_add_full(G_PRIORITY_DEFAULT, dispatch_posted, new PostedEvent{this, std::move(event)}, free_posted);
}

void ShellWindow::handle(const ShellEvent& event) {
  if (closing_) return;
  if (const auto* command = std::get_if<ShellCommand>(&event)) {
    apply(*command);
  } else if (const auto* change = std::get_if<TitleChange>(&event)) {
    gtk_window_set_title(window_, window_title_for(change->title).c_str());
  }
}

void ShellWindow::apply(ShellCommand command) {
  switch (command) {
    case ShellCommand::Fullscreen:
      set_fullscreen(!is_fullscreen());
      break;
    case ShellCommand::EnterFullscreen:
      if (!is_fullscreen()) set_fullscreen(true);
      break;
    case ShellCommand::ExitFullscreen:
      if (is_fullscreen()) set_fullscreen(false);
      break;
    case ShellCommand::Reload:
      webkit_web_view_reload(view_);
      break;
    case ShellCommand::Devtools:
      // The view starts without developer tools (no context-menu entry); asking
      // for them is what turns them on.
      webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
      webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
      break;
    case ShellCommand::Back:
      evaluate(view_, "history.back()");
      break;
    case ShellCommand::Forward:
      evaluate(view_, "history.forward()");
      break;
  }
}

bool ShellWindow::is_fullscreen() const {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_));
  return window != nullptr && (gdk_window_get_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

void ShellWindow::set_fullscreen(bool on) {
  // The window manager puts a fullscreen window on the monitor that holds it,
  // and restores the earlier placement on leaving.
  if (on) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
}

void ShellWindow::on_page_message(std::string_view message) {
  if (const auto command = parse_page_message(message)) obey(*command);
}

void ShellWindow::obey(ShellCommand command) {
  if (closing_) return;
  // Only the app's own pages may drive the window: a data: or about: page, which
  // the navigation filter lets through, gets no say.
  const char* shown = webkit_web_view_get_uri(view_);
  if (shown == nullptr || !filter_.is_app_address(shown)) return;
  post(command);
}

void ShellWindow::on_title_changed() {
  const char* title = webkit_web_view_get_title(view_);
  post(TitleChange{title != nullptr ? title : ""});
}

bool ShellWindow::on_policy_decision(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  const bool navigation = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
  if (!navigation && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return false;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri != nullptr ? uri : "";
  if (!navigation) {
    // Links that target a new window: never a second web view.
    webkit_policy_decision_ignore(decision);
    on_new_window_request(url);
    return true;
  }
  const NavigationDecision verdict = filter_.on_navigation(url);
  if (verdict == NavigationDecision::allow) {
    use_navigation(decision, url);
    return true;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationDecision::cancel_and_open_externally && !closing_) opener_.open(url);
  return true;
}

void ShellWindow::use_navigation(WebKitPolicyDecision* decision, std::string_view url) {
  if (!launch_cookie_ || !filter_.is_app_address(url)) {
    webkit_policy_decision_use(decision);
    return;
  }
  // Every load of an app page, the first, a reload after a crash, F5, back and
  // forward, goes through here: giving the cookie each time is what keeps the
  // secret across a network process that WebKit started again without it.
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
      webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view_)));
  g_object_ref(decision);
  launch_cookie_->give(cookies, [decision] {
    webkit_policy_decision_use(decision);
    g_object_unref(decision);
  });
}

void ShellWindow::on_new_window_request(std::string_view url) {
  if (filter_.on_new_window(url) == NavigationDecision::cancel_and_open_externally && !closing_) {
    opener_.open(url);
  }
}

void ShellWindow::on_page_process_ended(WebKitWebProcessTerminationReason reason) {
  platform::log::warn(kLogTarget, fmt::format("the page's process {}", termination_text(reason)));
  if (closing_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // A dead page cannot take the keyboard shortcuts either, so without a reload
  // the window would stay blank for good.
  reload_failed_page(false);
}

void ShellWindow::on_responsiveness_changed() {
  const bool responsive = webkit_web_view_get_is_web_process_responsive(view_) != FALSE;
  if (responsive || closing_) {
    if (unresponsive_timer_ != 0) g_source_remove(unresponsive_timer_);
    unresponsive_timer_ = 0;
    return;
  }
  if (unresponsive_timer_ == 0) unresponsive_timer_ = g_timeout_add(kUnresponsiveGraceMs, on_unresponsive_timeout, this);
}

void ShellWindow::recover_unresponsive_page() {
  unresponsive_timer_ = 0;
  if (closing_ || webkit_web_view_get_is_web_process_responsive(view_) != FALSE) return;
  platform::log::warn(kLogTarget, "the page's process stopped responding");
  // A page stuck for good ignores the mouse and the keyboard shortcuts, so the
  // window would show it for good; ending its process is the only way out.
  reload_failed_page(true);
}

void ShellWindow::reload_failed_page(bool stuck) {
  if (reload_timer_ != 0) {
    // A reload is already due; it ends the process if either failure needs that.
    reload_ends_process_ = reload_ends_process_ || stuck;
    return;
  }
  reload_ends_process_ = stuck;
  const auto wait = reloads_.wait_at(ReloadBudget::Clock::now());
  if (wait == ReloadBudget::Clock::duration::zero()) {
    reload_failed_page_now();
    return;
  }
  platform::log::warn(kLogTarget, fmt::format("the page failed three times within a minute; it is loaded again in {} s",
                                              std::chrono::ceil<std::chrono::seconds>(wait).count()));
  reload_timer_ = g_timeout_add(timer_ms(wait), on_reload_timeout, this);
}

void ShellWindow::reload_failed_page_now() {
  reload_timer_ = 0;
  if (closing_) return;
  if (reload_ends_process_) {
    // A page that answers again by now has recovered on its own.
    if (webkit_web_view_get_is_web_process_responsive(view_) != FALSE) return;
    webkit_web_view_terminate_web_process(view_);
  }
  reloads_.record(ReloadBudget::Clock::now());
  webkit_web_view_reload(view_);
}

void ShellWindow::begin_close() {
  if (closing_) return;
  closing_ = true;
  gtk_widget_hide(GTK_WIDGET(window_));
  platform::log::flush();
  // Leaving the page runs its unload handlers, which store the watch progress.
  webkit_web_view_load_uri(view_, "about:blank");
  g_timeout_add(kUnloadLimitMs, end_process_now, nullptr);
}

void ShellWindow::on_load_finished() {
  if (closing_) {
    g_timeout_add(kStorageSettleMs, end_process_now, nullptr);
    return;
  }
  if (!launch_cookie_) return;
  WebKitWebResource* page = webkit_web_view_get_main_resource(view_);
  if (page == nullptr || !is_secret_refusal(webkit_web_resource_get_response(page))) return;
  // Nothing the shell did lets this happen; should WebKit still have lost the
  // cookie between giving and loading, the reload gives it again, within the
  // same bound as every other reload after a failure.
  platform::log::warn(kLogTarget, "the page was refused the launch secret; it is loaded again");
  reload_failed_page(false);
}

}  // namespace nalvo_desktop::shell
