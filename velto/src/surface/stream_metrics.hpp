// "/stream/metrics": a snapshot of the engine's statistics counters, of each
// provider's circuit breaker and of the upstream capacity limiter, as one
// compact JSON document. Reading it changes nothing and waits on nothing but
// the breaker map's lock.
#pragma once

#include "platform/http/message.hpp"
#include "velto/src/state/state.hpp"

#include <nlohmann/json_fwd.hpp>

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace velto {

// The document, with "open" judged against `now`.
nlohmann::json stream_metrics_document(EngineState& engine, std::chrono::steady_clock::time_point now);

// 200, "application/json", never stored.
boost::asio::awaitable<platform::http::Response> build_stream_metrics(std::shared_ptr<EngineState> engine);

}  // namespace velto
