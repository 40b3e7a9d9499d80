#include "velto/src/engine/caches.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace velto {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

template <typename Cache>
typename Cache::Options by_entries(std::uint64_t entries, std::chrono::nanoseconds ttl) {
  typename Cache::Options options;
  options.max_entries = entries;
  options.ttl = ttl;
  return options;
}

// Bounded by weight; a time to live and/or a time to idle.
template <typename Cache, typename Weigher>
typename Cache::Options by_weight(std::uint64_t bytes, Weigher weigher,
                                  std::optional<std::chrono::nanoseconds> ttl,
                                  std::optional<std::chrono::nanoseconds> tti = std::nullopt) {
  typename Cache::Options options;
  options.max_weight = bytes;
  options.weigher = [weigher](const auto& key, const auto& value) -> std::uint64_t {
    return weigher(key, value);
  };
  options.ttl = ttl;
  options.tti = tti;
  return options;
}

std::uint64_t compact_json_size(const SharedJson& value) {
  if (!value) return 0;
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
}

std::uint64_t text_size(const SharedText& text) { return text ? text->size() : 0; }

std::uint64_t optional_size(const std::optional<std::string>& text) { return text ? text->size() : 0; }

}  // namespace

// Built once, on first use, by the thread that gets there first while the
// others wait (function-local statics). Never destroyed, so nothing that runs
// at process exit can reach a dead cache.
#define VELTO_LAZY_CACHE(NAME, TYPE, OPTIONS) \
  TYPE& NAME() {                              \
    static TYPE* const cache = new TYPE(OPTIONS()); \
    return *cache;                            \
  }

// --- core caches -----------------------------------------------------------

RecentTouchesCache::Options recent_touches_options() {
  return by_entries<RecentTouchesCache>(50000, 600s);
}

ProviderSourceCache::Options provider_source_cache_options() {
  return by_weight<ProviderSourceCache>(32 * kMiB, provider_source_entry_weigher, 600s);
}

UnreadyMasterCache::Options unready_master_cache_options() {
  return by_entries<UnreadyMasterCache>(10000, 300s);
}

PlaylistCache::Options playlist_cache_options() {
  return by_weight<PlaylistCache>(64 * kMiB, playlist_entry_weigher, 300s);
}

WarmedSourcesCache::Options warmed_sources_options() {
  return by_entries<WarmedSourcesCache>(10000, 600s);
}

ProbeCache::Options probe_cache_options() { return by_entries<ProbeCache>(10000, 60s); }

SourceCache::Options source_cache_options() {
  // Kept while it is used; no time to live.
  return by_weight<SourceCache>(32 * kMiB, source_entry_weigher, std::nullopt, 6h);
}

ProviderAttemptMemo::Options provider_attempt_memo_options() {
  return by_entries<ProviderAttemptMemo>(10000, 15s);
}

RaceCache::Options race_cache_options() {
  return by_weight<RaceCache>(8 * kMiB, race_entry_weigher, 60s);
}

PlaylistResourceCache::Options playlist_resource_cache_options() {
  return by_weight<PlaylistResourceCache>(64 * kMiB, playlist_resource_entry_weigher, 300s);
}

UhdDiscoveryCache::Options uhd_discovery_cache_options() {
  return by_entries<UhdDiscoveryCache>(10000, 6h);
}

VELTO_LAZY_CACHE(RECENT_TOUCHES, RecentTouchesCache, recent_touches_options)
VELTO_LAZY_CACHE(PROVIDER_SOURCE_CACHE, ProviderSourceCache, provider_source_cache_options)
VELTO_LAZY_CACHE(UNREADY_MASTER_CACHE, UnreadyMasterCache, unready_master_cache_options)
VELTO_LAZY_CACHE(PLAYLIST_CACHE, PlaylistCache, playlist_cache_options)
VELTO_LAZY_CACHE(WARMED_SOURCES, WarmedSourcesCache, warmed_sources_options)
VELTO_LAZY_CACHE(PROBE_CACHE, ProbeCache, probe_cache_options)
VELTO_LAZY_CACHE(SOURCE_CACHE, SourceCache, source_cache_options)
VELTO_LAZY_CACHE(PROVIDER_ATTEMPT_MEMO, ProviderAttemptMemo, provider_attempt_memo_options)
VELTO_LAZY_CACHE(RACE_CACHE, RaceCache, race_cache_options)
VELTO_LAZY_CACHE(PLAYLIST_RESOURCE_CACHE, PlaylistResourceCache, playlist_resource_cache_options)
VELTO_LAZY_CACHE(UHD_DISCOVERY_CACHE, UhdDiscoveryCache, uhd_discovery_cache_options)

platform::sync::Semaphore& UHD_DISCOVERY_PERMITS() {
  static platform::sync::Semaphore* const permits = new platform::sync::Semaphore(kUhdDiscoveryPermits);
  return *permits;
}

// --- guard and provider caches ---------------------------------------------

DnsCache::Options dns_cache_options() { return by_entries<DnsCache>(4096, 30s); }

MovyIdMapCache::Options movy_id_map_cache_options() {
  return by_entries<MovyIdMapCache>(1024, 24h);
}

MovyServerMemo::Options movy_server_memo_options() {
  return by_entries<MovyServerMemo>(10000, 60s);
}

MovySeedCache::Options movy_seed_cache_options() { return by_entries<MovySeedCache>(1024, 25s); }

MovyJsonCache::Options movy_json_cache_options() {
  return by_weight<MovyJsonCache>(16 * kMiB, movy_json_entry_weigher, 90s);
}

MovySourcesCache::Options movy_sources_cache_options() {
  return by_weight<MovySourcesCache>(16 * kMiB, movy_sources_entry_weigher, 90s);
}

