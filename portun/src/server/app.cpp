#include "portun/src/server/app.hpp"

#include "platform/http/router.hpp"
#include "portun/src/assets/asset_route.hpp"
#include "portun/src/orvo/app/service.hpp"
#include "portun/src/server/host_check.hpp"
#include "portun/src/server/isolation.hpp"
#include "portun/src/server/launch_secret.hpp"
#include "portun/src/server/own_pages.hpp"
#include "velto/src/engine/routes.hpp"

namespace portun::server {

namespace http = platform::http;

boost::asio::awaitable<platform::Result<http::Handler>> build_app(AppOptions options) {
  auto engine = co_await velto::start_stream_engine(std::move(options.engine));
  if (!engine) co_return std::unexpected(engine.error());
  http::Router app;
  if (auto merged = app.merge(std::move(*engine)); !merged) {
    co_return std::unexpected(merged.error());
  }
  auto metadata = orvo::start_metadata_service(std::move(options.metadata));
  if (!metadata) co_return std::unexpected(metadata.error());
  if (auto merged = app.merge(std::move(*metadata)); !merged) {
    co_return std::unexpected(merged.error());
  }
  app.fallback(assets::serve_embedded_asset);
  auto handler = std::move(app).into_handler();
  if (!handler) co_return std::unexpected(handler.error());
  // Outermost first: isolation, so even a refusal is isolated; the host
  // check; the launch secret, before anything else is read; prefetch and
  // prerender, on every route and the pages too (a prerendered player, once
  // shown, plays as the user's own page); then the browser's word on where
  // the request comes from. All outside the engine's own layers: a refused
  // request costs no admission token.
  const auto port = options.port;
  auto own_origin = own_pages_only(std::move(*handler), port);
  auto asked_by_user = no_prefetch_or_prerender(std::move(own_origin));
  auto secret_held = launch_secret_required(std::move(asked_by_user), std::move(options.secret), port);
  co_return isolation_headers_middleware(loopback_host_only(std::move(secret_held), port));
}

}  // namespace portun::server
