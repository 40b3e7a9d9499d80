// The movy provider's own caches and shared state, one block per engine:
// the id mapping, the servers that failed lately, the seed, the API's JSON
// and sources replies, and the permits every movy request takes. The list
// generates the members and their part of a memory trim.
#pragma once

#include "platform/sync/semaphore.hpp"
#include "velto/src/core/cache_options.hpp"
#include "velto/src/providers/provider_keys.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace velto {

using MovyIdMapCache = EngineCache<MovyIdKey, MovyMedia>;
using MovyServerMemo = EngineCache<MovyServerKey, MovyServerNote>;
using MovySeedCache = EngineCache<std::uint32_t, MovySeed>;
using MovyJsonCache = EngineCache<std::string, SharedJson>;
using MovySourcesCache = EngineCache<MovySourcesKey, SharedJson>;

MovyIdMapCache::Options movy_id_map_cache_options();
MovyServerMemo::Options movy_server_memo_options();
MovySeedCache::Options movy_seed_cache_options();
MovyJsonCache::Options movy_json_cache_options();
MovySourcesCache::Options movy_sources_cache_options();

std::uint32_t movy_json_entry_weigher(const std::string& key, const SharedJson& value);
std::uint32_t movy_sources_entry_weigher(const MovySourcesKey& key, const SharedJson& value);

// The size of a JSON document written compactly; 0 for none.
std::uint64_t compact_json_size(const SharedJson& value);

// Matches every server's entry of one title and episode.
struct MovySourcesEntryMatches {
  TitleKey title;
  std::uint32_t episode = 0;
  bool operator()(const MovySourcesKey& key, const SharedJson&) const {
    return key.title == title && key.episode == episode;
  }
};

inline MovySourcesEntryMatches movy_sources_entry_matches(TitleKey title, std::uint32_t episode) {
  return {title, episode};
}

// Requests to the movy services in flight at once, per engine.
inline constexpr std::size_t kMovyPermits = 4;

// X(member, type, options, trim)
#define VELTO_MOVY_CACHES(X)                                             \
  X(id_map, MovyIdMapCache, movy_id_map_cache_options(), Empty)          \
  X(server_memo, MovyServerMemo, movy_server_memo_options(), Empty)      \
  X(seeds, MovySeedCache, movy_seed_cache_options(), Empty)              \
  X(json, MovyJsonCache, movy_json_cache_options(), Empty)               \
  X(sources, MovySourcesCache, movy_sources_cache_options(), Empty)

struct MovyCaches {
  MovyCaches() = default;
  MovyCaches(const MovyCaches&) = delete;
  MovyCaches& operator=(const MovyCaches&) = delete;

  VELTO_MOVY_CACHES(VELTO_DECLARE_CACHE)
  // Taken without waiting by every movy seed, sources and JSON request.
  platform::sync::Semaphore permits{kMovyPermits};

  // The two halves of a memory trim: the emptying never suspends, so the
  // engine empties every block before it maintains any.
  void empty_for_trim();
  boost::asio::awaitable<void> maintain_after_trim();
};

}  // namespace velto
