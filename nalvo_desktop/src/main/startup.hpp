#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace nalvo_desktop {

// True when an argument, the program path included, is exactly "--headless".
bool headless_requested(std::span<char*> args);

// Raises the soft open-file limit to the hard one and returns the limit in
// force. The local server holds a descriptor per connection and the engine
// more for its files and upstream connections; the usual soft limit of 1,024
// is soon spent by a page, or a program, that opens many connections.
std::uint64_t raise_open_file_limit();

// The whole start-up; returns the process exit code.
int run(std::span<char*> args);

}  // namespace nalvo_desktop
