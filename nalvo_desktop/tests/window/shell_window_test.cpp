// The window and its web view against a small local site, on a display. These
// tests need an X display and are run by the window test registration under a
// virtual display (NALVO_WINDOW_TESTS=1); elsewhere they are skipped.
#include "nalvo_desktop/src/shell/init_script.hpp"
#include "nalvo_desktop/src/shell/shell.hpp"
#include "nalvo_desktop/src/shell/shell_window.hpp"
#include "nalvo_desktop/src/shell/web_view.hpp"
#include "nalvo_desktop/src/shell/window_placement.hpp"
#include "event_loop.hpp"
#include "loopback_site.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Last: the X11 headers define macros (None, Status) that clash with names above.
#include <gdk/gdkx.h>

namespace nalvo_desktop::shell {
namespace {

using namespace std::chrono_literals;

bool window_tests_enabled() {
  const char* flag = std::getenv("NALVO_WINDOW_TESTS");
  return flag != nullptr && std::string_view(flag) == "1";
}

using testing::drain_events;
using testing::run_until;

std::string window_title(const ShellWindow& shell) {
  const char* title = gtk_window_get_title(shell.window());
  return title != nullptr ? title : "";
}

std::string shown_address(const ShellWindow& shell) {
  const char* uri = webkit_web_view_get_uri(shell.view());
  return uri != nullptr ? uri : "";
}

std::string page(std::string_view title, std::string_view body = "") {
  return "<!doctype html><html><head><title>" + std::string(title) + "</title></head><body>" +
         std::string(body) + "</body></html>";
}

class ShellWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!window_tests_enabled() || gtk_init_check(nullptr, nullptr) == FALSE) {
      GTEST_SKIP() << "needs a display; run through the nalvo_desktop_window_view test";
    }
    profile_ = std::filesystem::temp_directory_path() /
               ("nalvo-window-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    site_ = std::make_unique<testing::LoopbackSite>(std::map<std::string, std::string>{
        {"/", page("  Catalogue\u00A0")},
        {"/next.html", page("Next")},
        {"/third.html", page("Third")},
    });
    ExternalOpener opener([this](std::string_view url) -> platform::Result<void> {
      launched_.emplace_back(url);
      return {};
    });
    shell_ = std::make_unique<ShellWindow>(site_->root(), make_web_view(profile_), nullptr, std::move(opener));
    g_signal_connect(shell_->view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event,
                                                                     gpointer data) {
                       if (event == WEBKIT_LOAD_STARTED) ++*static_cast<int*>(data);
                     }),
                     &loads_started_);
    shell_->open();
    ASSERT_TRUE(run_until([&] { return window_title(*shell_) == "Catalogue"; })) << window_title(*shell_);
  }

  void TearDown() override {
    if (shell_) {
      g_signal_handlers_disconnect_by_data(shell_->view(), &loads_started_);
      drain_events();
      shell_.reset();
      drain_events();
    }
    site_.reset();
    std::error_code ignored;
    if (!profile_.empty()) std::filesystem::remove_all(profile_, ignored);
  }

  // Runs a script that ends in a text value and returns that text.
  std::string script_text(const std::string& script) {
    std::string text = testing::script_text(shell_->view(), script);
    EXPECT_NE(text, "script error: no answer") << script;
    return text;
  }

  // Runs a script in the page and waits until the page has run it; whatever the
  // script posted to the host arrived before that and has been handled.
  void run_script(const std::string& script) { script_text(script); }

  void open_and_wait(const std::string& path, const std::string& title) {
    run_script("location.href = " + quoted(site_->root() + path));
    ASSERT_TRUE(run_until([&] { return window_title(*shell_) == title; })) << path;
  }

  static std::string quoted(const std::string& text) { return "'" + text + "'"; }

  // WebKitGTK can crash in a timer of its own when a web view that has been
  // fullscreen is destroyed (the program itself never destroys its view). Such a
  // view is hidden and kept until the test process ends.
  void keep_view_until_exit() {
    static std::vector<std::unique_ptr<ShellWindow>> kept;
    g_signal_handlers_disconnect_by_data(shell_->view(), &loads_started_);
    gtk_widget_hide(GTK_WIDGET(shell_->window()));
    drain_events();
    kept.push_back(std::move(shell_));
  }

  std::filesystem::path profile_;
  std::unique_ptr<testing::LoopbackSite> site_;
  std::unique_ptr<ShellWindow> shell_;
  std::vector<std::string> launched_;
  int loads_started_ = 0;
};

