// Nalvo's entry point: logging, the data folder, the runtime, the loopback
// port, the assembled local server, then the window (or nothing, headless).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nalvo_desktop/src/main/startup.hpp"
#include "nalvo_desktop/src/window/window_loader.hpp"

int main(int argc, char** argv) {
  return nalvo_desktop::run(std::span<char*>(argv, static_cast<std::size_t>(argc)),
                           nalvo_desktop::window::embedded_window_module());
}
