/*
 * Sizes the engine in three steps: measure the machine, derive a full set of figures from it, then
 * let environment settings adjust some of them. The order matters, because the derived figures
 * serve as the fallbacks and, for upstream permits, as the bounds of the overrides. Memory and
 * processors are first divided by the number of instances, so the derivation works on one
 * instance's share. Sizes are computed in MiB and become bytes only in the result.
 */
#include "velto/src/core/tuning.hpp"

#include "platform/base/env.hpp"
#include "platform/log/log.hpp"
#include "velto/src/core/env_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace velto {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMaxInstances = 32;
// Used when the folder or its free space is unknown. It is low enough for the smallest derived
// disk cache, 1 GiB, and limits a size override to 7500 MiB, three quarters of it.
constexpr std::uint64_t kNoDiskMiB = 10000;
constexpr std::uint64_t kDay = 86400;
constexpr std::uint64_t kMaxCacheGiB = 1024;
constexpr std::uint64_t kMaxCacheDays = 30;
constexpr std::uint64_t kMaxPrefetch = 8;

// The test divides instead of multiplying, so it cannot overflow itself; the zero check guards
// that division.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kMax / a) return kMax;
  return a * b;
}

std::uint64_t clamp(std::uint64_t x, std::uint64_t lo, std::uint64_t hi) {
  return x < lo ? lo : (x > hi ? hi : x);
}

// The machine as one engine instance sees it.
struct Machine {
  std::uint64_t mem = 0;   // MiB of physical memory
  std::uint64_t cpus = 0;  // processors
  std::uint64_t disk = 0;  // MiB free on the working directory's volume
};

// The result is at least 1, which `measure` relies on when it divides by it. A count above 32
// counts as a mistake and gives 1, not 32.
std::uint64_t instance_count(const EnvLookup& env) {
  return read_whole_setting(env, {.name = "VELTO_INSTANCES",
                                  .fallback = 1,
                                  .min = 1,
                                  .max = kMaxInstances,
                                  .above = WholeSetting::Above::fallback});
}

std::uint64_t free_disk_mib(platform::sys::SystemInfo& system,
                            const std::filesystem::path& working_dir) {
  if (working_dir.empty()) return kNoDiskMiB;
  const auto free = system.free_disk_bytes(working_dir);
  return free ? *free / kMiB : kNoDiskMiB;
}

// Processors are rounded up, so 8 shared by 3 instances count as 3 each and no instance ends up
// with none. A failed memory reading counts as 0 MiB, which leads `derive` to its lower limits.
Machine measure(platform::sys::SystemInfo& system, const EnvLookup& env,
                const std::filesystem::path& working_dir) {
  const auto memory = system.memory();
  const std::uint64_t total = memory ? memory->total_bytes : 0;
  const std::uint64_t instances = instance_count(env);
  std::uint64_t processors = system.processors();
  if (processors == 0) processors = 2;
  return Machine{
      .mem = (total / instances) / kMiB,
      .cpus = processors / instances + (processors % instances != 0 ? 1 : 0),
      .disk = free_disk_mib(system, working_dir),
  };
}

EngineTuning derive(const Machine& m) {
  const std::uint64_t min_p = clamp(m.cpus, 2, 8);
  // Memory and processors both limit the maximum: 1024 MiB with 16 processors gives 16 permits
  // from memory, although the processors would allow 128. The outer `max` keeps the range valid
  // for the clamp of the starting limit below.
  const std::uint64_t max_p =
      std::max(std::min({std::max(m.mem / 64, min_p), saturating_mul(8, m.cpus), std::uint64_t{256}}),
               min_p);
  const std::uint64_t initial = clamp(saturating_mul(2, m.cpus), min_p, max_p);
  const bool big_memory = m.mem >= 8192;
  const bool big_disk = m.disk >= 100000;
  // For 16384 MiB, 8 processors and 500000 MiB of free disk this gives 7 workers (memory alone
  // would allow 42), a 341 MiB cover cache, a 682 MiB segment cache and an 8 GiB disk cache;
  // permits start at 16 within 8 to 64.
  return EngineTuning{
      .workers = std::min(std::max<std::uint64_t>(m.mem / 384, 1),
                          std::max<std::uint64_t>(m.cpus == 0 ? 0 : m.cpus - 1, 1)),
      .cover_cache_bytes = clamp(m.mem / 48, 64, 4096) * kMiB,
      .segment_cache_bytes = clamp(m.mem / 24, 128, 2048) * kMiB,
      .memory_cache_ttl_secs = big_memory ? 2 * kDay : kDay,
      .max_entry_bytes = 64 * kMiB,
      .permit_cost_bytes = clamp(m.mem / 512, 8, 64) * kMiB,
      .pool_max_idle_per_host = clamp(saturating_mul(3, m.cpus), 4, 32),
      .pool_idle_timeout_secs = big_memory ? 300u : 120u,
      .upstream_permits_min = min_p,
      .upstream_permits_initial = initial,
      .upstream_permits_max = max_p,
      .disk_cache_bytes = m.disk < 61440 ? kGiB : std::min<std::uint64_t>(m.disk / 61440, 20) * kGiB,
      .disk_cache_ttl_secs = big_disk ? 2 * kDay : kDay,
      .sweep_interval_secs = big_disk ? 1800u : 900u,
      .fill_channel_chunks = m.mem < 8192 ? 16u : (m.mem < 16384 ? 32u : 64u),
      .prefetch_depth = 2,
  };
}