TEST_F(ShellWindowTest, WindowTitleFollowsThePageTitleTrimmed) {
  const std::pair<std::string, std::string> cases[] = {
      {"'   '", "Nalvo"},
      {"''", "Nalvo"},
      {"'\\u3000Player \\u2014 Episode 2\\u00A0'", "Player \u2014 Episode 2"},
      {"'  Catalogue  '", "Catalogue"},
  };
  for (const auto& [script_title, expected] : cases) {
    run_script("document.title = " + script_title);
    EXPECT_TRUE(run_until([&] { return window_title(*shell_) == expected; }))
        << script_title << " gave " << window_title(*shell_);
  }
}

TEST_F(ShellWindowTest, OnlyOutsideWebAddressesLeaveForTheBrowser) {
  const std::string home = shown_address(*shell_);
  const std::string other_form = "http://localhost:" + home.substr(std::string("http://127.0.0.1:").size());
  // Refused silently: nothing opens, the page stays.
  run_script("location.href = 'file:///etc/passwd'");
  run_script("location.href = 'mailto:someone@example.org'");
  run_script("location.href = 'nalvo-unknown:thing'");
  // Outside web addresses, the same server under another name included.
  run_script("location.href = 'https://example.org/a?b=1'");
  ASSERT_TRUE(run_until([&] { return launched_.size() == 1; }));
  run_script("location.href = " + quoted(other_form));
  ASSERT_TRUE(run_until([&] { return launched_.size() == 2; }));
  EXPECT_EQ(launched_, (std::vector<std::string>{"https://example.org/a?b=1", other_form}));
  EXPECT_EQ(shown_address(*shell_), home);
  EXPECT_EQ(window_title(*shell_), "Catalogue");

  // The app's own pages load in place.
  open_and_wait("next.html", "Next");
  EXPECT_EQ(launched_.size(), 2u);
}

TEST_F(ShellWindowTest, NewWindowsAreNeverMadeOutsideAddressesGoToTheBrowser) {
  run_script("window.open(" + quoted(site_->root() + "next.html") + ")");
  run_script("window.open('file:///etc/passwd')");
  run_script("window.open('about:blank')");
  run_script("window.open('https://example.org/popup')");
  ASSERT_TRUE(run_until([&] { return !launched_.empty(); }));
  EXPECT_EQ(launched_, std::vector<std::string>{"https://example.org/popup"});
  // The page stayed where it was and no second window appeared.
  EXPECT_EQ(window_title(*shell_), "Catalogue");
  GList* toplevels = gtk_window_list_toplevels();
  int visible = 0;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(item->data))) ++visible;
  }
  g_list_free(toplevels);
  EXPECT_EQ(visible, 1);
}

