// The stream engine's routes.
#pragma once

#include "platform/http/router.hpp"

namespace velto {

struct EngineState;

// The engine's six routes behind its layers. "/health" and the metrics always
// answer; a route whose client or source resolution start-up could not build
// answers 503 in plain text ("not available yet").
platform::http::Router build_stream_router(std::shared_ptr<EngineState> state);

// "/health": 200 "ok".
boost::asio::awaitable<platform::http::Response> health(platform::http::Request req);

}  // namespace velto
