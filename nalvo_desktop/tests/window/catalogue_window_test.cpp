// The catalogue page in the program's own window (WebKitGTK, not the browser
// tests' chromium): posters from a fake catalogue are drawn on its canvas, and
// a snapshot of the window is kept. Run by the window view test registration,
// which starts the fake site (NALVO_CATALOGUE_SITE) and names the artifact
// folder (NALVO_TEST_ARTIFACTS); skipped elsewhere.
#include "event_loop.hpp"
#include "page_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nalvo_desktop::shell {
namespace {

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
    const auto site = testing::window_test_site("NALVO_CATALOGUE_SITE");
    if (!site) {
      GTEST_SKIP() << "needs a display and the fake catalogue site; run through the nalvo_desktop_window_view test";
    }
    window_.emplace(*site, "nalvo-catalogue-window");
  }

  std::string script_text(std::string_view script) { return window_->script_text(script); }

  // Writes what the web view shows to `path` as PNG.
  bool save_snapshot(const std::filesystem::path& path) {
    bool saved = false;
    const bool read = window_->read_snapshot([&](cairo_surface_t* surface) {
      saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    });
    return read && saved;
  }

  std::optional<testing::PageWindow> window_;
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

  if (const auto path = testing::artifact_path("catalogue-window.png")) {
    EXPECT_TRUE(save_snapshot(*path));
  }
}

}  // namespace
}  // namespace nalvo_desktop::shell