TEST_F(ShellWindowTest, PageMessagesActOnlyOnTheAppsOwnPages) {
  // On the app's page a padded "reload" reloads: the server sees "/" again.
  ASSERT_EQ(site_->requests_for("/"), 1);
  run_script("window.ipc.postMessage('\\u00A0reload\\n')");
  ASSERT_TRUE(run_until([&] { return site_->requests_for("/") == 2; }));
  // Words in another case are ignored.
  run_script("window.ipc.postMessage('Reload')");

  // A data: page may be shown, but it cannot drive the window.
  ASSERT_TRUE(run_until([&] { return webkit_web_view_is_loading(shell_->view()) == FALSE; }));
  loads_started_ = 0;
  webkit_web_view_load_uri(shell_->view(), "data:text/html,<title>data page</title>");
  ASSERT_TRUE(run_until([&] { return window_title(*shell_) == "data page"; }));
  run_script("window.ipc.postMessage('reload')");
  run_script("window.ipc.postMessage('back')");

  // Back on the app's page, one reload: exactly three loads started since the
  // data page (itself, the app page, the reload), none from the data page's messages.
  webkit_web_view_load_uri(shell_->view(), site_->root().c_str());
  ASSERT_TRUE(run_until([&] { return window_title(*shell_) == "Catalogue"; }));
  ASSERT_TRUE(run_until([&] { return webkit_web_view_is_loading(shell_->view()) == FALSE; }));
  run_script("window.ipc.postMessage('reload')");
  ASSERT_TRUE(run_until([&] { return site_->requests_for("/") == 4; }));
  ASSERT_TRUE(run_until([&] { return webkit_web_view_is_loading(shell_->view()) == FALSE; }));
  EXPECT_EQ(loads_started_, 3);
  EXPECT_TRUE(run_until([&] { return window_title(*shell_) == "Catalogue"; })) << window_title(*shell_);
}

struct KeyCase {
  const char* init;  // KeyboardEvent initialiser
  bool handled;      // stopped at the window, the page never sees it
};

// The shortcut table of the page script. It runs on a data: page, where the
// script is present but the host ignores messages, so reload and fullscreen
// keys change nothing while the table runs.
TEST_F(ShellWindowTest, ShortcutKeysStopAtTheWindowOtherKeysReachThePage) {
  const KeyCase cases[] = {
      {"{key: 'F11'}", true},
      {"{key: 'F11', shiftKey: true, ctrlKey: true}", true},
      {"{key: 'F5'}", true},
      {"{key: 'F5', altKey: true}", true},
      {"{key: 'r', ctrlKey: true}", true},
      {"{key: 'r', metaKey: true}", true},
      {"{key: 'R', ctrlKey: true}", true},  // Caps Lock on
      {"{key: 'r', ctrlKey: true, shiftKey: true}", false},
      {"{key: 'R', ctrlKey: true, shiftKey: true}", false},
      {"{key: 'r', ctrlKey: true, altKey: true}", false},
      {"{key: 'r'}", false},
      {"{key: 'F12'}", true},
      {"{key: 'I', ctrlKey: true, shiftKey: true}", true},
      {"{key: 'i', ctrlKey: true, shiftKey: true, altKey: true}", true},
      {"{key: 'i', metaKey: true, shiftKey: true}", true},
      {"{key: 'i', ctrlKey: true}", false},
      {"{key: 'ArrowLeft', altKey: true}", true},
      {"{key: 'ArrowRight', altKey: true}", true},
      {"{key: 'ArrowLeft'}", false},
      {"{key: 'ArrowLeft', ctrlKey: true}", false},
      {"{key: 'Escape'}", false},
      {"{key: 'f'}", false},
      {"{}", false},
  };
  webkit_web_view_load_uri(shell_->view(), "data:text/html,<title>keys</title><body><p id=t>x</p></body>");
  ASSERT_TRUE(run_until([&] { return window_title(*shell_) == "keys"; }));
  for (const auto& c : cases) {
    // Dispatched at an element: a handled key is cancelled and never reaches the
    // document's own listener.
    const std::string result = script_text(
        std::string("(() => { let seen = false; const spy = () => { seen = true; };"
                    " document.addEventListener('keydown', spy);"
                    " const e = new KeyboardEvent('keydown', Object.assign({bubbles: true, cancelable: true}, ") +
        c.init +
        "));"
        " document.getElementById('t').dispatchEvent(e);"
        " document.removeEventListener('keydown', spy);"
        " return (e.defaultPrevented ? 'stopped' : 'passed') + (seen ? ' seen' : ' unseen'); })()");
    EXPECT_EQ(result, c.handled ? "stopped unseen" : "passed seen") << c.init;
  }
}

