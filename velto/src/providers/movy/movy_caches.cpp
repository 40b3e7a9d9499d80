#include "velto/src/providers/movy/movy_caches.hpp"

#include <nlohmann/json.hpp>

namespace velto {

using namespace std::chrono_literals;

MovyIdMapCache::Options movy_id_map_cache_options() { return by_entries<MovyIdMapCache>(1024, 24h); }

MovyServerMemo::Options movy_server_memo_options() { return by_entries<MovyServerMemo>(10000, 60s); }

MovySeedCache::Options movy_seed_cache_options() { return by_entries<MovySeedCache>(1024, 25s); }

MovyJsonCache::Options movy_json_cache_options() {
  return by_weight<MovyJsonCache>(16 * kCacheMiB, movy_json_entry_weigher, 90s);
}

MovySourcesCache::Options movy_sources_cache_options() {
  return by_weight<MovySourcesCache>(16 * kCacheMiB, movy_sources_entry_weigher, 90s);
}

std::uint64_t compact_json_size(const SharedJson& value) {
  if (!value) return 0;
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
}

std::uint32_t movy_json_entry_weigher(const std::string& key, const SharedJson& value) {
  return saturate_weight(saturating_sum(saturating_sum(key.size(), compact_json_size(value)), 128));
}

std::uint32_t movy_sources_entry_weigher(const MovySourcesKey&, const SharedJson& value) {
  return saturate_weight(compact_json_size(value));
}

void MovyCaches::empty_for_trim() { VELTO_MOVY_CACHES(VELTO_EMPTY_CACHE) }

boost::asio::awaitable<void> MovyCaches::maintain_after_trim() { VELTO_MOVY_CACHES(VELTO_MAINTAIN_CACHE) }

}  // namespace velto
