// Where and how large the window opens. Sizes are logical pixels; GTK scales
// them by the display's scale factor.
#pragma once

#include <cstdint>

namespace nalvo_desktop::shell {

struct WindowSize {
  int32_t width = 0;
  int32_t height = 0;
};

struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

struct MonitorArea {
  Point origin;
  WindowSize size;
};

inline constexpr WindowSize kInitialClientSize{1440, 900};
inline constexpr WindowSize kMinimumClientSize{960, 600};

// The window's top-left corner that centres `window` on `monitor`. A window larger
// than the monitor in one direction starts at the monitor's edge there, never
// partly off-screen to the left or top. Odd remainders are dropped.
Point centred_origin(MonitorArea monitor, WindowSize window);

}  // namespace nalvo_desktop::shell
