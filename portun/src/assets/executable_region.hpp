// Finds where embedded bytes lie in the executable file, so the server can let
// the kernel send them from the page cache (sendfile) instead of copying them
// out of memory for every request.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "platform/http/message.hpp"

namespace portun::assets {

// The executable's own file region holding exactly `bytes`, when they are
// mapped from it unchanged; none otherwise (then the bytes are sent from memory).
std::optional<platform::http::FileBody> executable_region(std::span<const std::byte> bytes);

}  // namespace portun::assets
