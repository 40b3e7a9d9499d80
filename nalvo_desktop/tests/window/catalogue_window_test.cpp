// The catalogue page in the program's own window (WebKitGTK, not the browser
// tests' chromium): posters from a fake catalogue are drawn on its canvas, and
// a snapshot of the window is kept. Run by the window view test registration,
// which starts the fake site (NALVO_CATALOGUE_SITE) and names the artifact
// folder (NALVO_TEST_ARTIFACTS); skipped elsewhere.
#include "nalvo_desktop/src/shell/shell_window.hpp"
#include "nalvo_desktop/src/shell/web_view.hpp"
#include "event_loop.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace nalvo_desktop::shell {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

using testing::drain_events;
using testing::run_until;

// Whether the catalogue canvas shows the fake posters' red, as page script.
constexpr std::string_view kPostersDrawn = R"js((() => {
  const canvas = document.querySelector('.catalog-canvas');
  if (!canvas || canvas.width === 0 || canvas.height === 0) return 'no canvas';
  const probe = document.createElement('canvas');
  probe.width = canvas.width;
  probe.height = canvas.height;
  const ctx = probe.getContext('2d');
  ctx.drawImage(canvas, 0, 0);
  const { data } = ctx.getImageData(0, 0, probe.width, probe.height);
  let red = 0;
  for (let i = 0; i < data.length; i += 4) if (data[i] > 120 && data[i + 1] < 60 && data[i + 2] < 60) red += 1;
  return red > 1000 ? 'drawn' : 'not yet';
})())js";

class CatalogueWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = environment("NALVO_CATALOGUE_SITE");
    if (environment("NALVO_WINDOW_TESTS") != "1" || site_.empty() || gtk_init_check(nullptr, nullptr) == FALSE) {
      GTEST_SKIP() << "needs a display and the fake catalogue site; run through the nalvo_desktop_window_view test";
    }
    profile_ = std::filesystem::temp_directory_path() / ("nalvo-catalogue-window-" + std::to_string(::getpid()));
    ExternalOpener opener([](std::string_view) -> platform::Result<void> { return {}; });
    shell_ = std::make_unique<ShellWindow>(site_, make_web_view(profile_), nullptr, std::move(opener));
    shell_->open();
  }

  void TearDown() override {
    if (shell_) {
      drain_events();
      shell_.reset();
      drain_events();
    }
    std::error_code ignored;
    if (!profile_.empty()) std::filesystem::remove_all(profile_, ignored);
  }

  std::string script_text(std::string_view script) { return testing::script_text(shell_->view(), script); }

  // Writes what the web view shows to `path` as PNG.
  bool save_snapshot(const std::filesystem::path& path) {
    struct Outcome {
      bool finished = false;
      bool saved = false;
      std::string path;
    } outcome{.path = path.string()};
    webkit_web_view_get_snapshot(
        shell_->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GError* error = nullptr;
          if (cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
            out->saved = cairo_surface_write_to_png(surface, out->path.c_str()) == CAIRO_STATUS_SUCCESS;
            cairo_surface_destroy(surface);
          }
          g_clear_error(&error);
          out->finished = true;
        },
        &outcome);
    return run_until([&] { return outcome.finished; }) && outcome.saved;
  }

  std::string site_;
  std::filesystem::path profile_;
  std::unique_ptr<ShellWindow> shell_;
};

TEST_F(CatalogueWindowTest, ShowsTheCataloguePostersFromTheFakeCatalogue) {
  std::string state;
  const bool drawn = run_until(
      [&] {
        state = script_text(kPostersDrawn);
        return state == "drawn";
      },
      std::chrono::seconds(90));
  EXPECT_TRUE(drawn) << "last state: " << state;
  EXPECT_EQ(script_text("document.querySelector('#catalog-search')?.placeholder ?? 'none'"),
            "search movies, shows, and anime... \u25DD(\u1D54\u15DC\u1D54)\u25DC");

  const std::string artifacts = environment("NALVO_TEST_ARTIFACTS");
  if (!artifacts.empty()) {
    std::filesystem::create_directories(artifacts);
    EXPECT_TRUE(save_snapshot(std::filesystem::path(artifacts) / "catalogue-window.png"));
  }
}

}  // namespace
}  // namespace nalvo_desktop::shell
