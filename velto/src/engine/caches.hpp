// The engine's process-wide caches and guarded maps. Each is built on first
// use, exactly once even when first reached from several threads, and never
// dropped. Each `<name>_options()` gives the bound and expiry its global is
// built with, so tests can build the same cache on a manual clock.
#pragma once

#include "platform/cache/cache.hpp"
#include "platform/sync/semaphore.hpp"
#include "velto/src/sources/provider_health.hpp"
#include "velto/src/providers/provider_keys.hpp"
#include "velto/src/sources/resolved_source.hpp"
#include "velto/src/sources/source_cache_entry.hpp"
#include "velto/src/sources/source_key.hpp"
#include "velto/src/errors/stream_error.hpp"
#include "velto/src/sources/stream_request.hpp"

#include <boost/asio/ip/address.hpp>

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

template <typename K, typename V>
using EngineCache = platform::cache::Cache<K, V>;

// The value of a cache whose entries only mark a key as present.
using Presence = std::monostate;

// A master playlist text and the absolute addresses of its resources, built from it.
struct PlaylistResources {
  SharedText text;
  std::shared_ptr<const std::vector<std::string>> addresses;
};

// The outcome of an ultra-HD discovery race; null when no provider had one.
using RaceOutcome = SharedSource;

using SharedAddresses = std::shared_ptr<const std::vector<boost::asio::ip::address>>;

// --- core caches -----------------------------------------------------------

using RecentTouchesCache = EngineCache<std::string, Presence>;
using ProviderSourceCache = EngineCache<ProviderSourceKey, SharedSource>;
using UnreadyMasterCache = EngineCache<std::string, Presence>;
using PlaylistCache = EngineCache<std::string, SharedText>;
using WarmedSourcesCache = EngineCache<std::uint64_t, Presence>;
using ProbeCache = EngineCache<std::string, Presence>;
using SourceCache = EngineCache<StreamRequest, std::shared_ptr<const SourceCacheEntry>>;
using ProviderAttemptMemo = EngineCache<ProviderSourceKey, StreamErrorKind>;
using RaceCache = EngineCache<StreamRequest, RaceOutcome>;
using PlaylistResourceCache = EngineCache<std::string, PlaylistResources>;
using UhdDiscoveryCache = EngineCache<StreamRequest, std::optional<StreamProvider>>;

RecentTouchesCache::Options recent_touches_options();
ProviderSourceCache::Options provider_source_cache_options();
UnreadyMasterCache::Options unready_master_cache_options();
PlaylistCache::Options playlist_cache_options();
WarmedSourcesCache::Options warmed_sources_options();
ProbeCache::Options probe_cache_options();
SourceCache::Options source_cache_options();
ProviderAttemptMemo::Options provider_attempt_memo_options();
RaceCache::Options race_cache_options();
PlaylistResourceCache::Options playlist_resource_cache_options();
UhdDiscoveryCache::Options uhd_discovery_cache_options();

// Disk cache files whose time was refreshed lately (presence only).
RecentTouchesCache& RECENT_TOUCHES();
// Each provider's source for a request.
ProviderSourceCache& PROVIDER_SOURCE_CACHE();
// Master playlists that recently failed their readiness check: an entry means
// the master is unusable for now.
UnreadyMasterCache& UNREADY_MASTER_CACHE();
// Fetched playlists under "<provider label>:<address>".
PlaylistCache& PLAYLIST_CACHE();
// Generations of sources whose master was warmed up lately.
WarmedSourcesCache& WARMED_SOURCES();
// Media addresses whose readiness probe succeeded lately.
ProbeCache& PROBE_CACHE();
// The chosen source of each whole request; kept while it is used.
SourceCache& SOURCE_CACHE();
// The error kind of each provider's recent failed attempt.
ProviderAttemptMemo& PROVIDER_ATTEMPT_MEMO();
// Ultra-HD discovery outcomes, empty ones included, by the request part of a source key.
RaceCache& RACE_CACHE();
// Playlist resource lists, valid for the very playlist text they were built from.
PlaylistResourceCache& PLAYLIST_RESOURCE_CACHE();
// Which provider offered 2160p for a request, or that none did.
UhdDiscoveryCache& UHD_DISCOVERY_CACHE();

// At most two ultra-HD discoveries at a time; a discovery takes a permit
// without waiting and fails as busy when none is free.
platform::sync::Semaphore& UHD_DISCOVERY_PERMITS();
inline constexpr std::size_t kUhdDiscoveryPermits = 2;

// --- guard and provider caches ---------------------------------------------