// The disk cache budget from "VELTO_STREAM_CACHE_GB", a decimal number of
// GiB: 0 means 1 GiB; otherwise at most 1,024 GiB and at most three quarters
// of the free disk (never less than 1 GiB for that).
void apply_cache_size(EngineTuning& t, const Machine& m, const EnvLookup& env) {
  constexpr std::string_view kName = "VELTO_STREAM_CACHE_GB";
  const auto text = env(kName);
  if (!text) return;
  const auto bytes = parse_gib(*text);
  if (!bytes) {
    warn_unusable_setting(kName, *text, "is not a decimal number of GiB", gib_text(t.disk_cache_bytes));
    return;
  }
  // A tiny fraction that rounds down to zero bytes, such as "0.0000000001", also lands here and
  // gets 1 GiB.
  if (*bytes == 0) {
    t.disk_cache_bytes = kGiB;
    return;
  }
  // With 100000 MiB free, a request for "200" is cut to 75000 MiB without a warning; only a
  // request above 1,024 GiB logs one, naming the budget left after both limits.
  const std::uint64_t three_quarters = saturating_mul(saturating_mul(m.disk, kMiB), 3) / 4;
  t.disk_cache_bytes = std::min({*bytes, kMaxCacheGiB * kGiB, std::max(three_quarters, kGiB)});
  if (*bytes > kMaxCacheGiB * kGiB) {
    warn_unusable_setting(kName, *text, fmt::format("is above {}", kMaxCacheGiB), gib_text(t.disk_cache_bytes));
  }
}

void apply_overrides(EngineTuning& t, const Machine& m, const EnvLookup& env) {
  apply_cache_size(t, m, env);
  // The fallback is the derived age in days, 1 or 2, so an unset variable leaves the age as it
  // was. A value of 0 means one day, and anything above 30 becomes 30.
  const std::uint64_t days = read_whole_setting(
      env, {.name = "VELTO_STREAM_CACHE_TTL_DAYS", .fallback = t.disk_cache_ttl_secs / kDay, .max = kMaxCacheDays});
  t.disk_cache_ttl_secs = days == 0 ? kDay : days * kDay;
  // Computed bounds, not the fields: the override only ever lowers the maximum.
  const std::uint64_t permits =
      read_whole_setting(env, {.name = "VELTO_STREAM_UPSTREAM_PERMITS", .fallback = t.upstream_permits_max});
  // With derived bounds of 8 and 64, "500" stays at 64 and "3" becomes 8, both silently. The
  // starting limit must follow the lowered maximum, or it would lie above it.
  t.upstream_permits_max = clamp(permits, t.upstream_permits_min, t.upstream_permits_max);
  t.upstream_permits_initial = std::min(t.upstream_permits_initial, t.upstream_permits_max);
  t.prefetch_depth =
      read_whole_setting(env, {.name = "VELTO_STREAM_PREFETCH", .fallback = t.prefetch_depth, .max = kMaxPrefetch});
}

}  // namespace

EngineTuning tune_engine(platform::sys::SystemInfo& system, const EnvLookup& env,
                         const std::filesystem::path& working_dir) {
  const Machine machine = measure(system, env, working_dir);
  // These are one instance's figures for memory and cores: 16384 MiB shared by 2 instances is
  // logged as 8192mb.
  platform::log::info("velto::tuning", fmt::format("detected system: {}mb ram, {} cores, {}mb disk",
                                                   machine.mem, machine.cpus, machine.disk));
  EngineTuning tuning = derive(machine);
  apply_overrides(tuning, machine, env);
  return tuning;
}

// The permits shown are the starting limit, not the maximum, and the MB and GB are binary units.
std::string tuning_summary(const EngineTuning& t) {
  return fmt::format(
      "tuning: {} workers, {}MB cover cache, {}MB stream cache, {}MB max stream entry, "
      "{} stream permits, {} disk cache",
      t.workers, t.cover_cache_bytes / kMiB, t.segment_cache_bytes / kMiB, t.max_entry_bytes / kMiB,
      t.upstream_permits_initial,
      // A budget below a GiB, or not a whole number of them, shows in MB.
      t.disk_cache_bytes % kGiB == 0 ? fmt::format("{}GB", t.disk_cache_bytes / kGiB)
                                     : fmt::format("{}MB", t.disk_cache_bytes / kMiB));
}

void log_tuning_summary(const EngineTuning& tuning) {
  platform::log::info("velto", tuning_summary(tuning));
}

}  // namespace velto
