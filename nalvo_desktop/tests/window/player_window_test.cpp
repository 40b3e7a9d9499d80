// The player page in the program's own window: WebKitGTK plays the stream
// through GStreamer, not the browser tests' chromium, so this is where a
// missing decoder or a media pipeline the web view cannot build shows. The
// window view test registration starts the fake stream site
// (NALVO_PLAYER_SITE) and names the artifact folder; skipped elsewhere.
#include "nalvo_desktop/src/shell/shell_window.hpp"
#include "nalvo_desktop/src/shell/web_view.hpp"
#include "event_loop.hpp"

#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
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

constexpr std::string_view kPlayerPath = "player.html?title=Testbed&anilist_id=21&episode=1&episode_count=2&language=sub";

// The video's position, or why there is none yet.
constexpr std::string_view kPlaybackState = R"js((() => {
  const video = document.querySelector('video');
  if (!video) return 'no video';
  if (video.error) return 'error ' + video.error.code;
  return video.currentTime > 2 ? 'playing' : 'at ' + video.currentTime.toFixed(2);
})())js";

// The number of distinct colours in a grid of samples over the surface: a
// blank or single-colour window has one or two, a video frame has many.
std::size_t sampled_colours(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::set<std::uint32_t> colours;
  if (data == nullptr) return 0;
  for (int y = height / 8; y < height; y += height / 8) {
    for (int x = width / 16; x < width; x += width / 16) {
      const auto* pixel = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride) + x;
      colours.insert(*pixel & 0x00F0F0F0u);  // coarse, so compression noise does not count
    }
  }
  return colours.size();
}

class PlayerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = environment("NALVO_PLAYER_SITE");
    if (environment("NALVO_WINDOW_TESTS") != "1" || site_.empty() || gtk_init_check(nullptr, nullptr) == FALSE) {
      GTEST_SKIP() << "needs a display and the fake stream site; run through the nalvo_desktop_window_view test";
    }
    profile_ = std::filesystem::temp_directory_path() / ("nalvo-player-window-" + std::to_string(::getpid()));
    ExternalOpener opener([](std::string_view) -> platform::Result<void> { return {}; });
    shell_ = std::make_unique<ShellWindow>(site_ + std::string(kPlayerPath), make_web_view(profile_), nullptr,
                                           std::move(opener));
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

  // What the web view shows: its distinct sampled colours, written as PNG to
  // `path` when one is given.
  std::optional<std::size_t> snapshot_colours(const std::filesystem::path& path) {
    struct Outcome {
      bool finished = false;
      std::optional<std::size_t> colours;
      std::string path;
    } outcome{.path = path.string()};
    webkit_web_view_get_snapshot(
        shell_->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GError* error = nullptr;
          if (cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
            out->colours = sampled_colours(surface);
            if (!out->path.empty()) cairo_surface_write_to_png(surface, out->path.c_str());
            cairo_surface_destroy(surface);
          }
          g_clear_error(&error);
          out->finished = true;
        },
        &outcome);
    if (!run_until([&] { return outcome.finished; })) return std::nullopt;
    return outcome.colours;
  }

  std::string site_;
  std::filesystem::path profile_;
  std::unique_ptr<ShellWindow> shell_;
};

TEST_F(PlayerWindowTest, PlaysTheStreamAndShowsAVideoFrame) {
  std::string state;
  const bool playing = run_until(
      [&] {
        state = script_text(kPlaybackState);
        return state == "playing";
      },
      std::chrono::seconds(90));
  ASSERT_TRUE(playing) << "last state: " << state;
  // WebKit reports the duration at other moments than chromium does; the
  // display must show it all the same.
  const std::string display = script_text("document.querySelector('.time-display')?.textContent ?? 'none'");
  EXPECT_TRUE(display.ends_with(" / 0:06")) << display;

  std::filesystem::path snapshot;
  if (const std::string artifacts = environment("NALVO_TEST_ARTIFACTS"); !artifacts.empty()) {
    std::filesystem::create_directories(artifacts);
    snapshot = std::filesystem::path(artifacts) / "player-window.png";
  }
  const auto colours = snapshot_colours(snapshot);
  ASSERT_TRUE(colours.has_value()) << "no snapshot of the window";
  EXPECT_GT(*colours, 8u) << "the window shows no video frame";
}

}  // namespace
}  // namespace nalvo_desktop::shell