using DnsCache = EngineCache<std::string, SharedAddresses>;
using MovyIdMapCache = EngineCache<MovyIdKey, MovyMedia>;
using MovyServerMemo = EngineCache<MovyServerKey, MovyServerNote>;
using MovySeedCache = EngineCache<std::uint32_t, MovySeed>;
using MovyJsonCache = EngineCache<std::string, SharedJson>;
using MovySourcesCache = EngineCache<MovySourcesKey, SharedJson>;
using FramexJsonCache = EngineCache<std::string, SharedJson>;
using FramexSourcesCache = EngineCache<FramexSourcesKey, FramexCandidates>;
using TitlesProvidersCache = EngineCache<std::monostate, SharedProviderIds>;
using TitlesStreamCache = EngineCache<TitlesStreamKey, SharedJson>;
using TitlesSubtitlesCache = EngineCache<TitlesSubtitlesKey, SharedTracks>;

DnsCache::Options dns_cache_options();
MovyIdMapCache::Options movy_id_map_cache_options();
MovyServerMemo::Options movy_server_memo_options();
MovySeedCache::Options movy_seed_cache_options();
MovyJsonCache::Options movy_json_cache_options();
MovySourcesCache::Options movy_sources_cache_options();
FramexJsonCache::Options framex_json_cache_options();
FramexSourcesCache::Options framex_sources_cache_options();
TitlesProvidersCache::Options titles_providers_cache_options();
TitlesStreamCache::Options titles_stream_cache_options();
TitlesSubtitlesCache::Options titles_subtitles_cache_options();

// Public addresses of each host name, as the engine's resolver found them.
DnsCache& DNS_CACHE();
MovyIdMapCache& MOVY_ID_MAP_CACHE();
MovyServerMemo& MOVY_SERVER_MEMO();
MovySeedCache& MOVY_SEED_CACHE();
MovyJsonCache& MOVY_JSON_CACHE();
MovySourcesCache& MOVY_SOURCES_CACHE();
FramexJsonCache& FRAMEX_JSON_CACHE();
FramexSourcesCache& FRAMEX_SOURCES_CACHE();
// One entry, under the empty key: the titles service's provider ids.
TitlesProvidersCache& TITLES_PROVIDERS_CACHE();
TitlesStreamCache& TITLES_STREAM_CACHE();
TitlesSubtitlesCache& TITLES_SUBTITLES_CACHE();

// A map behind one plain lock, held only for one lookup or update through
// with(), never across a suspension.
template <typename K, typename V>
class GuardedMap {
 public:
  // Runs `f(map)` under the lock and returns its result.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(map_);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<K, V> map_;
};

template <typename K, typename V>
GuardedMap<K, V>* init_guarded_map() {
  return new GuardedMap<K, V>();
}

// The end of each movy host's cooldown; entries are overwritten, never removed.
GuardedMap<std::string, std::chrono::steady_clock::time_point>& MOVY_COOLDOWNS();
// The circuit breaker of each provider.
GuardedMap<StreamProvider, ProviderHealth>& PROVIDER_HEALTH();

// --- weighers and predicates -------------------------------------------------

// The smaller of `weight` and 2^32 - 1.
std::uint32_t saturate_weight(std::uint64_t weight);

// The shared weight of a resolved source kept under a key with `key_texts`.
std::uint32_t resolved_source_weight(const ResolvedSource& source, const StreamRequest& key_texts);

std::uint32_t playlist_entry_weigher(const std::string& key, const SharedText& text);
std::uint32_t playlist_resource_entry_weigher(const std::string& key, const PlaylistResources& value);
std::uint32_t provider_source_entry_weigher(const ProviderSourceKey& key, const SharedSource& source);
std::uint32_t source_entry_weigher(const StreamRequest& key,
                                   const std::shared_ptr<const SourceCacheEntry>& entry);
std::uint32_t race_entry_weigher(const StreamRequest& key, const RaceOutcome& outcome);
std::uint32_t movy_json_entry_weigher(const std::string& key, const SharedJson& value);
std::uint32_t movy_sources_entry_weigher(const MovySourcesKey& key, const SharedJson& value);
std::uint32_t framex_json_entry_weigher(const std::string& key, const SharedJson& value);

// Matches every server's (or every provider's) entry of one title and episode.
struct MovySourcesEntryMatches {
  TitleKey title;
  std::uint32_t episode = 0;
  bool operator()(const MovySourcesKey& key, const SharedJson&) const {
    return key.title == title && key.episode == episode;
  }
};
struct TitlesStreamEntryMatches {
  TitleKey title;
  std::int32_t episode = 0;
  bool operator()(const TitlesStreamKey& key, const SharedJson&) const {
    return key.title == title && key.episode == episode;
  }
};

inline MovySourcesEntryMatches movy_sources_entry_matches(TitleKey title, std::uint32_t episode) {
  return {title, episode};
}
inline TitlesStreamEntryMatches titles_stream_entry_matches(TitleKey title, std::int32_t episode) {
  return {title, episode};
}

}  // namespace velto

// A caller that is cancelled while it waits for a shared load gets this kind;
// it has gone away, so nobody reads it as an answer.
template <>
struct platform::sync::CancelledError<velto::StreamErrorKind> {
  static velto::StreamErrorKind make() { return velto::StreamErrorKind::Upstream; }
};
