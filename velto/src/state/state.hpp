// The stream engine's state: one per engine, built at start-up and reachable
// from every handler. Everything the engine shares between requests (its
// configuration, caches, counters, circuit breakers, permits, admission
// table, outbound clients and capacity limiter) is a member here, never a
// global, so two engines with different settings can live in one process.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "packages/drevin/src/limiter.hpp"
#include "platform/client/client.hpp"
#include "platform/sync/semaphore.hpp"
#include "velto/src/state/caches.hpp"
#include "velto/src/state/config.hpp"
#include "velto/src/core/memory.hpp"
#include "velto/src/core/stats.hpp"
#include "velto/src/layers/admission/client_table.hpp"
#include "velto/src/segments/delivery_settings.hpp"
#include "velto/src/state/provider_health.hpp"
#include "velto/src/core/stream_provider.hpp"
#include "velto/src/upstream/cooldowns.hpp"

namespace velto {

class SourceResolution;

// The engine's two outbound clients: `api_client` for the metadata proxy
// route, `media_client` for everything else. Absent until start-up made them.
struct EngineClients {
  // What the clients' resolver runs on (the lookup threads); declared first
  // so it outlives the clients that use it.
  std::shared_ptr<void> resources;
  std::shared_ptr<platform::client::Client> api_client;
  std::shared_ptr<platform::client::Client> media_client;
};

// `loops`: the event loops requests are served on, the first of them the
// engine's own.
using ClientFactory = std::function<platform::Result<EngineClients>(
    const EngineTuning&, const std::vector<boost::asio::any_io_executor>& loops, platform::outbound::DnsCache&)>;

// The shipped clients: the production network (system resolver behind the
// public-address policy, the system's CA store, no proxy), resolving through
// the engine's DNS cache.
platform::Result<EngineClients> production_clients(const EngineTuning& tuning,
                                                   const std::vector<boost::asio::any_io_executor>& loops,
                                                   platform::outbound::DnsCache& dns_cache);

class EngineState {
 public:
  EngineState(EngineConfig engine_config, std::shared_ptr<drevin::CapacityLimiter> limiter,
              AdmissionClock admission_clock = {});
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  const EngineConfig config;
  EngineCaches caches;
  StreamStats stats;
  // The end of each movy host's cooldown.
  upstream::CooldownTable movy_cooldowns;
  // The circuit breaker of each provider.
  ProviderHealthMap provider_health;
  platform::sync::Semaphore uhd_discovery_permits{kUhdDiscoveryPermits};
  const std::shared_ptr<AdmissionState> admission;
  const std::shared_ptr<drevin::CapacityLimiter> upstream_limiter;
  const std::shared_ptr<MemoryState> memory;
  // Set once by start-up, before the first request.
  EngineClients clients;
  // How stream requests find their source; set by start-up once the clients
  // exist. It refers back to this state, which owns it.
  std::shared_ptr<const SourceResolution> resolution;
  // The disk cache (absolute folder), background executor and waits of
  // segment delivery; set by start-up before the first request.
  segments::SegmentDelivery segments;
  // The cover folder (absolute), beside the media folder and in the same
  // entry format; set by start-up before the first request. Without it covers
  // are served from memory and their image hosts only.
  std::optional<segments::DiskCache> cover_disk;
};

}  // namespace velto
