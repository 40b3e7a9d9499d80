// Completed replies kept in the engine's memory caches (covers and segments).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velto {

struct CachedReply {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using SharedReply = std::shared_ptr<const CachedReply>;

// The text key of the segment memory cache and of the fill registry.
using SegmentCacheKey = std::string;

}  // namespace velto
