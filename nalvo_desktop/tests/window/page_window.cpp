/*
 * Opens a page in a real ShellWindow with a profile folder of its own and offers script evaluation
 * and snapshots as blocking calls that run the event loop meanwhile. The environment decides
 * whether such tests run and where their artifacts go.
 */
#include "page_window.hpp"

#include "nalvo_desktop/src/shell/web_view.hpp"
#include "event_loop.hpp"

#include <unistd.h>

#include <cstdlib>

namespace nalvo_desktop::shell::testing {

namespace {

// Unset and empty variables read the same, so callers need only one check.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::optional<std::string> window_test_site(const char* variable) {
  std::string site = environment(variable);
  // GTK is initialised last, so no display is tried unless the tests are switched on and a site is
  // named.
  if (environment("NALVO_WINDOW_TESTS") != "1" || site.empty() || gtk_init_check(nullptr, nullptr) == FALSE) {
    return std::nullopt;
  }
  return site;
}

std::optional<std::filesystem::path> artifact_path(std::string_view name) {
  const std::string folder = environment("NALVO_TEST_ARTIFACTS");
  if (folder.empty()) return std::nullopt;
  std::filesystem::create_directories(folder);
  return std::filesystem::path(folder) / name;
}

PageWindow::PageWindow(const std::string& url, std::string_view profile_name)
    : profile_(std::filesystem::temp_directory_path() /
               (std::string(profile_name) + "-" + std::to_string(::getpid()))) {
  // Reports success without launching anything, so an outside address starts no browser during a
  // test.
  ExternalOpener opener([](std::string_view) -> platform::Result<void> { return {}; });
  shell_ = std::make_unique<ShellWindow>(url, make_web_view(profile_), nullptr, std::move(opener));
  shell_->open();
}

// Pending events run while the window still exists, then those left by its teardown, and only then
// is the profile deleted. The error_code overload keeps a failed removal from throwing out of the
// destructor.
PageWindow::~PageWindow() {
  drain_events();
  shell_.reset();
  drain_events();
  std::error_code ignored;
  std::filesystem::remove_all(profile_, ignored);
}

std::string PageWindow::script_text(std::string_view script) {
  return testing::script_text(shell_->view(), script);
}

// The reader runs inside the event loop during this call, and the surface is released right after
// it returns, so a reader that keeps it must take its own reference.
bool PageWindow::read_snapshot(const std::function<void(cairo_surface_t*)>& read) {
  struct Outcome {
    bool finished = false;
    bool read = false;
    const std::function<void(cairo_surface_t*)>* reader;
  } outcome{.reader = &read};
  webkit_web_view_get_snapshot(
      shell_->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        if (cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
          (*out->reader)(surface);
          out->read = true;
          cairo_surface_destroy(surface);
        }
        g_clear_error(&error);
        out->finished = true;
      },
      &outcome);
  // A failed snapshot also finishes, so the second flag tells whether the reader ran.
  return run_until([&] { return outcome.finished; }) && outcome.read;
}

}  // namespace nalvo_desktop::shell::testing
