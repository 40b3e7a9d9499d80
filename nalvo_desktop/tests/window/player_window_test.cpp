// The player page in the program's own window: WebKitGTK plays the stream
// through GStreamer, not the browser tests' chromium, so this is where a
// missing decoder or a media pipeline the web view cannot build shows. The
// stream is the real engine's (nalvo_testbed behind the pages' own origin):
// the window view test registration starts that site (NALVO_PLAYER_SITE) and
// names the artifact folder; skipped elsewhere.
#include "event_loop.hpp"
#include "page_window.hpp"

#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace nalvo_desktop::shell {
namespace {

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
    const auto site = testing::window_test_site("NALVO_PLAYER_SITE");
    if (!site) {
      GTEST_SKIP() << "needs a display and the fake stream site; run through the nalvo_desktop_window_view test";
    }
    window_.emplace(*site + std::string(kPlayerPath), "nalvo-player-window");
  }

  std::string script_text(std::string_view script) { return window_->script_text(script); }

  // What the web view shows: its distinct sampled colours, written as PNG to
  // `path` when one is given.
  std::optional<std::size_t> snapshot_colours(const std::filesystem::path& path) {
    std::size_t colours = 0;
    const bool read = window_->read_snapshot([&](cairo_surface_t* surface) {
      colours = sampled_colours(surface);
      if (!path.empty()) cairo_surface_write_to_png(surface, path.c_str());
    });
    if (!read) return std::nullopt;
    return colours;
  }

  std::optional<testing::PageWindow> window_;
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

  const auto colours = snapshot_colours(testing::artifact_path("player-window.png").value_or(""));
  ASSERT_TRUE(colours.has_value()) << "no snapshot of the window";
  EXPECT_GT(*colours, 8u) << "the window shows no video frame";
}

}  // namespace
}  // namespace nalvo_desktop::shell
