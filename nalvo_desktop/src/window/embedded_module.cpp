// The window module as the build embedded it (window_module.S).
#include "nalvo_desktop/src/window/window_loader.hpp"

extern "C" {
extern const std::byte nalvo_window_module_start[];
extern const std::byte nalvo_window_module_end[];
}

namespace nalvo_desktop::window {

std::span<const std::byte> embedded_window_module() {
  return {nalvo_window_module_start, nalvo_window_module_end};
}

}  // namespace nalvo_desktop::window
