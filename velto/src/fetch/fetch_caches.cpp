/*
 * Bounds two caches by entry count and the playlist cache by weight, so long texts use up its
 * budget faster.
 */
#include "velto/src/fetch/fetch_caches.hpp"

namespace velto {

using namespace std::chrono_literals;

UnreadyMasterCache::Options unready_master_cache_options() {
  return by_entries<UnreadyMasterCache>(10000, 300s);
}

PlaylistCache::Options playlist_cache_options() {
  return by_weight<PlaylistCache>(64 * kCacheMiB, playlist_entry_weigher, 300s);
}

ProbeCache::Options probe_cache_options() { return by_entries<ProbeCache>(10000, 60s); }

std::uint32_t playlist_entry_weigher(const std::string& key, const SharedText& text) {
  // A 100-byte key with a 5000-byte text weighs 5228; a null text adds nothing.
  return saturate_weight(saturating_sum(saturating_sum(key.size(), text ? text->size() : 0), 128));
}

}  // namespace velto