FramexJsonCache::Options framex_json_cache_options() {
  // Bounded by count and, so a few huge replies cannot hold much memory, by weight too.
  auto options = by_weight<FramexJsonCache>(16 * kMiB, framex_json_entry_weigher, 60s);
  options.max_entries = 256;
  return options;
}

FramexSourcesCache::Options framex_sources_cache_options() {
  return by_entries<FramexSourcesCache>(128, 600s);
}

TitlesProvidersCache::Options titles_providers_cache_options() {
  return by_entries<TitlesProvidersCache>(1, 600s);
}

TitlesStreamCache::Options titles_stream_cache_options() {
  return by_entries<TitlesStreamCache>(512, 120s);
}

TitlesSubtitlesCache::Options titles_subtitles_cache_options() {
  return by_entries<TitlesSubtitlesCache>(512, 1800s);
}

VELTO_LAZY_CACHE(DNS_CACHE, DnsCache, dns_cache_options)
VELTO_LAZY_CACHE(MOVY_ID_MAP_CACHE, MovyIdMapCache, movy_id_map_cache_options)
VELTO_LAZY_CACHE(MOVY_SERVER_MEMO, MovyServerMemo, movy_server_memo_options)
VELTO_LAZY_CACHE(MOVY_SEED_CACHE, MovySeedCache, movy_seed_cache_options)
VELTO_LAZY_CACHE(MOVY_JSON_CACHE, MovyJsonCache, movy_json_cache_options)
VELTO_LAZY_CACHE(MOVY_SOURCES_CACHE, MovySourcesCache, movy_sources_cache_options)
VELTO_LAZY_CACHE(FRAMEX_JSON_CACHE, FramexJsonCache, framex_json_cache_options)
VELTO_LAZY_CACHE(FRAMEX_SOURCES_CACHE, FramexSourcesCache, framex_sources_cache_options)
VELTO_LAZY_CACHE(TITLES_PROVIDERS_CACHE, TitlesProvidersCache, titles_providers_cache_options)
VELTO_LAZY_CACHE(TITLES_STREAM_CACHE, TitlesStreamCache, titles_stream_cache_options)
VELTO_LAZY_CACHE(TITLES_SUBTITLES_CACHE, TitlesSubtitlesCache, titles_subtitles_cache_options)

#undef VELTO_LAZY_CACHE

GuardedMap<std::string, std::chrono::steady_clock::time_point>& MOVY_COOLDOWNS() {
  static auto* const map = init_guarded_map<std::string, std::chrono::steady_clock::time_point>();
  return *map;
}

GuardedMap<StreamProvider, ProviderHealth>& PROVIDER_HEALTH() {
  static auto* const map = init_guarded_map<StreamProvider, ProviderHealth>();
  return *map;
}

// --- weighers ----------------------------------------------------------------

std::uint32_t saturate_weight(std::uint64_t weight) {
  constexpr std::uint64_t cap = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(weight < cap ? weight : cap);
}

std::uint32_t resolved_source_weight(const ResolvedSource& source, const StreamRequest& key_texts) {
  std::uint64_t sum = 0;
  sum = add(sum, source.url.size());
  sum = add(sum, text_size(source.master_text));
  sum = add(sum, source.candidate_key.size());
  sum = add(sum, optional_size(source.alt_url));
  sum = add(sum, optional_size(source.language));
  sum = add(sum, optional_size(source.details.server));
  for (const auto& language : source.details.languages) sum = add(sum, language.size());
  for (const auto& track : source.tracks) {
    sum = add(sum, track.src.size());
    sum = add(sum, track.label.size());
    sum = add(sum, track.language.size());
    sum = add(sum, track.kind.size());
    sum = add(sum, 128);
  }
  sum = add(sum, key_texts.anikoto_episode_id.size());
  sum = add(sum, key_texts.language.size());
  sum = add(sum, key_texts.session.size());
  return saturate_weight(add(sum, 512));
}

std::uint32_t playlist_entry_weigher(const std::string& key, const SharedText& text) {
  return saturate_weight(add(add(key.size(), text_size(text)), 128));
}

std::uint32_t playlist_resource_entry_weigher(const std::string& key, const PlaylistResources& value) {
  std::uint64_t sum = add(key.size(), text_size(value.text));
  if (value.addresses) {
    for (const auto& address : *value.addresses) sum = add(add(sum, address.size()), 24);
  }
  return saturate_weight(add(sum, 128));
}

std::uint32_t provider_source_entry_weigher(const ProviderSourceKey& key, const SharedSource& source) {
  return source ? resolved_source_weight(*source, key.request) : saturate_weight(512);
}

std::uint32_t source_entry_weigher(const StreamRequest& key,
                                   const std::shared_ptr<const SourceCacheEntry>& entry) {
  if (!entry || !entry->source) return resolved_source_weight(ResolvedSource{}, key);
  return resolved_source_weight(*entry->source, key);
}

std::uint32_t race_entry_weigher(const StreamRequest& key, const RaceOutcome& outcome) {
  return outcome ? resolved_source_weight(*outcome, key) : 256;
}

std::uint32_t movy_json_entry_weigher(const std::string& key, const SharedJson& value) {
  return saturate_weight(add(add(key.size(), compact_json_size(value)), 128));
}

std::uint32_t movy_sources_entry_weigher(const MovySourcesKey&, const SharedJson& value) {
  return saturate_weight(compact_json_size(value));
}

std::uint32_t framex_json_entry_weigher(const std::string& key, const SharedJson& value) {
  return movy_json_entry_weigher(key, value);
}

}  // namespace velto
