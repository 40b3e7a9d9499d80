#include "velto/src/resolve/source_resolution.hpp"

namespace velto {

namespace {

// The three hosts whose refusals cool them down: the movy API, the movy
// lookup service and the subtitle search, those configured.
std::vector<std::string> movy_cooldown_hosts(const upstream::Endpoints& endpoints) {
  std::vector<std::string> hosts;
  for (auto endpoint : {upstream::Endpoint::MovyApi, upstream::Endpoint::MovyLookup,
                        upstream::Endpoint::SubtitleSearch}) {
    if (auto host = endpoints.host(endpoint)) hosts.push_back(std::move(*host));
  }
  return hosts;
}

}  // namespace

SourceResolution::SourceResolution(EngineState& engine, platform::client::Client client,
                                   ProviderTable table, ResolutionConstants timings,
                                   upstream::RequestStepConstants step_constants)
    : state(engine),
      caches(engine.caches),
      stats(engine.stats),
      profiles(engine.config.endpoints),
      cooldowns(movy_cooldown_hosts(engine.config.endpoints), engine.movy_cooldowns),
      access{std::move(client), &cooldowns, engine.stats, step_constants},
      providers(std::move(table)),
      constants(timings),
      fetch{access,
            profiles,
            engine.stats,
            constants,
            engine.caches.playlist_cache,
            engine.caches.probe_cache,
            engine.caches.unready_master_cache},
      provider_context{fetch,
                       access,
                       profiles,
                       constants,
                       engine.config.endpoints,
                       engine.caches.movy,
                       engine.caches.framex,
                       engine.caches.titles},
      segment_context{engine.caches.segment_cache,
                      engine.caches.segment_fills,
                      engine.caches.warmed_sources,
                      engine.caches.playlist_resource_cache,
                      engine.config.tuning,
                      engine.segments,
                      engine.stats,
                      engine.upstream_limiter,
                      engine.memory,
                      fetch} {}

std::chrono::milliseconds SourceResolution::budget(StreamProvider provider,
                                                   const StreamRequest& request) const {
  return provider_context.budget(provider, request);
}

}  // namespace velto
