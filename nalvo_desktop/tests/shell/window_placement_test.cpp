/*
 * Compares centred_origin with a table of monitors, window sizes and expected top-left corners,
 * and checks that the initial client size is not below the minimum.
 */
#include "nalvo_desktop/src/shell/window_placement.hpp"

#include <gtest/gtest.h>

namespace nalvo_desktop::shell {
namespace {

struct PlacementCase {
  MonitorArea monitor;
  WindowSize window;
  Point origin;
};

TEST(WindowPlacement, CentredOriginOnTheMonitor) {
  // The first row gives (1920 - 1440) / 2 = 240 and (1080 - 900) / 2 = 90; on the second monitor
  // its own origin is added, 1920 + 560. Each axis is limited separately: a 1440 wide window on a
  // 1280 wide monitor keeps x at 0, while y is still centred at (1024 - 900) / 2 = 62.
  const PlacementCase cases[] = {
      {{{0, 0}, {1920, 1080}}, {1440, 900}, {240, 90}},
      {{{1920, 0}, {2560, 1440}}, {1440, 900}, {1920 + 560, 270}},   // second monitor
      {{{-1280, -200}, {1280, 1024}}, {1000, 600}, {-1280 + 140, -200 + 212}},
      {{{0, 0}, {1441, 901}}, {1440, 900}, {0, 0}},                  // remainders dropped
      {{{0, 0}, {1443, 903}}, {1440, 900}, {1, 1}},
      {{{0, 0}, {1280, 1024}}, {1440, 900}, {0, 62}},                // too wide: left edge
      {{{100, 50}, {800, 600}}, {1440, 900}, {100, 50}},             // too large: top-left
      {{{0, 0}, {0, 0}}, {1440, 900}, {0, 0}},                       // no monitor information
      {{{0, 0}, {1920, 1080}}, {0, 0}, {960, 540}},
      {{{0, 0}, {1920, 1080}}, {-5, -5}, {960, 540}},                // nonsense size counts as 0
      {{{0, 0}, {INT32_MAX, INT32_MAX}}, {1, 1}, {1073741823, 1073741823}},
  };
  for (const auto& c : cases) {
    const Point origin = centred_origin(c.monitor, c.window);
    EXPECT_EQ(origin.x, c.origin.x) << c.monitor.size.width << "x" << c.monitor.size.height;
    EXPECT_EQ(origin.y, c.origin.y) << c.monitor.size.width << "x" << c.monitor.size.height;
  }
}

TEST(WindowPlacement, StartsLargerThanItsMinimum) {
  // Equal sizes pass as well.
  EXPECT_GE(kInitialClientSize.width, kMinimumClientSize.width);
  EXPECT_GE(kInitialClientSize.height, kMinimumClientSize.height);
}

}  // namespace
}  // namespace nalvo_desktop::shell
