#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/http/message.hpp"
#include "platform/http/server.hpp"
#include "platform/runtime/runtime.hpp"
#include "portun/src/server/listener.hpp"

namespace nalvo_desktop {

// True when an argument after the program path is exactly "--help" or "-h".
bool help_requested(std::span<char*> args);
// What `--help` prints.
std::string_view usage_text();

// True when an argument, the program path included, is exactly "--headless".
bool headless_requested(std::span<char*> args);

// Raises the soft open-file limit to the hard one and returns the limit in
// force. The local server holds a descriptor per connection and the engine
// more for its files and upstream connections; the usual soft limit of 1,024
// is soon spent by a page, or a program, that opens many connections.
std::uint64_t raise_open_file_limit();

// The whole start-up; returns the process exit code. `window_module` is the
// window part (a shared object) that opens the window unless `--headless`.
int run(std::span<char*> args, std::span<const std::byte> window_module);

// Registers the listener and serves `app` on it, connections spread over the
// runtime's loops, for as long as the runtime runs. A listener that cannot be
// registered is an error and nothing is served: start-up then ends with exit
// 1 rather than leave a process that serves nothing.
std::error_code start_serving(platform::runtime::Runtime& runtime,
                              portun::server::tcp::acceptor& acceptor, platform::http::Handler app,
                              platform::http::ServerLimits limits = {});

}  // namespace nalvo_desktop