TEST_F(ShellWindowTest, SideButtonEventsStopAtTheWindowAndFramesGetNoShortcuts) {
  webkit_web_view_load_uri(shell_->view(),
                           "data:text/html,<title>frames</title><body><p id=t>x</p>"
                           "<iframe id=f srcdoc='<p>inner</p>'></iframe></body>");
  ASSERT_TRUE(run_until([&] { return window_title(*shell_) == "frames"; }));
  const std::string script =
      "(() => { const out = [];"
      " for (const [type, button] of [['mousedown', 3], ['mousedown', 4], ['mouseup', 3], ['mouseup', 4],"
      "                               ['mousedown', 0], ['mouseup', 0], ['mousedown', 1]]) {"
      "   let seen = false; const spy = () => { seen = true; };"
      "   document.addEventListener(type, spy);"
      "   const e = new MouseEvent(type, {button, bubbles: true, cancelable: true});"
      "   document.getElementById('t').dispatchEvent(e);"
      "   document.removeEventListener(type, spy);"
      "   out.push(type + button + (e.defaultPrevented ? ':stopped' : ':passed') + (seen ? ':seen' : ':unseen'));"
      " }"
      " out.push('top ' + (window.__nalvoShell === true));"
      " out.push('frame ' + (document.getElementById('f').contentWindow.__nalvoShell === undefined));"
      " return out.join(' '); })()";
  // The frame's document may still be loading: wait until it exists.
  ASSERT_TRUE(run_until([&] {
    return script_text("document.getElementById('f').contentDocument.readyState") == "complete";
  }));
  EXPECT_EQ(script_text(script),
            "mousedown3:stopped:unseen mousedown4:stopped:unseen mouseup3:stopped:unseen "
            "mouseup4:stopped:unseen mousedown0:passed:seen mouseup0:passed:seen mousedown1:passed:seen "
            "top true frame true");
}

TEST_F(ShellWindowTest, ThePageScriptInstallsOnceAndTheChannelCannotBeReplaced) {
  webkit_web_view_load_uri(shell_->view(), "data:text/html,<title>once</title><body>x</body>");
  ASSERT_TRUE(run_until([&] { return window_title(*shell_) == "once"; }));
  // Each listener that swallows a key cancels it once.
  const std::string count_cancels =
      "(() => { let n = 0; const original = Event.prototype.preventDefault;"
      " Event.prototype.preventDefault = function () { n++; return original.call(this); };"
      " document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'F12', bubbles: true, cancelable: true}));"
      " Event.prototype.preventDefault = original; return String(n); })()";
  EXPECT_EQ(script_text(count_cancels), "1");
  run_script(std::string(kShellInitScript));
  run_script(std::string(kShellInitScript));
  EXPECT_EQ(script_text(count_cancels), "1");

  EXPECT_EQ(script_text("(() => { try { window.ipc = null; } catch (e) {}"
                        " try { window.ipc.postMessage = null; } catch (e) {}"
                        " return typeof window.ipc.postMessage + ' ' + Object.isFrozen(window.ipc); })()"),
            "function true");
}

// Sends a press and release of mouse button `button` to the web view.
void click_side_button(WebKitWebView* view, guint button) {
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
    event->button.button = button;
    event->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(view), event);
    gdk_event_free(event);
  }
}

TEST_F(ShellWindowTest, SideMouseButtonsGoBackAndForwardOneStep) {
  open_and_wait("next.html", "Next");
  open_and_wait("third.html", "Third");
  click_side_button(shell_->view(), 8);
  ASSERT_TRUE(run_until([&] { return window_title(*shell_) == "Next"; }));
  // One step only: going forward again reaches the third page, not the second.
  click_side_button(shell_->view(), 9);
  ASSERT_TRUE(run_until([&] { return window_title(*shell_) == "Third"; }));
  // The keyboard's Alt+Left path goes through the page script the same way.
  run_script("window.ipc.postMessage('back')");
  ASSERT_TRUE(run_until([&] { return window_title(*shell_) == "Next"; }));
}

