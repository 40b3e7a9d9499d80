// The engine's caches, declared once. Each line of VELTO_ENGINE_CACHES names a
// member of EngineCaches, its type, the bound and expiry it is built with, and
// what a memory trim does to it; the list generates the members and the trim,
// so a cache cannot be added and forgotten by maintenance. Each provider's
// caches are a list of the same shape in the provider's own folder, held here
// as one block per provider. Each engine has its own set. Each
// `<name>_options()` gives a cache's bound and expiry, so tests can build the
// same cache on a manual clock.
#pragma once

#include "platform/cache/cache.hpp"
#include "velto/src/core/cache_options.hpp"
#include "platform/sync/semaphore.hpp"
#include "velto/src/core/tuning.hpp"
#include "velto/src/segments/cached_reply.hpp"
#include "velto/src/segments/segment_caches.hpp"
#include "velto/src/fetch/fetch_caches.hpp"
#include "velto/src/segments/segment_fill.hpp"
#include "platform/outbound/safe_dns.hpp"
#include "velto/src/providers/framex/framex_caches.hpp"
#include "velto/src/providers/movy/movy_caches.hpp"
#include "velto/src/providers/provider_keys.hpp"
#include "velto/src/providers/titles/titles_caches.hpp"
#include "velto/src/sources/resolved_source.hpp"
#include "velto/src/sources/source_cache_entry.hpp"
#include "velto/src/sources/source_key.hpp"
#include "velto/src/errors/stream_error.hpp"
#include "velto/src/sources/stream_request.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace velto {


// The outcome of an ultra-HD discovery race; null when no provider had one.
using RaceOutcome = SharedSource;


// --- core caches -----------------------------------------------------------

using RecentTouchesCache = EngineCache<std::string, Presence>;
using ProviderSourceCache = EngineCache<ProviderSourceKey, SharedSource>;
using SourceCache = EngineCache<StreamRequest, std::shared_ptr<const SourceCacheEntry>>;
using ProviderAttemptMemo = EngineCache<ProviderSourceKey, StreamErrorKind>;
using RaceCache = EngineCache<StreamRequest, RaceOutcome>;
using UhdDiscoveryCache = EngineCache<StreamRequest, std::optional<StreamProvider>>;

RecentTouchesCache::Options recent_touches_options();
ProviderSourceCache::Options provider_source_cache_options();
SourceCache::Options source_cache_options();
ProviderAttemptMemo::Options provider_attempt_memo_options();
RaceCache::Options race_cache_options();
UhdDiscoveryCache::Options uhd_discovery_cache_options();

// At most two ultra-HD discoveries at a time; a discovery takes a permit
// without waiting and fails as busy when none is free.
inline constexpr std::size_t kUhdDiscoveryPermits = 2;



// --- memory caches of replies --------------------------------------------------

using CoverMemoryCache = EngineCache<std::string, SharedReply>;
// The single-flight record of each segment key while downloads share it.
using SegmentFillRegistry = segments::SegmentFillRegistry;

CoverMemoryCache::Options cover_cache_options(const EngineTuning& tuning);
SegmentFillRegistry::Options segment_fill_options();

std::uint64_t cover_entry_weigher(const std::string& key, const SharedReply& reply);

// --- the list ------------------------------------------------------------------


// X(member, type, options (may use `tuning`), trim)
#define VELTO_ENGINE_CACHES(X)                                                            \
  X(cover_cache, CoverMemoryCache, cover_cache_options(tuning), Empty)                    \
  X(segment_cache, SegmentMemoryCache, segment_cache_options(tuning), Empty)              \
  X(segment_fills, SegmentFillRegistry, segment_fill_options(), Keep)                     \
  X(recent_touches, RecentTouchesCache, recent_touches_options(), Keep)                   \
  X(provider_source_cache, ProviderSourceCache, provider_source_cache_options(), Empty)   \
  X(unready_master_cache, UnreadyMasterCache, unready_master_cache_options(), Empty)      \
  X(playlist_cache, PlaylistCache, playlist_cache_options(), Empty)                       \
  X(warmed_sources, WarmedSourcesCache, warmed_sources_options(), Keep)                   \
  X(probe_cache, ProbeCache, probe_cache_options(), Empty)                                \
  X(source_cache, SourceCache, source_cache_options(), Maintain)                          \
  X(provider_attempt_memo, ProviderAttemptMemo, provider_attempt_memo_options(), Empty)   \
  X(race_cache, RaceCache, race_cache_options(), Empty)                                   \
  X(playlist_resource_cache, PlaylistResourceCache, playlist_resource_cache_options(),    \
    Empty)                                                                                \
  X(uhd_discovery_cache, UhdDiscoveryCache, uhd_discovery_cache_options(), Keep)          \
  X(dns_cache, platform::outbound::DnsCache, platform::outbound::dns_cache_options(), Keep)

// One engine's caches, each built from its line of the list.
class EngineCaches {
 public:
  explicit EngineCaches(const EngineTuning& sizing) : tuning(sizing) {}
  EngineCaches(const EngineCaches&) = delete;
  EngineCaches& operator=(const EngineCaches&) = delete;

 private:
  // First, so every cache below can be sized from it.
  const EngineTuning tuning;

 public:
  VELTO_ENGINE_CACHES(VELTO_DECLARE_CACHE)

  // Each provider's own block, declared in its folder.
  MovyCaches movy;
  FramexCaches framex;
  TitlesCaches titles;

  // A memory-pressure trim: empties the caches marked Empty (the core list's
  // and every provider block's), then runs the
  // maintenance of every cache not marked Keep, which gives the memory back.
  // All the emptying happens before the trim first suspends, so an entry
  // stored while the maintenance runs is newer than the trim and survives.
  boost::asio::awaitable<void> trim();
};

// --- weighers and predicates -------------------------------------------------

// The shared weight of a resolved source kept under a key with `key_texts`.
std::uint32_t resolved_source_weight(const ResolvedSource& source, const StreamRequest& key_texts);

std::uint32_t provider_source_entry_weigher(const ProviderSourceKey& key, const SharedSource& source);
std::uint32_t source_entry_weigher(const StreamRequest& key,
                                   const std::shared_ptr<const SourceCacheEntry>& entry);
std::uint32_t race_entry_weigher(const StreamRequest& key, const RaceOutcome& outcome);


}  // namespace velto
