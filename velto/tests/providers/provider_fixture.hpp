// An engine of its own whose endpoints name the fake providers, its clients
// on a test network, and source resolution with the shipped provider table:
// what a provider test needs to call a provider as the race would.
#pragma once

#include "platform/base/env.hpp"
#include "testing/fake_stream_providers.hpp"
#include "velto/src/state/state.hpp"
#include "velto/src/providers/provider_table.hpp"
#include "velto/src/sources/source_generation.hpp"
#include "velto/src/resolve/source_resolution.hpp"
#include "velto/tests/support/outbound_fixture.hpp"

#include <memory>

namespace provider_test {

using namespace std::chrono_literals;
using nalvo::testing::EndpointVariables;
using velto::StreamErrorKind;
using velto::StreamProvider;
using velto::StreamRequest;

inline velto::EngineConfig config_with(const EndpointVariables& variables) {
  velto::EngineConfig config;
  config.endpoints = *velto::upstream::Endpoints::load(platform::env::table_lookup(variables));
  return config;
}

// `budget_scale` shrinks the providers' own limits (stagger, attempt, check).
inline velto::ResolutionConstants constants_scaled(double budget_scale) {
  velto::ResolutionConstants c;
  c.budget_scale = budget_scale;
  return c;
}

struct Fixture {
  outbound_test::Outbound net;
  std::unique_ptr<velto::EngineState> engine;
  std::shared_ptr<velto::SourceResolution> resolution;

  // The fakes are made first (they need the network); the engine reads their
  // endpoints once `start` is called.
  void start(const EndpointVariables& variables, double budget_scale = 1.0,
             velto::ProviderTable providers = velto::shipped_provider_table()) {
    engine = std::make_unique<velto::EngineState>(config_with(variables), drevin::new_capacity_limiter(1, 1, 1));
    resolution = std::make_shared<velto::SourceResolution>(
        *engine, net.media, std::move(providers), constants_scaled(budget_scale),
        velto::upstream::RequestStepConstants{.backoff_base = 5ms, .retry_after_unit = 5ms});
  }

  ~Fixture() {
    // Tasks still parked on the runtime end before the engine they use.
    net.runtime.shutdown();
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return net.run(std::move(task));
  }

  velto::Result<velto::ResolvedSource> resolve(const StreamRequest& request, StreamProvider provider) {
    const auto& routine = resolution->providers[velto::provider_index(provider)];
    return run(routine(resolution->provider_context, request, provider));
  }
};

inline StreamRequest anime(std::int64_t anilist = 21, std::int32_t episode = 3, std::string language = "sub",
                           std::int64_t mal = 0) {
  StreamRequest r;
  r.anilist_id = anilist;
  r.mal_id = mal;
  r.episode = episode;
  r.language = std::move(language);
  return r;
}

inline EndpointVariables merged(std::initializer_list<EndpointVariables> parts) {
  EndpointVariables all;
  for (const auto& part : parts) all.insert(part.begin(), part.end());
  return all;
}

}  // namespace provider_test
