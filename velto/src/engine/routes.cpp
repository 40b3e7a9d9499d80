#include "velto/src/engine/routes.hpp"

#include "velto/src/proxy/proxy_route.hpp"
#include "velto/src/engine/engine.hpp"
#include "velto/src/layers/admission/admission.hpp"
#include "velto/src/layers/compression.hpp"
#include "velto/src/layers/cors.hpp"
#include "velto/src/layers/deadline.hpp"

namespace velto {

namespace http = platform::http;

namespace {

boost::asio::awaitable<http::Response> unavailable(http::Request) {
  auto res = http::Response::text(http::Status::service_unavailable,
                                  "the stream engine is not available yet");
  res.set(http::Field::cache_control, "no-store");
  co_return res;
}

// Limit of the only request body the engine reads, the proxied API call's.
constexpr std::size_t kProxyBodyLimit = 65536;

}  // namespace

boost::asio::awaitable<http::Response> health(http::Request) {
  co_return http::Response::text(http::Status::ok, "ok");
}

http::Router build_stream_router(std::shared_ptr<EngineState> state) {
  http::Router router;
  router.route("/health", http::Methods::get(health));
  router.route("/stream/info", http::Methods::get(unavailable));
  router.route("/stream/metrics", http::Methods::get(unavailable));
  router.route("/stream/*path", http::Methods::any_method(unavailable));
  http::Handler proxy = unavailable;
  if (state->clients.api_client) {
    proxy = [client = state->clients.api_client](http::Request req) {
      return proxy_api_request(*client, PROXY_HOST_ALLOWLIST(), KITSU_API_HOST(), std::move(req));
    };
  }
  router.route("/!!/*key", http::Methods::any_method(proxy), {.body_limit = kProxyBodyLimit});
  router.route("/!cover!/*key", http::Methods::get(unavailable));
  // Layers, innermost first, so the list reads from the handler outwards.
  router.layer(memory_guard_layer(state->memory));
  router.layer(compression_layer);
  router.layer(cors_layer);
  // The admission settings are read from the environment here, once.
  router.layer(admission_layer(load_admission_config()));
  router.layer(deadline_layer());
  return router;
}

}  // namespace velto