TEST_F(ShellWindowTest, DevtoolsMessageOpensTheInspector) {
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(shell_->view());
  WebKitSettings* settings = webkit_web_view_get_settings(shell_->view());
  // Off until asked for: no inspector entry in the page's context menu.
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settings));
  run_script("window.ipc.postMessage('devtools')");
  ASSERT_TRUE(run_until([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; }));
  EXPECT_TRUE(webkit_settings_get_enable_developer_extras(settings));
  webkit_web_inspector_close(inspector);
}

GdkWindowState window_state(const ShellWindow& shell) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(shell.window()));
  return window != nullptr ? gdk_window_get_state(window) : GdkWindowState{};
}

bool is_fullscreen(const ShellWindow& shell) { return (window_state(shell) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }

// Fullscreen needs a window manager; the window test script starts one.
bool window_manager_handles_fullscreen() {
  GdkScreen* screen = gdk_screen_get_default();
  return GDK_IS_X11_SCREEN(screen) &&
         gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
}

TEST_F(ShellWindowTest, TheWindowFollowsThePagesFullscreenAndTheToggle) {
  if (!window_manager_handles_fullscreen()) GTEST_SKIP() << "needs a window manager";
  // An element of the app's page goes fullscreen: the window follows, and leaves with it.
  run_script("document.body.requestFullscreen(); 0");
  ASSERT_TRUE(run_until([&] { return is_fullscreen(*shell_); }));
  EXPECT_EQ(script_text("String(document.fullscreenElement === document.body)"), "true");
  run_script("document.exitFullscreen(); 0");
  ASSERT_TRUE(run_until([&] { return !is_fullscreen(*shell_); }));
  EXPECT_EQ(script_text("String(!!document.fullscreenElement)"), "false");

  // The toggle, as F11 sends it.
  run_script("window.ipc.postMessage('fullscreen')");
  ASSERT_TRUE(run_until([&] { return is_fullscreen(*shell_); }));
  run_script("window.ipc.postMessage('fullscreen')");
  ASSERT_TRUE(run_until([&] { return !is_fullscreen(*shell_); }));
  keep_view_until_exit();
}

TEST_F(ShellWindowTest, TheWebViewDoesNotChangeTheWindowOnItsOwn) {
  if (!window_manager_handles_fullscreen()) GTEST_SKIP() << "needs a window manager";
  // On a page that is not the app's, the page's fullscreen messages are ignored;
  // the element still fills the web view, but the window stays as it was.
  webkit_web_view_load_uri(shell_->view(), "data:text/html,<title>data page</title><body>x</body>");
  ASSERT_TRUE(run_until([&] { return window_title(*shell_) == "data page"; }));
  run_script("document.body.requestFullscreen(); 0");
  ASSERT_TRUE(run_until([&] { return script_text("String(!!document.fullscreenElement)") == "true"; }));
  // The window manager handles requests in order: once a later maximise has been
  // carried out, a fullscreen request made before it would have been too.
  gtk_window_maximize(shell_->window());
  ASSERT_TRUE(run_until([&] { return (window_state(*shell_) & GDK_WINDOW_STATE_MAXIMIZED) != 0; }));
  EXPECT_FALSE(is_fullscreen(*shell_));
  // The web view must not be torn down while its fullscreen is changing.
  run_script("document.exitFullscreen(); 0");
  ASSERT_TRUE(run_until([&] { return script_text("String(!!document.fullscreenElement)") == "false"; }));
  keep_view_until_exit();
}

WindowSize view_size(const ShellWindow& shell) {
  GtkAllocation allocation{};
  gtk_widget_get_allocation(GTK_WIDGET(shell.view()), &allocation);
  return {allocation.width, allocation.height};
}

TEST_F(ShellWindowTest, OpensAt1440By900AndShrinksNoFurtherThan960By600) {
  // The web view fills the whole client area.
  ASSERT_TRUE(run_until([&] {
    const auto size = view_size(*shell_);
    return size.width == kInitialClientSize.width && size.height == kInitialClientSize.height;
  }));
  gtk_window_resize(shell_->window(), 400, 300);
  ASSERT_TRUE(run_until([&] {
    const auto size = view_size(*shell_);
    return size.width == kMinimumClientSize.width && size.height == kMinimumClientSize.height;
  })) << view_size(*shell_).width << "x" << view_size(*shell_).height;
}

// The newest page process started by this test process, or 0.
pid_t newest_page_process() {
  pid_t newest = 0;
  unsigned long long newest_start = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ... starttime is field 22.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (line.substr(open + 1, close - open - 1) != "WebKitWebProces") continue;  // comm is cut at 15
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() < 20 || std::stoi(fields[1]) != ::getpid()) continue;
    const unsigned long long start = std::stoull(fields[19]);
    if (newest == 0 || start >= newest_start) {
      newest = static_cast<pid_t>(std::stoi(entry.path().filename().string()));
      newest_start = start;
    }
  }
  return newest;
}

