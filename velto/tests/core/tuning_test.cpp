/*
 * Pins the settings that tune_engine derives from memory, processors, free disk space and
 * environment overrides. Most tests describe a Machine, and tune() turns it into a fake system and
 * a map-backed environment before calling the engine's own function. Two tests check complete
 * results, and the tables after them probe one rule at a time, with rows on both sides of a
 * threshold or clamp. The log test swaps the process-wide logger, so it has to put a harmless sink
 * back before its streams die. The final test reads the real machine and can therefore check only
 * bounds and order.
 */
#include "velto/src/core/tuning.hpp"

#include "platform/log/log.hpp"
#include "platform/sys/fake_system_info.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <map>
#include <sstream>

namespace {

using velto::EngineTuning;
using velto::tune_engine;

// Widened before the shift so that products such as 1024 * GiB are computed in 64 bits.
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// Sizes are in MiB here and become bytes in tune(). Tests fill the fields by position, so their
// order matters.
struct Machine {
  std::uint64_t total_mib = 16384;
  unsigned processors = 8;
  std::optional<std::uint64_t> free_mib = 200000;  // none: no volume found
};

using Env = std::map<std::string, std::string>;

velto::EnvLookup lookup(const Env& env) {
  // Captures the map by copy, since callers pass temporaries such as lookup({}) that are gone
  // before the lookup is used.
  return [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    // An unset variable is nullopt, which stays distinct from one that is set to an empty string.
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

EngineTuning tune(const Machine& m, const Env& env = {}) {
  platform::sys::FakeSystemInfo system;
  // The second figure is half the total, yet the expected sizes follow the total: 16384 / 48 gives
  // the 341 MiB cover cache.
  system.set_memory(m.total_mib * MiB, m.total_mib * MiB / 2);
  system.set_processors(m.processors);
  // An empty optional is passed on as it is, so a missing volume does not turn into zero free
  // bytes.
  system.set_free_disk(m.free_mib ? std::optional(*m.free_mib * MiB) : std::nullopt);
  return tune_engine(system, lookup(env), "/work/data");
}

TEST(TuneEngine, SixteenGigabyteMachine) {
  // With 8 processors, 7 workers leave one over, 3 x 8 gives 24 idle connections, and the permits
  // start at 2 x 8 = 16 and stop at 8 x 8 = 64. The disk budget is one GiB for each full 61440 MiB
  // free: 200000 / 61440 rounds down to 3.
  const EngineTuning expected{
      .workers = 7,
      .cover_cache_bytes = 341 * MiB,
      .segment_cache_bytes = 682 * MiB,
      .memory_cache_ttl_secs = 172800,
      .max_entry_bytes = 64 * MiB,
      .permit_cost_bytes = 32 * MiB,
      .pool_max_idle_per_host = 24,
      .pool_idle_timeout_secs = 300,
      .upstream_permits_min = 8,
      .upstream_permits_initial = 16,
      .upstream_permits_max = 64,
      .disk_cache_bytes = 3 * GiB,
      .disk_cache_ttl_secs = 172800,
      .sweep_interval_secs = 1800,
      .fill_channel_chunks = 64,
      .prefetch_depth = 2,
  };
  EXPECT_EQ(tune({16384, 8, 200000}), expected);
}

TEST(TuneEngine, FourGigabyteMachineWithoutDisk) {
  // Without a volume, 10000 MiB counts as free. That is less than one 61440 MiB step, so the
  // budget rests on its 1 GiB floor.
  const EngineTuning expected{
      .workers = 1,
      .cover_cache_bytes = 85 * MiB,
      .segment_cache_bytes = 170 * MiB,
      .memory_cache_ttl_secs = 86400,
      .max_entry_bytes = 64 * MiB,
      .permit_cost_bytes = 8 * MiB,
      .pool_max_idle_per_host = 6,
      .pool_idle_timeout_secs = 120,
      .upstream_permits_min = 2,
      .upstream_permits_initial = 4,
      .upstream_permits_max = 16,
      .disk_cache_bytes = 1 * GiB,
      .disk_cache_ttl_secs = 86400,
      .sweep_interval_secs = 900,
      .fill_channel_chunks = 16,
      .prefetch_depth = 2,
  };
  EXPECT_EQ(tune({4096, 2, std::nullopt}), expected);
}

TEST(TuneEngine, FailedReadingsFallBack) {
  platform::sys::FakeSystemInfo system;
  // With no memory reading the sizes drop to their floors. The permit maximum falls to the minimum
  // of 2 and pulls the starting limit down with it, where two processors with 4 GiB start at 4.
  system.fail_memory();
  system.set_processors(0);  // counts as 2
  system.set_free_disk(std::nullopt);
  const auto t = tune_engine(system, lookup({}), "/work/data");
  EXPECT_EQ(t.cover_cache_bytes, 64 * MiB);
  EXPECT_EQ(t.segment_cache_bytes, 128 * MiB);
  EXPECT_EQ(t.permit_cost_bytes, 8 * MiB);
  EXPECT_EQ(t.upstream_permits_min, 2u);
  EXPECT_EQ(t.upstream_permits_max, 2u);
  EXPECT_EQ(t.upstream_permits_initial, 2u);
  EXPECT_EQ(t.fill_channel_chunks, 16u);
  EXPECT_EQ(t.pool_max_idle_per_host, 6u);
  EXPECT_EQ(t.disk_cache_bytes, GiB);

  // No working directory: the disk figure is the fixed 10000 MiB.
  system.set_free_disk(500000 * MiB);
  // The free space is large in both calls; only the empty directory keeps it from being used.
  // 10000 MiB lies under the 100000 MiB mark, which gives the shorter sweep interval.
  EXPECT_EQ(tune_engine(system, lookup({}), "").sweep_interval_secs, 900u);
  EXPECT_EQ(tune_engine(system, lookup({}), "/work/data").sweep_interval_secs, 1800u);
}

TEST(TuneEngine, InstancesDivideTheMachine) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t instances;
  };
  // A count outside 1 to 32 falls back to 1 and is not clamped, so "33" gives 1, not 32. A leading
  // plus and leading zeros are accepted; spaces and trailing letters are not.
  const Case cases[] = {
      {std::nullopt, 1}, {"0", 1},  {"33", 1},   {"-2", 1}, {"4x", 1}, {" 4", 1},
      {"", 1},           {"+", 1},  {"\xFF", 1}, {"+4", 4}, {"004", 4}, {"32", 32},
      {"1", 1},
  };
  for (const auto& c : cases) {
    Env env;
    if (c.value) env["VELTO_INSTANCES"] = *c.value;
    // 32 GiB and 64 processors: mem/64 per instance is the permit maximum and
    // 64/instances the processor share, so both show the divisor.
    const auto t = tune({32768, 64, 200000}, env);
    // With 4 instances each has 8192 MiB, and 8192 / 48 gives a 170 MiB cover cache against 682
    // for a single one. With 32 the share is 1024 MiB, whose 21 is raised to 64.
    const std::uint64_t mem = 32768 / c.instances;
    // Adding instances - 1 before dividing rounds up, so an instance is never given zero
    // processors.
    const std::uint64_t cpus = (64 + c.instances - 1) / c.instances;
    EXPECT_EQ(t.cover_cache_bytes, std::clamp<std::uint64_t>(mem / 48, 64, 4096) * MiB)
        << c.value.value_or("(unset)");
    EXPECT_EQ(t.pool_max_idle_per_host, std::clamp<std::uint64_t>(3 * cpus, 4, 32))
        << c.value.value_or("(unset)");
  }
}

TEST(TuneEngine, ProcessorShareRoundsUp) {
  auto t = tune({16384, 12, 200000}, {{"VELTO_INSTANCES", "5"}});
  EXPECT_EQ(t.upstream_permits_min, 3u);  // ceil(12 / 5)
  EXPECT_EQ(t.pool_max_idle_per_host, 9u);
  // One processor meets three floors: 1 permit is raised to 2, 3 idle connections to 4, and the
  // worker count stays at 1 although one less would be none.
  t = tune({16384, 1, 200000});
  EXPECT_EQ(t.upstream_permits_min, 2u);
  EXPECT_EQ(t.pool_max_idle_per_host, 4u);
  EXPECT_EQ(t.workers, 1u);
}

TEST(TuneEngine, MemoryThresholds) {
  struct Case {
    std::uint64_t mem;
    std::uint64_t ttl, pool_idle, chunks;
  };
  // The rows sit one MiB apart around each threshold, and the threshold itself belongs to the
  // upper side. Both times change at 8192, while the chunk count steps at 8192 and again at 16384.
  const Case cases[] = {
      {8191, 86400, 120, 16},
      {8192, 172800, 300, 32},
      {16383, 172800, 300, 32},
      {16384, 172800, 300, 64},
  };
  for (const auto& c : cases) {
    const auto t = tune({c.mem, 8, 200000});
    EXPECT_EQ(t.memory_cache_ttl_secs, c.ttl) << c.mem;
    EXPECT_EQ(t.pool_idle_timeout_secs, c.pool_idle) << c.mem;
    EXPECT_EQ(t.fill_channel_chunks, c.chunks) << c.mem;
  }
}

TEST(TuneEngine, MemoryScaledFieldsClamp) {
  struct Case {
    std::uint64_t mem;
    std::uint64_t cover_mib, segment_mib, permit_mib, max_permits;
  };
  // With zero memory the permit maximum still equals the minimum for 8 processors, so the range
  // never turns upside down.
  const Case cases[] = {
      {0, 64, 128, 8, 8},
      {1024 * 1024, 4096, 2048, 64, 64},  // 1 TiB, 8 processors: 8 x cpus caps the maximum
  };
  for (const auto& c : cases) {
    const auto t = tune({c.mem, 8, 200000});
    EXPECT_EQ(t.cover_cache_bytes, c.cover_mib * MiB) << c.mem;
    EXPECT_EQ(t.segment_cache_bytes, c.segment_mib * MiB) << c.mem;
    EXPECT_EQ(t.permit_cost_bytes, c.permit_mib * MiB) << c.mem;
    EXPECT_EQ(t.upstream_permits_max, c.max_permits) << c.mem;
  }
  // Many processors and much memory: the maximum stops at 256.
  const auto t = tune({1024 * 1024, 128, 200000});
  // Memory would allow 1048576 / 64 = 16384 permits and the processors 8 x 128 = 1024, so the
  // fixed cap decides.
  EXPECT_EQ(t.upstream_permits_max, 256u);
  EXPECT_EQ(t.upstream_permits_min, 8u);
  // Twice the 128 processors is exactly 256, which just fits under the maximum.
  EXPECT_EQ(t.upstream_permits_initial, 256u);
  EXPECT_EQ(t.pool_max_idle_per_host, 32u);
}

TEST(TuneEngine, DiskThresholds) {
  struct Case {
    std::uint64_t free_mib;
    std::uint64_t budget_gib, ttl, sweep;
  };
  // The budget and the two times have separate thresholds: 99999 and 100000 both give 1 GiB but
  // differ in age and sweep interval. 2000000 / 61440 would give 32, which is capped at 20.
  const Case cases[] = {
      {61439, 1, 86400, 900},    {61440, 1, 86400, 900},      {122880, 2, 172800, 1800},
      {99999, 1, 86400, 900},    {100000, 1, 172800, 1800},   {2000000, 20, 172800, 1800},
      {0, 1, 86400, 900},
  };
  for (const auto& c : cases) {
    const auto t = tune({16384, 8, c.free_mib});
    EXPECT_EQ(t.disk_cache_bytes, c.budget_gib * GiB) << c.free_mib;
    EXPECT_EQ(t.disk_cache_ttl_secs, c.ttl) << c.free_mib;
    EXPECT_EQ(t.sweep_interval_secs, c.sweep) << c.free_mib;
  }
}

TEST(TuneEngine, CacheSizeOverride) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> free_mib;
    std::uint64_t expected_bytes;
  };
  // The 1 GiB floor lifts a whole "0" but not the decimal "0.05". The largest 64-bit number would
  // overflow if multiplied into bytes, so it must end at the 1024 GiB cap; three quarters of
  // 2000000 MiB is still above that cap.
  const Case cases[] = {
      {"0", 200000, 1 * GiB},
      {"5", 10000, 5 * GiB},
      {"8", 10000, 7500 * MiB},  // three quarters of the free space
      {"8", std::nullopt, 7500 * MiB},  // no volume: 10000 MiB counts as free
      {"2000", 2000000, 1024 * GiB},
      {"1", 1000, 1 * GiB},
      {"500", 1000, 1 * GiB},  // never below 1 GiB
      {"18446744073709551615", 2000000, 1024 * GiB},
      {"abc", 200000, 3 * GiB},  // unparsable: computed value
      {"-1", 200000, 3 * GiB},
      {"0.05", 200000, 53'687'091},  // a decimal: a twentieth of a GiB, rounded down
      {"2.5", 10000, 2560 * MiB},
      {"9.5", 10000, 7500 * MiB},
  };
  for (const auto& c : cases) {
    const auto t = tune({16384, 8, c.free_mib}, {{"VELTO_STREAM_CACHE_GB", c.value}});
    EXPECT_EQ(t.disk_cache_bytes, c.expected_bytes) << c.value;
  }
}

