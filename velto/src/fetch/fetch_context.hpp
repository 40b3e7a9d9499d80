// What loading a provider's playlists and checking a candidate's readiness
// work with: the way out, the providers' request headers, the playlist, probe
// and unready-master caches, the counters and the timings. It only refers to
// what its owner keeps, so providers and segment delivery can be handed it
// without the rest of the engine.
#pragma once

#include "velto/src/fetch/fetch_caches.hpp"
#include "velto/src/core/stats.hpp"
#include "velto/src/fetch/resolution_constants.hpp"
#include "velto/src/upstream/header_profiles.hpp"
#include "velto/src/upstream/request_step.hpp"

namespace velto {

struct FetchContext {
  const upstream::UpstreamAccess& access;
  const upstream::HeaderProfiles& profiles;
  StreamStats& stats;
  const ResolutionConstants& constants;
  PlaylistCache& playlist_cache;
  ProbeCache& probe_cache;
  UnreadyMasterCache& unready_master_cache;
};

}  // namespace velto
