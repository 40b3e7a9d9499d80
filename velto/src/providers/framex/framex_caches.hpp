// The framex provider's own caches and shared state, one block per engine:
// the API's JSON replies, the candidates of each anime episode, and the API
// mirror that last gave a definite answer. The list generates the members and
// their part of a memory trim.
#pragma once

#include "velto/src/core/cache_options.hpp"
#include "velto/src/providers/provider_keys.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velto {

using FramexJsonCache = EngineCache<std::string, SharedJson>;
using FramexSourcesCache = EngineCache<FramexSourcesKey, FramexCandidates>;

FramexJsonCache::Options framex_json_cache_options();
FramexSourcesCache::Options framex_sources_cache_options();

std::uint32_t framex_json_entry_weigher(const std::string& key, const SharedJson& value);

// X(member, type, options, trim)
#define VELTO_FRAMEX_CACHES(X)                                            \
  X(json, FramexJsonCache, framex_json_cache_options(), Keep)             \
  X(sources, FramexSourcesCache, framex_sources_cache_options(), Empty)

struct FramexCaches {
  FramexCaches() = default;
  FramexCaches(const FramexCaches&) = delete;
  FramexCaches& operator=(const FramexCaches&) = delete;

  VELTO_FRAMEX_CACHES(VELTO_DECLARE_CACHE)
  // The API mirror that last gave a definite answer; races start there.
  std::atomic<std::size_t> preferred_mirror{0};

  // The two halves of a memory trim (see MovyCaches).
  void empty_for_trim();
  boost::asio::awaitable<void> maintain_after_trim();
};

}  // namespace velto
