// The names shared by the segment caches: the key text of one upstream
// resource and the labels a cached reply tells its origin by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velto/src/segments/cached_reply.hpp"
#include "velto/src/core/stream_provider.hpp"

namespace velto::segments {

// "anikoto:v2:<provider label>:<stripped|raw>:<url>", without escaping: the
// same text keys the memory cache, the fill registry and (hashed) the disk
// file, so it never changes.
SegmentCacheKey segment_cache_key(StreamProvider provider, bool strip_prefix, std::string_view url);

// The value of "X-Cache" on a reply built from a cache or a fill.
enum class CacheStatus : std::uint8_t {
  Hit = 0,        // a fresh memory entry
  Disk = 1,       // a disk entry
  Miss = 2,       // a new upstream download
  Coalesced = 3,  // waited for or joined another request's fill
};

constexpr std::string_view cache_status_text(CacheStatus status) {
  switch (status) {
    case CacheStatus::Hit: return "HIT";
    case CacheStatus::Disk: return "DISK";
    case CacheStatus::Miss: return "MISS";
    case CacheStatus::Coalesced: return "COALESCED";
  }
  return "MISS";
}

}  // namespace velto::segments
