// Open cross-origin access to the engine's routes: any origin may read them,
// without credentials. Preflights are answered here and go no further.
#pragma once

#include "platform/http/message.hpp"

namespace velto {

inline constexpr std::string_view kCorsVary =
    "origin, access-control-request-method, access-control-request-headers";

platform::http::Handler cors_layer(platform::http::Handler inner);

}  // namespace velto
