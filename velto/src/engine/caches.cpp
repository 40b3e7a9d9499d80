/*
 * Sets the limits of the engine's in-memory caches, estimates what their entries cost and shrinks
 * them on request. The reply caches take their size and lifetime from the engine tuning, while the
 * others use fixed values, bounded by entry count, by weight or by both. Weighers approximate an
 * entry's bytes from its text sizes plus flat allowances; they add in 64 bits without wrapping and
 * clamp to 32 bits at the end. trim() goes through the engine's cache list twice, first emptying
 * and then running pending maintenance.
 */
#include "velto/src/engine/caches.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace velto {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Stops at the maximum instead of wrapping, which would make a huge entry look tiny. The test
// subtracts because a + b could itself overflow: with a five below the maximum and b = 10, 10 > 5
// yields the maximum.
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
  // The generic lambda lets weighers with different key and value types share this helper, and
  // widens their 32-bit result to 64 bits.
  options.weigher = [weigher](const auto& key, const auto& value) -> std::uint64_t {
    return weigher(key, value);
  };
  options.ttl = ttl;
  options.tti = tti;
  return options;
}

// Serialises the whole document just to measure it, so the cost grows with the value. Invalid
// UTF-8 is replaced, because the default handler would throw from inside a weigher. Null counts as
// 0.
std::uint64_t compact_json_size(const SharedJson& value) {
  if (!value) return 0;
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
}

std::uint64_t text_size(const SharedText& text) { return text ? text->size() : 0; }

std::uint64_t optional_size(const std::optional<std::string>& text) { return text ? text->size() : 0; }

}  // namespace

// --- memory caches of replies ---------------------------------------------------

constexpr std::uint64_t kCoverEntryOverhead = 200;
constexpr std::uint64_t kSegmentEntryOverhead = 256;
// A fill record nobody has asked for in this long is dropped, unless a fill
// of it still runs.
constexpr auto kFillIdle = 600s;

// Counts the body and the flat allowance, not the key: a 1,000-byte body weighs 1,200 and a null
// reply 200.
std::uint64_t cover_entry_weigher(const std::string&, const SharedReply& reply) {
  return saturate_weight(add(reply ? reply->body.size() : 0, kCoverEntryOverhead));
}

std::uint64_t segment_entry_weigher(const SegmentCacheKey&, const SharedReply& reply) {
  return saturate_weight(add(reply ? reply->body.size() : 0, kSegmentEntryOverhead));
}

CoverMemoryCache::Options cover_cache_options(const EngineTuning& tuning) {
  return {.max_weight = tuning.cover_cache_bytes,
          .weigher = cover_entry_weigher,
          .ttl = std::chrono::seconds(tuning.memory_cache_ttl_secs)};
}

SegmentMemoryCache::Options segment_cache_options(const EngineTuning& tuning) {
  return {.max_weight = tuning.segment_cache_bytes,
          .weigher = segment_entry_weigher,
          .ttl = std::chrono::seconds(tuning.memory_cache_ttl_secs)};
}

SegmentFillRegistry::Options segment_fill_options() { return {.idle = kFillIdle}; }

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

// The six hours are passed as idle time, so each use extends an entry's life.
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

// Six hours here is a time to live, unlike the same figure in source_cache_options.
UhdDiscoveryCache::Options uhd_discovery_cache_options() {
  return by_entries<UhdDiscoveryCache>(10000, 6h);
}


// --- guard and provider caches ---------------------------------------------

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
  // The weight limit takes over once entries average more than 65,536 bytes, since 256 of those
  // make exactly 16 MiB.
  options.max_entries = 256;
  return options;
}

FramexSourcesCache::Options framex_sources_cache_options() {
  return by_entries<FramexSourcesCache>(128, 600s);
}

// Room for a single entry, so the list is held under one key at a time.
TitlesProvidersCache::Options titles_providers_cache_options() {
  return by_entries<TitlesProvidersCache>(1, 600s);
}

TitlesStreamCache::Options titles_stream_cache_options() {
  return by_entries<TitlesStreamCache>(512, 120s);
}

TitlesSubtitlesCache::Options titles_subtitles_cache_options() {
  return by_entries<TitlesSubtitlesCache>(512, 1800s);
}


