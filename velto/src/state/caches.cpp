/*
 * Supplies the bounds, expiries and weighers behind the engine's cache list, and the trim that
 * walks that list. Caches whose entries hold sizeable text or bodies are bounded by weight, the
 * others by entry count. Weights are summed in 64 bits with saturation and pass through
 * saturate_weight at the end, so a huge entry cannot wrap round to a small weight.
 */
#include "velto/src/state/caches.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace velto {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = kCacheMiB;

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return saturating_sum(a, b); }



std::uint64_t text_size(const SharedText& text) { return text ? text->size() : 0; }

std::uint64_t optional_size(const std::optional<std::string>& text) { return text ? text->size() : 0; }

}  // namespace

// --- memory caches of replies ---------------------------------------------------

constexpr std::uint64_t kCoverEntryOverhead = 200;
// A fill record nobody has asked for in this long is dropped, unless a fill
// of it still runs.
constexpr auto kFillIdle = 600s;

// A null reply still weighs the overhead, so empty entries count towards the bound too. The key's
// length is not counted.
std::uint64_t cover_entry_weigher(const std::string&, const SharedReply& reply) {
  return saturate_weight(add(reply ? reply->body.size() : 0, kCoverEntryOverhead));
}

CoverMemoryCache::Options cover_cache_options(const EngineTuning& tuning) {
  return {.max_weight = tuning.cover_cache_bytes,
          .weigher = cover_entry_weigher,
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

SourceCache::Options source_cache_options() {
  // Kept while it is used; no time to live.
  return by_weight<SourceCache>(32 * kMiB, source_entry_weigher, std::nullopt, 6h);
}

// The values are error kinds, so the 15 seconds limit how long a failure is remembered.
ProviderAttemptMemo::Options provider_attempt_memo_options() {
  return by_entries<ProviderAttemptMemo>(10000, 15s);
}

RaceCache::Options race_cache_options() {
  return by_weight<RaceCache>(8 * kMiB, race_entry_weigher, 60s);
}

UhdDiscoveryCache::Options uhd_discovery_cache_options() {
  return by_entries<UhdDiscoveryCache>(10000, 6h);
}




// --- the trim ------------------------------------------------------------------

boost::asio::awaitable<void> EngineCaches::trim() {
  // The list is expanded twice, once to empty and once to maintain. The provider blocks are
  // outside that list, so a new block needs a line by hand in both halves, with its emptying
  // before the first co_await.
  VELTO_ENGINE_CACHES(VELTO_EMPTY_CACHE)
  movy.empty_for_trim();
  framex.empty_for_trim();
  titles.empty_for_trim();
  VELTO_ENGINE_CACHES(VELTO_MAINTAIN_CACHE)
  co_await movy.maintain_after_trim();
  co_await framex.maintain_after_trim();
  co_await titles.maintain_after_trim();
}

// --- weighers ----------------------------------------------------------------

std::uint32_t resolved_source_weight(const ResolvedSource& source, const StreamRequest& key_texts) {
  // Counts the texts of the source and its key, 128 more per track and a flat 512. A 100-byte URL
  // with a 1000-byte master and nothing else weighs 1612.
  std::uint64_t sum = 0;
  sum = add(sum, source.url.size());
  sum = add(sum, text_size(source.master_text));
  // This compares pointers, not contents: a text shared by both members is counted once, while
  // equal texts held separately count twice.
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
    sum = add(sum, 128);
  }
  sum = add(sum, key_texts.anikoto_episode_id.size());
  sum = add(sum, key_texts.language.size());
  sum = add(sum, key_texts.session.size());
  return saturate_weight(add(sum, 512));
}

std::uint32_t provider_source_entry_weigher(const ProviderSourceKey& key, const SharedSource& source) {
  return source ? resolved_source_weight(*source, key.request) : saturate_weight(512);
}

std::uint32_t source_entry_weigher(const StreamRequest& key,
                                   const std::shared_ptr<const SourceCacheEntry>& entry) {
  // An empty source stands in for the absent one, so the key's texts and the flat part are still
  // counted.
  if (!entry || !entry->source) return resolved_source_weight(ResolvedSource{}, key);
  return resolved_source_weight(*entry->source, key);
}

std::uint32_t race_entry_weigher(const StreamRequest& key, const RaceOutcome& outcome) {
  // A null outcome is a stored answer as well, and its flat weight keeps such entries within the
  // bound.
  return outcome ? resolved_source_weight(*outcome, key) : 256;
}


}  // namespace velto
