// What each engine route declares, where it is registered, for the layers
// around it: its response budget, how admission counts it and whether the
// memory guard may refuse it. Layers read it from the matched route; none of
// them recognises a route by its path.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/http/router.hpp"

namespace velto {

inline constexpr std::chrono::seconds kResponseBudget{25};
inline constexpr std::chrono::seconds kCoverResponseBudget{15};

enum class AdmissionClass : std::uint8_t {
  Counted,  // takes a token and an in-flight slot of its client
  Exempt,   // never counted: answering it must not depend on the client's usage
  Metrics,  // counted, and only for callers allowed to read the metrics
};

struct RoutePolicy {
  std::chrono::milliseconds deadline = kResponseBudget;
  AdmissionClass admission = AdmissionClass::Counted;
  // Answered even under memory pressure (health and metrics: what tells the
  // user and the operator why everything else is refused).
  bool memory_guard_exempt = false;
};

// The router options of a route with `policy`.
platform::http::RouteOptions route_options(RoutePolicy policy,
                                           std::optional<std::size_t> body_limit = std::nullopt);

// The policy of the request's route; the defaults for a request that matched
// no engine route.
const RoutePolicy& route_policy(const platform::http::Request& request);

}  // namespace velto