// --- the trim ------------------------------------------------------------------

boost::asio::awaitable<void> EngineCaches::trim() {
// The parameter replaces the last word of CacheTrim::trim with the policy of each list row. As
// this is not a template, the branch not taken is still checked, so every listed cache type needs
// both invalidate_all and run_pending_tasks.
#define VELTO_EMPTY_CACHE(member, Type, options, trim) \
  if constexpr (CacheTrim::trim == CacheTrim::Empty) member.invalidate_all();
  // All emptying happens before the first co_await, so maintenance starts on caches that are
  // already emptied. The second pass takes one cache after another and uses members across
  // suspensions, so this object has to outlive the coroutine.
  VELTO_ENGINE_CACHES(VELTO_EMPTY_CACHE)
#undef VELTO_EMPTY_CACHE
#define VELTO_MAINTAIN_CACHE(member, Type, options, trim) \
  if constexpr (CacheTrim::trim != CacheTrim::Keep) co_await member.run_pending_tasks();
  VELTO_ENGINE_CACHES(VELTO_MAINTAIN_CACHE)
#undef VELTO_MAINTAIN_CACHE
}

// --- weighers ----------------------------------------------------------------

std::uint32_t saturate_weight(std::uint64_t weight) {
  // A plain cast would keep only the low 32 bits: 5 GiB would weigh as 1 GiB. Clamping keeps an
  // oversized entry at the largest weight instead.
  constexpr std::uint64_t cap = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(weight < cap ? weight : cap);
}

// Adds up the texts of the source and of the request used as its key. A source with a 100-byte URL
// and nothing else weighs 612.
std::uint32_t resolved_source_weight(const ResolvedSource& source, const StreamRequest& key_texts) {
  std::uint64_t sum = 0;
  sum = add(sum, source.url.size());
  sum = add(sum, text_size(source.master_text));
  // When both handles are equal the text is held once and counted once: a shared 100,000-byte
  // master adds 100,000, not 200,000.
  if (source.composed_master != source.master_text) sum = add(sum, text_size(source.composed_master));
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
    // A flat allowance per track, so many tracks with short texts still carry weight.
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

// Each address costs its length plus 24. A 40-byte key, 1,000 bytes of text and two 60-byte
// addresses weigh 40 + 1,000 + 168 + 128 = 1,336.
std::uint32_t playlist_resource_entry_weigher(const std::string& key, const PlaylistResources& value) {
  std::uint64_t sum = add(key.size(), text_size(value.text));
  if (value.addresses) {
    for (const auto& address : *value.addresses) sum = add(add(sum, address.size()), 24);
  }
  return saturate_weight(add(sum, 128));
}

std::uint32_t provider_source_entry_weigher(const ProviderSourceKey& key, const SharedSource& source) {
  // A null source weighs a flat 512, without the key's texts.
  return source ? resolved_source_weight(*source, key.request) : saturate_weight(512);
}

std::uint32_t source_entry_weigher(const StreamRequest& key,
                                   const std::shared_ptr<const SourceCacheEntry>& entry) {
  // An entry without a source is weighed as a default-constructed one, so the key's texts and the
  // flat 512 still count.
  if (!entry || !entry->source) return resolved_source_weight(ResolvedSource{}, key);
  return resolved_source_weight(*entry->source, key);
}

std::uint32_t race_entry_weigher(const StreamRequest& key, const RaceOutcome& outcome) {
  // An empty outcome weighs a flat 256, whatever the key holds.
  return outcome ? resolved_source_weight(*outcome, key) : 256;
}

std::uint32_t movy_json_entry_weigher(const std::string& key, const SharedJson& value) {
  return saturate_weight(add(add(key.size(), compact_json_size(value)), 128));
}

// Weighs the serialised value alone, with neither key nor allowance, so a null value weighs 0.
std::uint32_t movy_sources_entry_weigher(const MovySourcesKey&, const SharedJson& value) {
  return saturate_weight(compact_json_size(value));
}

std::uint32_t framex_json_entry_weigher(const std::string& key, const SharedJson& value) {
  return movy_json_entry_weigher(key, value);
}

}  // namespace velto
