/*
 * Checks a shared pressure flag before each request goes inward and answers with a counted refusal
 * when the flag is set and the route is not exempt.
 */
#include "velto/src/layers/memory_guard.hpp"

#include "velto/src/errors/error_replies.hpp"

namespace velto {

namespace asio = boost::asio;
namespace http = platform::http;

std::optional<http::Response> reject_under_pressure(MemoryState& state, const RoutePolicy& policy) {
  // Relaxed order is enough, since no other data is read on the strength of this flag.
  if (!state.under_pressure.load(std::memory_order_relaxed)) return std::nullopt;
  if (policy.memory_guard_exempt) return std::nullopt;
  state.refused.fetch_add(1, std::memory_order_relaxed);
  return refusal_response(EngineRefusal::MemoryPressure);
}

http::Layer memory_guard_layer(std::shared_ptr<MemoryState> state) {
  return [state](http::Handler inner) {
    return http::Handler([state, inner = std::move(inner)](http::Request req)
                             -> asio::awaitable<http::Response> {
      // The policy is read before req is moved inward.
      if (auto refusal = reject_under_pressure(*state, route_policy(req))) co_return std::move(*refusal);
      co_return co_await inner(std::move(req));
    });
  };
}

}  // namespace velto
