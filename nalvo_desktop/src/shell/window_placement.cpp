#include "nalvo_desktop/src/shell/window_placement.hpp"

namespace nalvo_desktop::shell {
namespace {

// Half the free room along one axis; none when the window does not fit. Negative
// sizes (unreadable monitor data) count as 0.
int32_t centring_offset(int32_t available, int32_t used) {
  const int64_t room = int64_t{available} - int64_t{used < 0 ? 0 : used};
  return room > 0 ? static_cast<int32_t>(room / 2) : 0;
}

}  // namespace

Point centred_origin(MonitorArea monitor, WindowSize window) {
  return Point{
      monitor.origin.x + centring_offset(monitor.size.width, window.width),
      monitor.origin.y + centring_offset(monitor.size.height, window.height),
  };
}

}  // namespace nalvo_desktop::shell
