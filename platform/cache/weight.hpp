// Saturating arithmetic for cache weighers: a weight is an unsigned 32-bit number,
// and a sum that would pass 2^32 - 1 stays at 2^32 - 1 instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace platform::cache {

inline constexpr std::uint32_t kMaxWeight = std::numeric_limits<std::uint32_t>::max();

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                            : a + b;
}

constexpr std::uint32_t saturate_u32(std::uint64_t w) {
  return w > kMaxWeight ? kMaxWeight : static_cast<std::uint32_t>(w);
}

}  // namespace platform::cache
