// Every numeric variable the engine reads, given values it can and cannot
// use. A value it cannot use as given is replaced, and exactly one warning
// line, shown by the default log filter, names the variable, the value given
// and the value used instead.
#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <functional>
#include <sstream>

#include "platform/log/log.hpp"
#include "platform/sys/fake_system_info.hpp"
#include "velto/src/core/env_settings.hpp"
#include "velto/src/state/config.hpp"

namespace velto {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
// The lifetime variable is given in days, while the tuning holds seconds.
constexpr std::uint64_t kDay = 86'400;

// Points the logger back at nothing before the captured stream goes away.
struct LogCapture {
  std::ostringstream out;
  // Has to be constructed before the configuration is loaded, since warnings are written during
  // the load. The sink keeps a reference to the stream and does not own it.
  LogCapture() {
    platform::log::install(*platform::log::Filter::parse(platform::log::kDefaultFilter),
                           std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  }
  ~LogCapture() {
    platform::log::install(*platform::log::Filter::parse("off"), std::make_shared<spdlog::sinks::null_sink_mt>());
  }
  // The lines logged so far, without their time and level.
  std::vector<std::string> lines() {
    // Brings lines still held by the logger into the stream before it is read.
    platform::log::flush();
    std::vector<std::string> found;
    std::istringstream text(out.str());
    for (std::string line; std::getline(text, line);) {
      // A line without "velto::" is kept whole, so unexpected output still makes a comparison fail
      // instead of vanishing.
      const auto target = line.find("velto::");
      found.push_back(target == std::string::npos ? line : line.substr(target));
    }
    // Empties the stream, so each call returns only what was logged since the one before. Without
    // this, a case would also see the warnings of earlier cases.
    out.str("");
    return found;
  }
};

// A 16 GiB machine with 8 processors and 200,000 MiB free: 3 GiB of disk
// cache for two days, at most 64 upstream transfers, by default.
EngineConfig load(const std::string& name, const std::string& value) {
  // A fake machine fixes memory, processors and free disk, so the expected defaults do not depend
  // on where the test runs.
  platform::sys::FakeSystemInfo system;
  system.set_memory(16384 * MiB, 8192 * MiB);
  system.set_processors(8);
  system.set_free_disk(200000 * MiB);
  auto config = load_engine_config(platform::env::table_lookup({{name, value}}), system, "/work/data");
  // A failure is recorded without leaving the function, which has to return a configuration.
  EXPECT_TRUE(config.has_value());
  return config ? std::move(*config) : EngineConfig{};
}

using Read = std::function<std::uint64_t(const EngineConfig&)>;
// Each reader picks one setting out of the configuration as a 64-bit number, so a single table can
// cover settings of different kinds.
const Read disk = [](const EngineConfig& c) { return c.tuning.disk_cache_bytes; };
const Read ttl = [](const EngineConfig& c) { return c.tuning.disk_cache_ttl_secs; };
const Read permits = [](const EngineConfig& c) { return c.tuning.upstream_permits_max; };
const Read prefetch = [](const EngineConfig& c) { return c.tuning.prefetch_depth; };
const Read cover_cache = [](const EngineConfig& c) { return c.tuning.cover_cache_bytes; };
const Read burst = [](const EngineConfig& c) { return c.admission.burst; };
const Read rate = [](const EngineConfig& c) { return c.admission.requests_per_second; };
// The limits on work in flight are kept in one array, with a place for each kind of permit.
const Read requests = [](const EngineConfig& c) {
  return c.admission.max_in_flight[index_of(PermitKind::request)];
};
const Read websockets = [](const EngineConfig& c) {
  return c.admission.max_in_flight[index_of(PermitKind::websocket)];
};

// Out-of-range whole numbers are not all treated alike. A lifetime of 45 days is lowered to the
// limit of 30 and a prefetch of 20 to 8, but 33 instances fall back to the default of 1. Text that
// is no whole number, a sign of minus included, gives the default, and so does a number beyond 64
// bits: the 20-digit prefetch becomes 2, not 8. The largest 64-bit value, 18446744073709551615, is
// still accepted for websockets, and one more is too large.
TEST(SettingsWarnings, EachUnusableValueIsReplacedWithOneWarning) {
  struct Case {
    std::string name;
    std::string value;
    Read read;
    std::uint64_t expected;
    // The text is what follows the "velto::settings: " prefix, which the check adds.
    std::string warning;  // empty: none
  };
  const std::string gb = "VELTO_STREAM_CACHE_GB";
  const std::string not_gib = " is not a decimal number of GiB; using 3 GiB";
  // Worked sizes: 0.05 GiB is 53,687,091.2 bytes and loses its fraction. Three quarters of 200,000
  // MiB is 150,000 MiB, or 146.48 GiB, which the warning shows as 146.5. A request for 180 GiB is
  // 184,320 MiB, so it is cut to the same 150,000 MiB, but silently. Zero is also silent and gives
  // 1 GiB. Four instances get 85 MiB of cover cache each, about a quarter of the 341 MiB that a
  // single one gets.
  const Case cases[] = {
      // The disk cache size: a decimal number of GiB.
      {gb, "0.05", disk, 53'687'091, ""},
      {gb, "2.5", disk, 2 * GiB + GiB / 2, ""},
      {gb, "+4", disk, 4 * GiB, ""},
      {gb, ".5", disk, GiB / 2, ""},
      {gb, "0", disk, GiB, ""},
      {gb, "abc", disk, 3 * GiB, gb + "=\"abc\"" + not_gib},
      {gb, "-1", disk, 3 * GiB, gb + "=\"-1\"" + not_gib},
      {gb, "-0.5", disk, 3 * GiB, gb + "=\"-0.5\"" + not_gib},
      {gb, "", disk, 3 * GiB, gb + "=\"\"" + not_gib},
      {gb, "nan", disk, 3 * GiB, gb + "=\"nan\"" + not_gib},
      {gb, "inf", disk, 3 * GiB, gb + "=\"inf\"" + not_gib},
      {gb, "1e3", disk, 3 * GiB, gb + "=\"1e3\"" + not_gib},
      {gb, "5GB", disk, 3 * GiB, gb + "=\"5GB\"" + not_gib},
      {gb, " 5", disk, 3 * GiB, gb + "=\" 5\"" + not_gib},
      {gb, "0,5", disk, 3 * GiB, gb + "=\"0,5\"" + not_gib},
      // Above 1,024 GiB: as much as is allowed, here three quarters of the free disk.
      {gb, "2000", disk, 150000 * MiB, gb + "=\"2000\" is above 1024; using 146.5 GiB"},
      {gb, "99999999999999999999999", disk, 150000 * MiB,
       gb + "=\"99999999999999999999999\" is above 1024; using 146.5 GiB"},
      {gb, "180", disk, 150000 * MiB, ""},  // within the range: the free disk bounds it without a word
      // Whole numbers.
      {"VELTO_INSTANCES", "4", cover_cache, 85 * MiB, ""},
      {"VELTO_INSTANCES", "0", cover_cache, 341 * MiB, "VELTO_INSTANCES=\"0\" is below 1; using 1"},
      {"VELTO_INSTANCES", "33", cover_cache, 341 * MiB, "VELTO_INSTANCES=\"33\" is above 32; using 1"},
      {"VELTO_INSTANCES", "4x", cover_cache, 341 * MiB, "VELTO_INSTANCES=\"4x\" is not a whole number; using 1"},
      {"VELTO_STREAM_CACHE_TTL_DAYS", "7", ttl, 7 * kDay, ""},
      {"VELTO_STREAM_CACHE_TTL_DAYS", "0", ttl, kDay, ""},
      {"VELTO_STREAM_CACHE_TTL_DAYS", "45", ttl, 30 * kDay, "VELTO_STREAM_CACHE_TTL_DAYS=\"45\" is above 30; using 30"},
      {"VELTO_STREAM_CACHE_TTL_DAYS", "-3", ttl, 2 * kDay,
       "VELTO_STREAM_CACHE_TTL_DAYS=\"-3\" is not a whole number; using 2"},
      {"VELTO_STREAM_UPSTREAM_PERMITS", "10", permits, 10, ""},
      {"VELTO_STREAM_UPSTREAM_PERMITS", "twelve", permits, 64,
       "VELTO_STREAM_UPSTREAM_PERMITS=\"twelve\" is not a whole number; using 64"},
      {"VELTO_STREAM_UPSTREAM_PERMITS", "99999999999999999999", permits, 64,
       "VELTO_STREAM_UPSTREAM_PERMITS=\"99999999999999999999\" is too large; using 64"},
      {"VELTO_STREAM_PREFETCH", "99999999999999999999", prefetch, 2,
       "VELTO_STREAM_PREFETCH=\"99999999999999999999\" is too large; using 2"},
      {"VELTO_STREAM_PREFETCH", "0", prefetch, 0, ""},
      {"VELTO_STREAM_PREFETCH", "20", prefetch, 8, "VELTO_STREAM_PREFETCH=\"20\" is above 8; using 8"},
      {"VELTO_STREAM_PREFETCH", "", prefetch, 2, "VELTO_STREAM_PREFETCH=\"\" is not a whole number; using 2"},
      {"VELTO_CLIENT_BURST", "5", burst, 5, ""},
      {"VELTO_CLIENT_BURST", "0", burst, 400, "VELTO_CLIENT_BURST=\"0\" is below 1; using 400"},
      {"VELTO_CLIENT_BURST", "-5", burst, 400, "VELTO_CLIENT_BURST=\"-5\" is not a whole number; using 400"},
      {"VELTO_CLIENT_BURST", "\xFF", burst, 400, "VELTO_CLIENT_BURST=\"\\xff\" is not a whole number; using 400"},
      {"VELTO_CLIENT_REQUESTS_PER_SECOND", "2.5", rate, 100,
       "VELTO_CLIENT_REQUESTS_PER_SECOND=\"2.5\" is not a whole number; using 100"},
      {"VELTO_CLIENT_CONCURRENCY", "+12", requests, 12, ""},
      {"VELTO_CLIENT_CONCURRENCY", "many", requests, 64,
       "VELTO_CLIENT_CONCURRENCY=\"many\" is not a whole number; using 64"},
      {"VELTO_CLIENT_WEBSOCKETS", "18446744073709551615", websockets, UINT64_MAX, ""},
      {"VELTO_CLIENT_WEBSOCKETS", "18446744073709551616", websockets, 16,
       "VELTO_CLIENT_WEBSOCKETS=\"18446744073709551616\" is too large; using 16"},
  };
  // One capture serves all cases, so lines() has to be called once in each round to leave the
  // stream empty for the next.
  LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    const auto config = load(c.name, c.value);
    EXPECT_EQ(c.read(config), c.expected);
    const auto lines = log.lines();
    if (c.warning.empty()) {
      // The message is evaluated only when the check fails, and then there is at least one line,
      // so front() is never called on an empty list.
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      // Compares the whole list, so a second warning fails the case just as a missing or different
      // one does.
      EXPECT_EQ(lines, std::vector<std::string>{"velto::settings: " + c.warning});
    }
  }
}

TEST(SettingsWarnings, NothingIsLoggedWhenEveryVariableIsUnsetOrUsable) {
  LogCapture log;
  platform::sys::FakeSystemInfo system;
  auto config = load_engine_config(platform::env::table_lookup({
                                       {"VELTO_INSTANCES", "2"},
                                       {"VELTO_STREAM_CACHE_GB", "1.5"},
                                       {"VELTO_STREAM_CACHE_TTL_DAYS", "3"},
                                       {"VELTO_STREAM_UPSTREAM_PERMITS", "5"},
                                       {"VELTO_STREAM_PREFETCH", "4"},
                                       {"VELTO_CLIENT_REQUESTS_PER_SECOND", "10"},
                                       {"VELTO_CLIENT_BURST", "20"},
                                       {"VELTO_CLIENT_CONCURRENCY", "30"},
                                       {"VELTO_CLIENT_WEBSOCKETS", "4"},
                                   }),
                                   system, "/work/data");
  // The configuration is dereferenced next, so a failed load has to end the test.
  ASSERT_TRUE(config);
  EXPECT_EQ(config->tuning.disk_cache_bytes, GiB + GiB / 2);
  // Loads again with no variables at all. The lines of both loads are then checked together.
  EXPECT_TRUE(load_engine_config(platform::env::table_lookup({}), system, "/work/data"));
  const auto lines = log.lines();
  EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST(ParseGib, ReadsPlainDecimalsOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  // A point needs digits on at least one side: "3." and "+.25" are read, "." is not. The largest
  // whole number that fits is 17179869183, which is 2^34 - 1 and gives 2^64 - 2^30 bytes. Zero is
  // returned as 0 and stays distinct from nullopt, since raising it to a minimum is not the
  // parser's task.
  const Case cases[] = {
      {"1", GiB},
      {"0.05", 53'687'091},  // rounded down
      {"3.", 3 * GiB},
      {"+.25", GiB / 4},
      {"0", 0},
      {"0.0000000000000000000000001", 0},  // digits past the 19th are below a byte
      {"1.0000000000000000000000009", GiB},
      {"17179869183", ((std::uint64_t{1} << 34) - 1) << 30},
      {"17179869184", UINT64_MAX},  // 2^64 bytes: saturates
      {"99999999999999999999999.5", UINT64_MAX},
      {"", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"nan", std::nullopt},
      {"infinity", std::nullopt},
      {"1 ", std::nullopt},
      {"\xEF\xBC\x91", std::nullopt},  // a full-width digit one
  };
  for (const auto& c : cases) EXPECT_EQ(parse_gib(c.text), c.bytes) << c.text;
  // The text is rounded to a few digits and drops trailing zeros: 7500 MiB is 7.32421875 GiB and
  // shows as 7.324, and 53,687,091 bytes, just under 0.05 GiB, shows as 0.05.
  EXPECT_EQ(gib_text(3 * GiB), "3 GiB");
  EXPECT_EQ(gib_text(53'687'091), "0.05 GiB");
  EXPECT_EQ(gib_text(7500 * MiB), "7.324 GiB");
}

}  // namespace
}  // namespace velto