TEST(TuneEngine, CacheAgeOverride) {
  struct Case {
    const char* value;
    std::uint64_t expected;
  };
  // Days are held between 1 and 30, so "45" gives 30 x 86400 = 2592000. Text that is not a number
  // leaves the computed two days.
  const Case cases[] = {{"0", 86400}, {"1", 86400},   {"7", 604800},
                        {"30", 2592000}, {"45", 2592000}, {"x", 172800}};
  for (const auto& c : cases) {
    const auto t = tune({16384, 8, 200000}, {{"VELTO_STREAM_CACHE_TTL_DAYS", c.value}});
    EXPECT_EQ(t.disk_cache_ttl_secs, c.expected) << c.value;
  }
}

TEST(TuneEngine, UpstreamPermitsOverrideOnlyLowers) {
  struct Case {
    const char* value;
    std::uint64_t min, initial, max;
  };
  // The computed limits are 8, 16 and 64. The override replaces only the maximum, and the starting
  // limit moves only when it would exceed it: 20 leaves 16 alone, 10 cuts it to 10.
  const Case cases[] = {
      {"1", 8, 8, 8},        // pulled up to the minimum
      {"0", 8, 8, 8},
      {"1000", 8, 16, 64},   // never above the computed maximum
      {"10", 8, 10, 10},     // the starting limit follows the maximum down
      {"20", 8, 16, 20},
      {"+12", 8, 12, 12},
      {"twelve", 8, 16, 64},
  };
  for (const auto& c : cases) {
    const auto t = tune({16384, 8, 200000}, {{"VELTO_STREAM_UPSTREAM_PERMITS", c.value}});
    EXPECT_EQ(t.upstream_permits_min, c.min) << c.value;
    EXPECT_EQ(t.upstream_permits_initial, c.initial) << c.value;
    EXPECT_EQ(t.upstream_permits_max, c.max) << c.value;
  }
}

