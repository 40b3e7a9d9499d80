// The titles provider's own caches, one block per engine: its list of
// providers, the stream replies of each title and episode, and their subtitle
// lists. The list generates the members and their part of a memory trim.
#pragma once

#include "velto/src/core/cache_options.hpp"
#include "velto/src/providers/provider_keys.hpp"

#include <cstdint>
#include <variant>

namespace velto {

using TitlesProvidersCache = EngineCache<std::monostate, SharedProviderIds>;
using TitlesStreamCache = EngineCache<TitlesStreamKey, SharedJson>;
using TitlesSubtitlesCache = EngineCache<TitlesSubtitlesKey, SharedTracks>;

TitlesProvidersCache::Options titles_providers_cache_options();
TitlesStreamCache::Options titles_stream_cache_options();
TitlesSubtitlesCache::Options titles_subtitles_cache_options();

// Matches every provider's entry of one title and episode.
struct TitlesStreamEntryMatches {
  TitleKey title;
  std::int32_t episode = 0;
  bool operator()(const TitlesStreamKey& key, const SharedJson&) const {
    return key.title == title && key.episode == episode;
  }
};

inline TitlesStreamEntryMatches titles_stream_entry_matches(TitleKey title, std::int32_t episode) {
  return {title, episode};
}

// X(member, type, options, trim)
#define VELTO_TITLES_CACHES(X)                                                   \
  X(providers, TitlesProvidersCache, titles_providers_cache_options(), Empty)    \
  X(streams, TitlesStreamCache, titles_stream_cache_options(), Empty)            \
  X(subtitles, TitlesSubtitlesCache, titles_subtitles_cache_options(), Empty)

struct TitlesCaches {
  TitlesCaches() = default;
  TitlesCaches(const TitlesCaches&) = delete;
  TitlesCaches& operator=(const TitlesCaches&) = delete;

  VELTO_TITLES_CACHES(VELTO_DECLARE_CACHE)

  // The two halves of a memory trim (see MovyCaches).
  void empty_for_trim();
  boost::asio::awaitable<void> maintain_after_trim();
};

}  // namespace velto
