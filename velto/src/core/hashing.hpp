// Combining hashes of a key's fields, for the engine's composite cache keys.
#pragma once

#include <cstddef>
#include <functional>

namespace velto {

template <typename T>
void hash_combine(std::size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename... T>
std::size_t hash_fields(const T&... fields) {
  std::size_t seed = 0;
  (hash_combine(seed, fields), ...);
  return seed;
}

}  // namespace velto
