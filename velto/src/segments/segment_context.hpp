// What segment delivery works with, and nothing more: the reply caches and
// fill records it shares with other requests, the disk cache and background
// executor, its counters, the shared upstream capacity, the memory signal, the
// way out with the providers' request headers, and the playlist reads its
// warm-up needs. One per engine; handed out by handle so background work
// keeps what it uses alive for as long as it runs.
#pragma once

#include <memory>

#include "packages/drevin/src/limiter.hpp"
#include "velto/src/segments/segment_caches.hpp"
#include "velto/src/core/memory.hpp"
#include "velto/src/core/stats.hpp"
#include "velto/src/core/tuning.hpp"
#include "velto/src/fetch/fetch_context.hpp"
#include "velto/src/segments/delivery_settings.hpp"

namespace velto::segments {

struct SegmentContext {
  SegmentMemoryCache& segment_cache;
  SegmentFillRegistry& segment_fills;
  WarmedSourcesCache& warmed_sources;
  PlaylistResourceCache& playlist_resources;
  const EngineTuning& tuning;
  // Filled in by start-up before the first request.
  SegmentDelivery& delivery;
  StreamStats& stats;
  const std::shared_ptr<drevin::CapacityLimiter> limiter;
  const std::shared_ptr<const MemoryState> memory;
  const FetchContext& fetch;

  const upstream::UpstreamAccess& access() const { return fetch.access; }
  const upstream::HeaderProfiles& profiles() const { return fetch.profiles; }
  bool memory_is_short() const { return memory->under_pressure.load(std::memory_order_relaxed); }
};

using SharedSegmentContext = std::shared_ptr<const SegmentContext>;

}  // namespace velto::segments
