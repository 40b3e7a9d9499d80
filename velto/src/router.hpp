// The stream engine's routes.
#pragma once

#include "platform/http/router.hpp"

namespace velto {

// The engine's six routes. Until the engine is assembled behind them each
// answers 503 in plain text.
platform::http::Router build_stream_router();

}  // namespace velto
