/*
 * Sets the limits of the titles caches and expands the cache list into both trim steps, so a cache
 * added to that list joins them without a change here.
 */
#include "velto/src/providers/titles/titles_caches.hpp"

namespace velto {

using namespace std::chrono_literals;

TitlesProvidersCache::Options titles_providers_cache_options() {
  // std::monostate has a single value, so one entry is all this cache can hold.
  return by_entries<TitlesProvidersCache>(1, 600s);
}

TitlesStreamCache::Options titles_stream_cache_options() { return by_entries<TitlesStreamCache>(512, 120s); }

TitlesSubtitlesCache::Options titles_subtitles_cache_options() {
  return by_entries<TitlesSubtitlesCache>(512, 1800s);
}

void TitlesCaches::empty_for_trim() { VELTO_TITLES_CACHES(VELTO_EMPTY_CACHE) }

boost::asio::awaitable<void> TitlesCaches::maintain_after_trim() { VELTO_TITLES_CACHES(VELTO_MAINTAIN_CACHE) }

}  // namespace velto
