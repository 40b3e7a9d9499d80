// The metadata service's start-up: the environment read once into its
// configuration, its outbound client made by the factory start-up passes in,
// its state built, and its routes returned for the local server to merge.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>

#include "platform/base/env.hpp"
#include "platform/base/error.hpp"
#include "platform/client/client.hpp"
#include "platform/http/router.hpp"
#include "portun/src/orvo/state/state.hpp"
#include "portun/src/orvo/upstream/metadata_client.hpp"

namespace orvo {

struct MetadataContext {
  boost::asio::any_io_executor executor;
  platform::env::Lookup env;
  unsigned processors = 0;  // as the system reports them; 0 when unknown
  ClientFactory client;  // production_client_factory() in the shipped program
};

// Fails with the variable and the reason when an endpoint's value is bad.
platform::Result<MetadataConfig> load_metadata_config(const platform::env::Lookup& env, unsigned processors);

// Fails on a bad configuration, or with "orvo http client: <why>" when the
// client cannot be made; the local server then does not start.
platform::Result<platform::http::Router> start_metadata_service(MetadataContext context);

}  // namespace orvo
