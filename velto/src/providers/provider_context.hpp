// What a provider works with, and nothing more: the way out (client,
// cooldowns, request steps) with the providers' request headers, the
// configured endpoints, the playlist reads and readiness checks that finish a
// candidate, the timings, and each provider's own block of caches and state.
// One per engine; it refers to what the engine keeps.
#pragma once

#include "velto/src/errors/stream_error.hpp"
#include "velto/src/providers/framex/framex_caches.hpp"
#include "velto/src/providers/movy/movy_caches.hpp"
#include "velto/src/providers/titles/titles_caches.hpp"
#include "velto/src/fetch/fetch_context.hpp"
#include "velto/src/providers/provider_rules.hpp"
#include "velto/src/fetch/resolution_constants.hpp"
#include "velto/src/sources/resolved_source.hpp"
#include "velto/src/sources/stream_request.hpp"
#include "velto/src/upstream/endpoints.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <functional>

namespace velto {

struct ProviderContext {
  const FetchContext& fetch;
  const upstream::UpstreamAccess& access;
  const upstream::HeaderProfiles& profiles;
  const ResolutionConstants& constants;
  const upstream::Endpoints& endpoints;
  MovyCaches& movy;
  FramexCaches& framex;
  TitlesCaches& titles;

  // The provider's budget for the request, scaled like every other limit.
  std::chrono::milliseconds budget(StreamProvider provider, const StreamRequest& request) const;
};

// A provider's extraction: the candidate it found for the request (finished
// by the provider itself, or left for the readiness step with an empty
// master text), or why it found none. Cancelled when its caller stops.
using ExtractionRoutine = std::function<boost::asio::awaitable<Result<ResolvedSource>>(
    const ProviderContext&, const StreamRequest&, StreamProvider)>;

// One routine per provider kind, by provider_index. A kind without a routine
// finds nothing (NotFound): the shipped table fills every kind, a test's table
// only the kinds it exercises.
using ProviderTable = std::array<ExtractionRoutine, kProviderKinds>;

}  // namespace velto
