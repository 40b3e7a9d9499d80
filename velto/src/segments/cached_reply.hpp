// Completed replies kept in the engine's memory caches (covers and segments).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/client/client.hpp"

namespace velto {

// Never changed once stored: replies share it, and slices of its body, with
// no copy.
struct CachedReply {
  std::uint16_t status = 200;
  platform::client::Headers headers;  // the stored reply headers, in order
  std::string body;
};

using SharedReply = std::shared_ptr<const CachedReply>;

// The text key of the segment memory cache and of the fill registry.
using SegmentCacheKey = std::string;

}  // namespace velto
