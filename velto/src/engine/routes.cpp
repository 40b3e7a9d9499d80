#include "velto/src/engine/routes.hpp"

#include "velto/src/cover/cover_route.hpp"
#include "velto/src/state/state.hpp"
#include "velto/src/errors/error_replies.hpp"
#include "velto/src/layers/admission/admission_layer.hpp"
#include "velto/src/layers/compression.hpp"
#include "velto/src/layers/deadline.hpp"
#include "velto/src/layers/inert_replies.hpp"
#include "velto/src/layers/memory_guard.hpp"
#include "velto/src/layers/route_policy.hpp"
#include "velto/src/proxy/proxy_route.hpp"
#include "velto/src/surface/stream_info.hpp"
#include "velto/src/surface/stream_metrics.hpp"
#include "velto/src/surface/stream_path.hpp"

namespace velto {

namespace http = platform::http;

namespace {

boost::asio::awaitable<http::Response> unavailable(http::Request) {
  co_return refusal_response(EngineRefusal::NotAvailableYet);
}

// Limit of the only request body the engine reads, the proxied API call's.
constexpr std::size_t kProxyBodyLimit = 65536;

// Health and metrics answer whatever else is going on: they are how the user
// and the operator learn why everything else is refused.
constexpr RoutePolicy kHealthPolicy{.admission = AdmissionClass::Exempt, .memory_guard_exempt = true};
constexpr RoutePolicy kMetricsPolicy{.admission = AdmissionClass::Metrics, .memory_guard_exempt = true};
constexpr RoutePolicy kStreamPolicy{};
constexpr RoutePolicy kCoverPolicy{.deadline = kCoverResponseBudget};

http::Handler proxy_handler(const std::shared_ptr<EngineState>& state) {
  if (!state->clients.api_client) return unavailable;
  return [state](http::Request req) {
    return proxy_api_request(*state->clients.api_client, state->config.proxy_hosts,
                             state->config.kitsu_hosts, std::move(req));
  };
}

// Covers come from their image hosts through the media client; without it
// there is nothing to fill the caches from.
http::Handler cover_handler(const std::shared_ptr<EngineState>& state) {
  if (!state->clients.media_client) return unavailable;
  return [state](http::Request req) { return cover::proxy_cover_request(state, std::move(req)); };
}

// Without an outbound client there is no source resolution, so nothing to
// tell about a stream.
http::Handler stream_info_handler(const std::shared_ptr<EngineState>& state) {
  if (!state->resolution) return unavailable;
  // The state, not only its resolution: the resolution refers into it.
  return [state](http::Request req) { return handle_stream_info(state->resolution, std::move(req)); };
}

http::Handler stream_metrics_handler(const std::shared_ptr<EngineState>& state) {
  return [state](http::Request) { return build_stream_metrics(state); };
}

// Every stream address without a route of its own; refused until start-up
// has built the engine's source resolution.
http::Handler stream_path_handler(const std::shared_ptr<EngineState>& state) {
  if (!state->resolution) return unavailable;
  // The state, not only its resolution: the resolution refers into it.
  return [state](http::Request req) {
    auto resolution = state->resolution;
    if (!resolution) return unavailable(std::move(req));
    return surface::handle_stream_path(std::move(resolution), std::move(req));
  };
}

}  // namespace

boost::asio::awaitable<http::Response> health(http::Request) {
  co_return http::Response::text(http::Status::ok, "ok");
}

http::Router build_stream_router(std::shared_ptr<EngineState> state) {
  http::Router router;
  router.route("/health", http::Methods::get(health), route_options(kHealthPolicy));
  router.route("/stream/info", http::Methods::get(stream_info_handler(state)),
               route_options(kStreamPolicy));
  router.route("/stream/metrics", http::Methods::get(stream_metrics_handler(state)),
               route_options(kMetricsPolicy));
  router.route("/stream/*path", http::Methods::any_method(stream_path_handler(state)),
               route_options(kStreamPolicy));
  router.route("/!!/*key", http::Methods::any_method(proxy_handler(state)),
               route_options(kStreamPolicy, kProxyBodyLimit));
  router.route("/!cover!/*key", http::Methods::get(cover_handler(state)), route_options(kCoverPolicy));
  // Innermost first, so the list reads from the handler outwards: the
  // inert-reply layer sees each reply last, so the deadline's and the
  // admission's own refusals carry its headers too.
  const http::Layer layers[] = {
      memory_guard_layer(state->memory),
      compression_layer,
      admission_layer(state->admission),
      deadline_layer(),
      inert_replies_layer,
  };
  for (const auto& layer : layers) router.layer(layer);
  return router;
}

}  // namespace velto
