// The stream engine's routes.
#pragma once

#include "platform/http/router.hpp"

namespace velto {

struct EngineState;

// The engine's six routes behind its layers. "/health" answers for real; the
// routes whose handlers belong to later work answer 503 in plain text.
platform::http::Router build_stream_router(std::shared_ptr<EngineState> state);

// "/health": 200 "ok".
boost::asio::awaitable<platform::http::Response> health(platform::http::Request req);

}  // namespace velto
