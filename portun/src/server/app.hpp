// The one application the local server serves: the stream engine's routes,
// the metadata service's routes and the embedded web interface as the
// fallback, behind the launch secret, the own-origin check, the host check
// and the isolation headers.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "platform/http/message.hpp"
#include "portun/src/orvo/app/service.hpp"
#include "portun/src/server/launch_secret.hpp"
#include "velto/src/engine/engine.hpp"

namespace portun::server {

struct AppOptions {
  std::uint16_t port;  // the port the listener holds; requests must name it
  LaunchSecret secret;  // what every request but /health must carry
  velto::EngineContext engine;
  orvo::MetadataContext metadata;
};

boost::asio::awaitable<platform::Result<platform::http::Handler>> build_app(AppOptions options);

}  // namespace portun::server