TEST(TuneEngine, PrefetchOverride) {
  struct Case {
    const char* value;
    std::uint64_t expected;
  };
  // Zero is a valid setting and does not fall back to the default of 2; numbers above 8 are cut to
  // 8.
  const Case cases[] = {{"0", 0}, {"3", 3}, {"8", 8}, {"20", 8}, {"abc", 2}, {"", 2}, {"\xC3", 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(tune({16384, 8, 200000}, {{"VELTO_STREAM_PREFETCH", c.value}}).prefetch_depth,
              c.expected)
        << c.value;
  }
}

// Points the logger back at nothing before the captured streams go away.
struct LogCapture {
  ~LogCapture() {
    platform::log::install(*platform::log::Filter::parse("off"),
                           std::make_shared<spdlog::sinks::null_sink_mt>());
  }
};

TEST(TuneEngine, LogsTheDetectedSystemAndTheSummary) {
  std::ostringstream out;
  std::ostringstream no_disk;
  // Declared after both streams, so it is destroyed first, and the sinks let go of them even if
  // the test leaves early.
  LogCapture restore;
  platform::log::install(*platform::log::Filter::parse("velto=info"),
                         std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  const auto t = tune({16384, 8, 200000});
  velto::log_tuning_summary(t);
  // Flushed before the text is read, so that no line is still waiting in the logger.
  platform::log::flush();
  const std::string text = out.str();
  EXPECT_NE(text.find("velto::tuning: detected system: 16384mb ram, 8 cores, 200000mb disk\n"),
            std::string::npos)
      << text;
  // The permits shown are the starting limit, 16, not the maximum of 64.
  EXPECT_NE(text.find("velto: tuning: 7 workers, 341MB cover cache, 682MB stream cache, "
                      "64MB max stream entry, 16 stream permits, 3GB disk cache\n"),
            std::string::npos)
      << text;

  // A budget that is not a whole number of GiB shows in MB.
  EXPECT_NE(velto::tuning_summary(tune({16384, 8, 200000}, {{"VELTO_STREAM_CACHE_GB", "0.05"}}))
                .find(", 51MB disk cache"),
            std::string::npos);

  platform::log::install(*platform::log::Filter::parse("velto=info"),
                         std::make_shared<spdlog::sinks::ostream_sink_mt>(no_disk));
  // Memory and cores are logged as one instance's share, 4096 / 2 and 2 / 2, but the assumed 10000
  // MiB of disk is not divided.
  tune({4096, 2, std::nullopt}, {{"VELTO_INSTANCES", "2"}});
  platform::log::flush();
  EXPECT_NE(no_disk.str().find("detected system: 2048mb ram, 1 cores, 10000mb disk\n"),
            std::string::npos)
      << no_disk.str();
}

TEST(TuneEngine, ProductionFormReadsThisMachine) {
  platform::sys::LinuxSystemInfo system;
  // The empty table keeps variables set on the test machine from changing the result.
  const auto t = velto::tune_engine(system, platform::env::table_lookup({}), ".");
  EXPECT_GE(t.upstream_permits_min, 2u);
  EXPECT_LE(t.upstream_permits_min, t.upstream_permits_initial);
  EXPECT_LE(t.upstream_permits_initial, t.upstream_permits_max);
  EXPECT_LE(t.upstream_permits_max, 256u);
  EXPECT_GE(t.disk_cache_bytes, GiB);
}

}  // namespace
