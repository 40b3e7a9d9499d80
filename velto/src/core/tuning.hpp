// The engine's sizing, derived once at start-up from the machine (memory,
// processors, free disk) and four environment overrides.
#pragma once

#include "platform/base/env.hpp"

#include "platform/sys/system_info.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

// Unset fields hold the figures of the smallest machine, so an engine built
// without measuring (tests, tools) still caches and prefetches as shipped.
struct EngineTuning {
  std::uint64_t workers = 0;                         // only reported
  std::uint64_t cover_cache_bytes = 64ull << 20;     // weight capacity of the cover memory cache
  std::uint64_t segment_cache_bytes = 128ull << 20;  // weight capacity of the segment memory cache
  std::uint64_t memory_cache_ttl_secs = 86'400;      // time to live of both memory caches
  std::uint64_t max_entry_bytes = 64ull << 20;       // byte limit of one segment
  std::uint64_t permit_cost_bytes = 8ull << 20;      // memory one upstream permit is expected to use
  std::uint64_t pool_max_idle_per_host = 0;          // idle connections per host of the media client
  std::uint64_t pool_idle_timeout_secs = 0;          // idle timeout of pooled connections
  std::uint64_t upstream_permits_min = 0;            // capacity limiter minimum
  std::uint64_t upstream_permits_initial = 0;        // capacity limiter starting limit
  std::uint64_t upstream_permits_max = 0;            // capacity limiter maximum
  std::uint64_t disk_cache_bytes = 1ull << 30;       // byte budget of the disk cache
  std::uint64_t disk_cache_ttl_secs = 86'400;        // maximum age of a disk cache file
  std::uint64_t sweep_interval_secs = 900;           // base period of the disk cache sweep
  std::uint64_t fill_channel_chunks = 16;            // body chunks queued per client download
  std::uint64_t prefetch_depth = 2;                  // resources prefetched after one is served

  friend bool operator==(const EngineTuning&, const EngineTuning&) = default;
};

using EnvLookup = platform::env::Lookup;

// Measures the machine through `system`, reads the overrides through `env`,
// logs the "detected system" event and returns the sizing. `working_dir` is
// the folder whose volume sizes the disk cache; empty means none is known.
// Never fails: every unreadable input falls back to a fixed figure.
EngineTuning tune_engine(platform::sys::SystemInfo& system, const EnvLookup& env,
                         const std::filesystem::path& working_dir);

// The start-up summary text ("tuning: 7 workers, ...") and its log event.
std::string tuning_summary(const EngineTuning& tuning);
void log_tuning_summary(const EngineTuning& tuning);

}  // namespace velto
