#include "velto/src/segments/segment_caches.hpp"

namespace velto {

using namespace std::chrono_literals;

namespace {
// What an entry costs beyond its body: the key, the headers and the node.
constexpr std::uint64_t kSegmentEntryOverhead = 256;
}  // namespace

std::uint64_t segment_entry_weigher(const SegmentCacheKey&, const SharedReply& reply) {
  return saturate_weight(saturating_sum(reply ? reply->body.size() : 0, kSegmentEntryOverhead));
}

SegmentMemoryCache::Options segment_cache_options(const EngineTuning& tuning) {
  return {.max_weight = tuning.segment_cache_bytes,
          .weigher = segment_entry_weigher,
          .ttl = std::chrono::seconds(tuning.memory_cache_ttl_secs)};
}

WarmedSourcesCache::Options warmed_sources_options() {
  return by_entries<WarmedSourcesCache>(10000, 600s);
}

PlaylistResourceCache::Options playlist_resource_cache_options() {
  return by_weight<PlaylistResourceCache>(64 * kCacheMiB, playlist_resource_entry_weigher, 300s);
}

std::uint32_t playlist_resource_entry_weigher(const std::string& key, const PlaylistResources& value) {
  std::uint64_t sum = saturating_sum(key.size(), value.text ? value.text->size() : 0);
  if (value.addresses) {
    for (const auto& address : *value.addresses) {
      sum = saturating_sum(saturating_sum(sum, address.size()), 24);
    }
  }
  return saturate_weight(saturating_sum(sum, 128));
}

}  // namespace velto
