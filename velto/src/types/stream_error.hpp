// The seven ways a stream request can fail; the reply tables are indexed by it.
#pragma once

#include <cstdint>

namespace velto {

enum class StreamErrorKind : std::uint8_t {
  Invalid = 0,
  Stale = 1,
  NotFound = 2,
  Upstream = 3,
  RateLimited = 4,
  Busy = 5,
  TooLarge = 6,
};

}  // namespace velto
