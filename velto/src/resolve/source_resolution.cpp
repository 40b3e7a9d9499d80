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
      constants(timings) {}

std::chrono::milliseconds SourceResolution::budget(StreamProvider provider,
                                                   const StreamRequest& request) const {
  auto full = std::chrono::duration<double, std::milli>(provider_budget(provider, request));
  return std::chrono::duration_cast<std::chrono::milliseconds>(full * constants.budget_scale);
}

}  // namespace velto
