#pragma once

#include <span>
#include <string_view>
#include <system_error>

#include "platform/http/message.hpp"
#include "platform/runtime/runtime.hpp"
#include "portun/src/server/listener.hpp"

namespace nalvo_desktop {

// True when an argument, the program path included, is exactly "--headless".
bool headless_requested(std::span<char*> args);

// The whole start-up; returns the process exit code.
int run(std::span<char*> args);

// Registers the listener and serves `app` on it, connections spread over the
// runtime's loops, for as long as the runtime runs. A listener that cannot be
// registered is an error and nothing is served: start-up then ends with exit
// 1 rather than leave a process that serves nothing.
std::error_code start_serving(platform::runtime::Runtime& runtime,
                              portun::server::tcp::acceptor& acceptor, platform::http::Handler app);

}  // namespace nalvo_desktop
