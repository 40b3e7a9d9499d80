// The stream engine's start-up: configuration, sizing, the segment cache
// folder, the engine's state with its caches, outbound clients and capacity
// limiter, the limiter's sampler, the memory watcher and the cache folder
// sweep, then the router.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <vector>

#include "platform/base/env.hpp"
#include "platform/http/router.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/sys/system_info.hpp"
#include "velto/src/state/state.hpp"
#include "velto/src/providers/provider_table.hpp"

namespace velto {

struct EngineContext {
  boost::asio::any_io_executor executor;
  // The loops requests are served on, when there are more than `executor`'s:
  // the media client keeps a connection cache on each, so that a segment's
  // transfer runs on the thread that serves it.
  std::vector<boost::asio::any_io_executor> loops = {};
  platform::runtime::BlockingPool& blocking;
  std::shared_ptr<platform::sys::SystemInfo> system;
  // The environment, read once here into the engine's configuration.
  platform::env::Lookup env;
  ClientFactory clients;
  // The providers source resolution races: the shipped ones, or a test
  // program's scripted stand-ins.
  std::function<ProviderTable()> providers = shipped_provider_table;
};

boost::asio::awaitable<platform::Result<platform::http::Router>> start_stream_engine(
    EngineContext context);

}  // namespace velto
