// What source resolution works with: the engine's state (caches, counters,
// circuit breakers, permits), the way out (client, cooldowns, header
// profiles), the table of provider routines and the timings; and the narrow
// contexts it hands to the providers and to segment delivery. One per engine,
// shared by handle: an ultra-HD discovery outlives the request that started
// it and keeps the handle until it ends.
#pragma once

#include "velto/src/state/state.hpp"
#include "velto/src/errors/stream_error.hpp"
#include "velto/src/providers/provider_context.hpp"
#include "velto/src/fetch/fetch_context.hpp"
#include "velto/src/providers/provider_rules.hpp"
#include "velto/src/fetch/resolution_constants.hpp"
#include "velto/src/segments/segment_context.hpp"
#include "velto/src/sources/resolved_source.hpp"
#include "velto/src/sources/stream_request.hpp"
#include "velto/src/upstream/header_profiles.hpp"
#include "velto/src/upstream/request_step.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>

namespace velto {



class SourceResolution {
 public:
  SourceResolution(EngineState& state, platform::client::Client client, ProviderTable providers,
                   ResolutionConstants constants = {},
                   upstream::RequestStepConstants step_constants = {});

  EngineState& state;
  EngineCaches& caches;
  StreamStats& stats;
  const upstream::HeaderProfiles profiles;
  const upstream::MovyCooldowns cooldowns;
  const upstream::UpstreamAccess access;
  const ProviderTable providers;
  const ResolutionConstants constants;
  // The narrow views handed on: playlist reads and readiness checks, and
  // segment delivery. They refer to the members above.
  const FetchContext fetch;
  const ProviderContext provider_context;
  const segments::SegmentContext segment_context;

  std::chrono::milliseconds budget(StreamProvider provider, const StreamRequest& request) const;
};

// The segment context of `resolution`, sharing its ownership: background
// delivery work keeps the resolution, and so its way out, alive.
inline segments::SharedSegmentContext segment_context_of(std::shared_ptr<const SourceResolution> resolution) {
  if (!resolution) return nullptr;
  const auto* context = &resolution->segment_context;
  return {std::move(resolution), context};
}

}  // namespace velto
