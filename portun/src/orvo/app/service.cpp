#include "portun/src/orvo/app/service.hpp"

#include "portun/src/orvo/app/router.hpp"

namespace orvo {

platform::Result<MetadataConfig> load_metadata_config(const platform::env::Lookup& env, unsigned processors) {
  auto endpoints = Endpoints::load(env);
  if (!endpoints) return std::unexpected(endpoints.error());
  return MetadataConfig{
      .endpoints = std::move(*endpoints), .proxy = read_proxy_settings(env), .processors = processors};
}

platform::Result<platform::http::Router> start_metadata_service(MetadataContext context) {
  auto config = load_metadata_config(context.env, context.processors);
  if (!config) return std::unexpected(config.error());
  if (!context.client) return platform::fail(platform::Errc::internal, "orvo http client: no client factory");
  auto client = context.client(context.executor, config->proxy);
  if (!client) return platform::fail(platform::Errc::internal, "orvo http client: " + client.error().message);
  config->endpoints.log_not_configured();
  auto state = std::make_shared<MetadataState>(std::move(*config), std::move(*client), platform::cache::steady_clock());
  return build_metadata_router(std::move(state));
}

}  // namespace orvo
