// The stream engine's shared state and its start-up: sizing, the segment cache
// folder, the memory caches, the outbound clients, the capacity limiter and
// its sampler, the memory watcher and the cache folder sweep, then the router.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <memory>

#include "packages/drevin/src/limiter.hpp"
#include "platform/cache/cache.hpp"
#include "platform/client/client.hpp"
#include "platform/http/router.hpp"
#include "platform/sys/system_info.hpp"
#include "velto/src/engine/memory.hpp"
#include "velto/src/engine/tuning.hpp"
#include "velto/src/segments/cached_reply.hpp"

namespace velto {

// A download in progress, shared by everyone waiting for the same segment.
struct SegmentFill;

using CoverMemoryCache = platform::cache::Cache<std::string, SharedReply>;
using SegmentMemoryCache = platform::cache::Cache<SegmentCacheKey, SharedReply>;
using SegmentFillRegistry = platform::cache::Cache<SegmentCacheKey, std::shared_ptr<SegmentFill>>;

std::uint64_t cover_entry_weigher(const std::string& key, const SharedReply& reply);
std::uint64_t segment_entry_weigher(const SegmentCacheKey& key, const SharedReply& reply);

// The engine's two outbound clients: `api_client` for the metadata proxy
// route, `media_client` for everything else. Absent until outbound access is
// configured for the engine.
struct EngineClients {
  std::shared_ptr<platform::client::Client> api_client;
  std::shared_ptr<platform::client::Client> media_client;
};
using ClientFactory = std::function<platform::Result<EngineClients>(
    const EngineTuning&, boost::asio::any_io_executor)>;

// The shipped clients: the production network (system resolver behind the
// public-address policy, the system's CA store, no proxy).
platform::Result<EngineClients> production_clients(const EngineTuning& tuning,
                                                   boost::asio::any_io_executor executor);

struct EngineState {
  EngineState(const EngineTuning& tuning, EngineClients clients,
              std::shared_ptr<drevin::CapacityLimiter> limiter);

  CoverMemoryCache cover_cache;
  SegmentMemoryCache segment_cache;
  SegmentFillRegistry segment_fills;
  EngineClients clients;
  std::shared_ptr<drevin::CapacityLimiter> upstream_limiter;
  std::shared_ptr<MemoryState> memory;
  std::uint64_t permit_cost_bytes;
  std::uint64_t disk_cache_ttl_secs;
  std::uint64_t fill_channel_chunks;
  std::uint64_t prefetch_depth;
  std::uint64_t max_entry_bytes;
};

struct EngineContext {
  boost::asio::any_io_executor executor;
  boost::asio::thread_pool& blocking;
  std::shared_ptr<platform::sys::SystemInfo> system;
  EnvLookup env;
  ClientFactory clients;
};

boost::asio::awaitable<platform::Result<platform::http::Router>> start_stream_engine(
    EngineContext context);

}  // namespace velto
