// The caches segment delivery works with: replies kept in memory, the sources
// whose first segments were warmed, and each media playlist's resource list.
// The engine holds one of each in its cache list; segment delivery sees only
// these types, through its context.
#pragma once

#include "velto/src/core/tuning.hpp"
#include "velto/src/core/cache_options.hpp"
#include "velto/src/segments/cached_reply.hpp"
#include "velto/src/sources/resolved_source.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velto {

// A media playlist text and the absolute addresses of its resources, built
// from it; with its structural fingerprint (hls/layout) and the number of
// resource slots it has, resolvable or not.
struct PlaylistResources {
  SharedText text;
  std::shared_ptr<const std::vector<std::string>> addresses;
  std::string layout;
  std::size_t slots = 0;

  // Every slot resolved: index n of a rewrite is entry n of `addresses`.
  bool complete() const { return addresses && addresses->size() == slots; }
};

using SegmentMemoryCache = EngineCache<SegmentCacheKey, SharedReply>;
using WarmedSourcesCache = EngineCache<std::uint64_t, Presence>;
using PlaylistResourceCache = EngineCache<std::string, PlaylistResources>;

SegmentMemoryCache::Options segment_cache_options(const EngineTuning& tuning);
WarmedSourcesCache::Options warmed_sources_options();
PlaylistResourceCache::Options playlist_resource_cache_options();

std::uint32_t playlist_resource_entry_weigher(const std::string& key, const PlaylistResources& value);

std::uint64_t segment_entry_weigher(const SegmentCacheKey& key, const SharedReply& reply);

}  // namespace velto
