// Refuses the engine's requests with 503 while the machine is short of memory,
// except on the routes that declare themselves exempt.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/http/message.hpp"
#include "velto/src/core/memory.hpp"
#include "velto/src/layers/route_policy.hpp"

namespace velto {

// The refusal for a request on a route with `policy` while under pressure, or none.
std::optional<platform::http::Response> reject_under_pressure(MemoryState& state,
                                                              const RoutePolicy& policy);

platform::http::Layer memory_guard_layer(std::shared_ptr<MemoryState> state);

}  // namespace velto