TEST_F(ShellWindowTest, ACrashedPageIsLoadedAgain) {
  ASSERT_EQ(site_->requests_for("/"), 1);
  const pid_t page_process = newest_page_process();
  ASSERT_NE(page_process, 0);
  ASSERT_EQ(::kill(page_process, SIGKILL), 0);
  ASSERT_TRUE(run_until([&] { return site_->requests_for("/") == 2; }));
  EXPECT_TRUE(run_until([&] { return window_title(*shell_) == "Catalogue"; })) << window_title(*shell_);
}

// A left click in the middle of the view, delivered to the view directly.
void click_in(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = gtk_widget_get_allocated_width(widget) / 2.0;
    event->button.y = gtk_widget_get_allocated_height(widget) / 2.0;
    event->button.button = 1;
    gdk_event_set_device(event, pointer);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }
}

TEST_F(ShellWindowTest, APageWhoseProcessStopsAnsweringIsEndedAndLoadedAgain) {
  ASSERT_EQ(site_->requests_for("/"), 1);
  const pid_t page_process = newest_page_process();
  ASSERT_NE(page_process, 0);
  // Stopped, the process stays alive but answers nothing: a page stuck for good.
  ASSERT_EQ(::kill(page_process, SIGSTOP), 0);
  // Input asks the page for an answer; the web view notices when none comes.
  bool recovered = false;
  for (int press = 0; press < 20 && !recovered; ++press) {
    click_in(shell_->view());
    recovered = run_until([&] { return site_->requests_for("/") == 2; }, 2s);
  }
  ::kill(page_process, SIGKILL);  // whatever happened, leave no stopped process behind
  ASSERT_TRUE(recovered);
  EXPECT_TRUE(run_until([&] { return window_title(*shell_) == "Catalogue"; })) << window_title(*shell_);
}

TEST(RunShell, IconBytesOrALaunchCookieThatDoNotParseAreAnErrorBeforeAnyWindow) {
  if (!window_tests_enabled() || gtk_init_check(nullptr, nullptr) == FALSE) GTEST_SKIP() << "needs a display";
  const std::byte garbage[] = {std::byte{1}, std::byte{2}, std::byte{3}};
  const std::string cookie = "nalvo_9=" + std::string(64, 'a') + "; Path=/; HttpOnly; SameSite=Strict";
  const auto folder = std::filesystem::temp_directory_path();
  const ShellError icon = run_shell("http://127.0.0.1:9/", cookie, folder, garbage);
  EXPECT_TRUE(icon.message.starts_with("window icon: ")) << icon.message;
  const ShellError no_cookie = run_shell("http://127.0.0.1:9/", "; Path=/", folder, {});
  EXPECT_TRUE(no_cookie.message.starts_with("the launch secret is no cookie")) << no_cookie.message;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(item->data)));
  }
  g_list_free(toplevels);
}

}  // namespace
}  // namespace nalvo_desktop::shell
