#include "velto/src/providers/framex/framex_caches.hpp"

#include "velto/src/providers/movy/movy_caches.hpp"

namespace velto {

using namespace std::chrono_literals;

FramexJsonCache::Options framex_json_cache_options() {
  // Bounded by count and, so a few huge replies cannot hold much memory, by weight too.
  auto options = by_weight<FramexJsonCache>(16 * kCacheMiB, framex_json_entry_weigher, 60s);
  options.max_entries = 256;
  return options;
}

FramexSourcesCache::Options framex_sources_cache_options() { return by_entries<FramexSourcesCache>(128, 600s); }

std::uint32_t framex_json_entry_weigher(const std::string& key, const SharedJson& value) {
  return movy_json_entry_weigher(key, value);
}

void FramexCaches::empty_for_trim() { VELTO_FRAMEX_CACHES(VELTO_EMPTY_CACHE) }

boost::asio::awaitable<void> FramexCaches::maintain_after_trim() { VELTO_FRAMEX_CACHES(VELTO_MAINTAIN_CACHE) }

}  // namespace velto
