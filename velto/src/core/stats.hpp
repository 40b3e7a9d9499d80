// The engine's statistics: plain atomic counters bumped on the hot paths and
// read only by the metrics reply. Nothing decides anything from them. Each
// engine owns one block in its state, so two engines in one process never
// add to each other's figures. Every counter is declared once, in
// VELTO_STREAM_COUNTERS, which generates both the struct and the metrics
// member that carries it, so a counter cannot exist without being published.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velto {

// X(name, metrics path): the path's dots separate nested JSON members.
#define VELTO_STREAM_COUNTERS(X)                                       \
  X(active_requests, "active_requests")                                \
  X(requests, "requests")                                              \
  X(source_cache_hits, "source_cache.hits")                            \
  X(source_cache_misses, "source_cache.misses")                        \
  X(playlist_cache_hits, "playlist_cache.hits")                        \
  X(playlist_cache_misses, "playlist_cache.misses")                    \
  X(segment_memory_hits, "segment_cache.memory_hits")                  \
  X(segment_disk_hits, "segment_cache.disk_hits")                      \
  X(segment_misses, "segment_cache.misses")                            \
  X(segment_coalesced, "segment_cache.coalesced")                      \
  X(segment_live_joins, "segment_cache.live_joins")                    \
  X(prefetches, "segment_cache.prefetches")                            \
  X(upstream_attempts, "upstream.attempts")                            \
  X(upstream_retries, "upstream.retries")                              \
  X(upstream_errors, "upstream.errors")                                \
  X(source_refreshes, "upstream.source_refreshes")                     \
  X(range_requests, "range_requests")                                  \
  X(bytes_served, "bytes_served")                                      \
  X(source_resolution_total_ms, "source_resolution.total_ms")          \
  X(source_resolution_count, "source_resolution.count")                \
  X(playlist_resolution_total_ms, "playlist_resolution.total_ms")      \
  X(playlist_resolution_count, "playlist_resolution.count")            \
  X(ttfb_total_ms, "segment_upstream.ttfb_total_ms")                   \
  X(ttfb_samples, "segment_upstream.ttfb_samples")                     \
  X(download_total_ms, "segment_upstream.download_total_ms")           \
  X(downloads, "segment_upstream.downloads")                           \
  X(download_bytes, "segment_upstream.bytes")                          \
  X(downstream_cancellations, "downstream_cancellations")              \
  X(partial_fills, "segment_cache.partial_fills")                      \
  X(failed_fills, "segment_cache.failed_fills")                        \
  X(disk_write_failures, "segment_cache.disk_write_failures")

// One counter: single relaxed read-modify-writes, no lock, no allocation.
class StatCounter {
 public:
  constexpr StatCounter() = default;
  StatCounter(const StatCounter&) = delete;
  StatCounter& operator=(const StatCounter&) = delete;

  void add(std::uint64_t amount = 1) { value_.fetch_add(amount, std::memory_order_relaxed); }
  void subtract(std::uint64_t amount = 1) { value_.fetch_sub(amount, std::memory_order_relaxed); }
  std::uint64_t load() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

struct StreamStats {
#define VELTO_DECLARE_COUNTER(name, path) StatCounter name;
  VELTO_STREAM_COUNTERS(VELTO_DECLARE_COUNTER)
#undef VELTO_DECLARE_COUNTER
};

struct CounterInfo {
  std::string_view name;
  std::string_view path;
  StatCounter StreamStats::*member;
};

// Every counter in declaration order.
inline constexpr CounterInfo kStreamCounters[] = {
#define VELTO_COUNTER_INFO(name, path) CounterInfo{#name, path, &StreamStats::name},
    VELTO_STREAM_COUNTERS(VELTO_COUNTER_INFO)
#undef VELTO_COUNTER_INFO
};
inline constexpr std::size_t kStreamCounterCount = std::size(kStreamCounters);

// Writes every counter of `stats` into `out` under its path, creating the
// nested objects; members already in `out` are kept.
void write_stream_stats(const StreamStats& stats, nlohmann::json& out);

// Holds one in-progress stream request in `active_requests`: one up when made,
// one down when destroyed, whatever ends the request (a reply, an error, a
// dropped coroutine frame, unwinding).
class ActiveRequestGuard {
 public:
  explicit ActiveRequestGuard(StreamStats& stats) : stats_(stats) {
    stats_.active_requests.add();
  }
  ~ActiveRequestGuard() { stats_.active_requests.subtract(); }
  ActiveRequestGuard(const ActiveRequestGuard&) = delete;
  ActiveRequestGuard& operator=(const ActiveRequestGuard&) = delete;

 private:
  StreamStats& stats_;
};

// Whole milliseconds of an elapsed time, fractions dropped; a negative time
// (a clock that cannot measure) is 0, and the figure saturates.
std::uint64_t whole_millis(std::chrono::nanoseconds elapsed);

}  // namespace velto
