// How much a cached value weighs, for the caches bounded by weight.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

#include "portun/src/orvo/records/anime_records.hpp"

namespace orvo {

// An estimate of a JSON value's size: null and booleans 1, a number 16, a
// string its bytes, an array 16 plus its elements, an object 16 plus each
// member's name bytes and value. Values come from the depth-limited reader,
// so the walk's recursion is bounded.
std::uint64_t json_weight(const nlohmann::json& value);

// With it, a cache's maximum weight is a maximum number of entries.
template <typename V>
std::uint64_t unit_weight(const V&) {
  return 1;
}

// 24 per episode plus 32.
std::uint64_t episode_list_weight(const EpisodeList& list);

}  // namespace orvo
