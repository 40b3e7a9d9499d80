#include "portun/src/server/app.hpp"

#include "platform/http/router.hpp"
#include "portun/src/assets/asset_route.hpp"
#include "portun/src/orvo/app/service.hpp"
#include "portun/src/server/host_check.hpp"
#include "portun/src/server/isolation.hpp"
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
  // Around every route so far, the engine's and the metadata service's,
  // outside their own layers: a refused request costs no admission token.
  // Not around the pages (the fallback), which anyone may open.
  const auto port = options.port;
  app.layer([port](http::Handler inner) { return own_pages_only(std::move(inner), port); });
  app.fallback(assets::serve_embedded_asset);
  auto handler = std::move(app).into_handler();
  if (!handler) co_return std::unexpected(handler.error());
  // The host check sits inside the isolation layer so even its refusal is isolated.
  co_return isolation_headers_middleware(loopback_host_only(std::move(*handler), options.port));
}

}  // namespace portun::server
