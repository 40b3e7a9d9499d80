// What every list of engine caches is built from: the cache template, the
// marker value, what a memory trim does to a cache, the ways a cache is
// bounded, and the three expansions a list is run through (declare the
// members, empty them for a trim, maintain them after it). The core caches
// and each provider's caches are lists of the same shape.
#pragma once

#include "platform/cache/cache.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <variant>

namespace velto {

template <typename K, typename V>
using EngineCache = platform::cache::Cache<K, V>;

// The value of a cache whose entries only mark a key as present.
using Presence = std::monostate;

// What a memory trim does to a cache.
enum class CacheTrim : std::uint8_t {
  Empty,     // emptied, then maintained: its memory goes back at once
  Maintain,  // only maintained: resolved sources survive, so a stream in
             // progress keeps its source and generation
  Keep,      // untouched: small, or what pacing and running work rely on
};

// The smaller of `weight` and 2^32 - 1.
inline std::uint32_t saturate_weight(std::uint64_t weight) {
  constexpr std::uint64_t cap = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(weight < cap ? weight : cap);
}

// a + b, or the largest value when that overflows.
inline std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return b > max - a ? max : a + b;
}

inline constexpr std::uint64_t kCacheMiB = std::uint64_t{1} << 20;

// Bounded by entries, with a time to live.
template <typename Cache>
typename Cache::Options by_entries(std::uint64_t entries, std::chrono::nanoseconds ttl) {
  typename Cache::Options options;
  options.max_entries = entries;
  options.ttl = ttl;
  return options;
}

// Bounded by weight; a time to live and/or a time to idle.
template <typename Cache, typename Weigher>
typename Cache::Options by_weight(std::uint64_t bytes, Weigher weigher, std::optional<std::chrono::nanoseconds> ttl,
                                  std::optional<std::chrono::nanoseconds> tti = std::nullopt) {
  typename Cache::Options options;
  options.max_weight = bytes;
  options.weigher = [weigher](const auto& key, const auto& value) -> std::uint64_t { return weigher(key, value); };
  options.ttl = ttl;
  options.tti = tti;
  return options;
}

}  // namespace velto

// The expansions of a list line X(member, type, options, trim).
#define VELTO_DECLARE_CACHE(member, Type, options, trim) Type member{options};
#define VELTO_EMPTY_CACHE(member, Type, options, trim) \
  if constexpr (::velto::CacheTrim::trim == ::velto::CacheTrim::Empty) member.invalidate_all();
#define VELTO_MAINTAIN_CACHE(member, Type, options, trim) \
  if constexpr (::velto::CacheTrim::trim != ::velto::CacheTrim::Keep) co_await member.run_pending_tasks();
