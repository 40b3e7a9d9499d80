// Nalvo's entry point: logging, the data folder, the runtime, the loopback
// port, the assembled local server, then the window (or nothing, headless).
#include <csignal>
#include <span>

#include "nalvo_desktop/src/main/startup.hpp"
#include "nalvo_desktop/src/window/window_loader.hpp"
#include "platform/sys/private_files.hpp"

int main(int argc, char** argv) {
  // A client that hangs up mid-reply costs only its connection: file bodies
  // go out with sendfile, which has no MSG_NOSIGNAL, and the signal would
  // otherwise end the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  platform::sys::make_created_files_private();
  return nalvo_desktop::run(std::span<char*>(argv, static_cast<std::size_t>(argc)),
                           nalvo_desktop::window::embedded_window_module());
}
