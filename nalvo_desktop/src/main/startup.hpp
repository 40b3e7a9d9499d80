#pragma once

#include <span>
#include <string_view>

namespace nalvo_desktop {

// True when an argument, the program path included, is exactly "--headless".
bool headless_requested(std::span<char*> args);

// The whole start-up; returns the process exit code.
int run(std::span<char*> args);

}  // namespace nalvo_desktop
