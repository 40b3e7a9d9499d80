/*
 * Checks how long a rate-limited host is left alone and how the retry-after value that sets this
 * wait is read. Fixture joins a table of end times, the cooldown logic for three hosts and two
 * clocks: recording a status stores an end on the monotonic clock, checking an address compares
 * that clock with the end, and the wall clock serves only to turn HTTP dates into waits. Tests
 * move the monotonic clock by hand, so nothing sleeps. The last test covers the date parser on its
 * own.
 */
#include "velto/src/upstream/cooldowns.hpp"
#include "velto/src/upstream/http_date.hpp"

#include <gtest/gtest.h>

namespace {

namespace up = velto::upstream;
using velto::StreamErrorKind;
using namespace std::chrono;
using namespace std::chrono_literals;

// A fixed wall time with sub-second part, and a monotonic clock moved by hand.
const system_clock::time_point kWall = sys_days{2026y / 12 / 13} + 14h + 30min + 15s + 250ms;

struct Fixture {
  steady_clock::time_point mono{steady_clock::duration{1'000'000'000'000}};
  // Declared before cooldowns, which is built on it: members are initialised in this order. Ends
  // are written into this very object, so tests can inspect it after a record.
  up::CooldownTable table;
  // The first clock captures this, so a copied Fixture would still read the original's time.
  // Advancing mono ends cooldowns but leaves date readings unchanged, as the wall time is
  // constant.
  up::MovyCooldowns cooldowns{{"api.movy.example", "lookup.movy.example", "subs.example"},
                              table,
                              up::CooldownClocks{[this] { return mono; }, [] { return kWall; }}};

  static platform::weburl::Url url(const char* text) { return *platform::weburl::parse(text); }
  std::optional<StreamErrorKind> check(const char* text) const {
    return cooldowns.check_movy_cooldown(url(text));
  }
  std::optional<StreamErrorKind> record(int status, std::optional<std::string_view> retry_after,
                                        const char* final_url = "https://api.movy.example/v1/x") {
    return cooldowns.record_movy_cooldown(status, retry_after, url(final_url));
  }
};

TEST(Cooldowns, RetryAfterReadings) {
  Fixture f;
  // Absent, unreadable or past values give 60 s, and readable ones are held between 1 s and 900 s.
  // Dates count from 14:30:15.25, so 14:32:15 is 119.75 s away, while 14:30:16 is 0.75 s away and
  // is raised to 1 s. 18446744073709551615 is the largest 64-bit value and is merely capped; one
  // more no longer fits and falls back to 60 s.
  const std::pair<std::optional<std::string_view>, nanoseconds> cases[] = {
      {std::nullopt, 60s},
      {"", 60s},
      {"0", 1s},
      {"3", 3s},
      {"+7", 7s},
      {"120", 120s},
      {"900", 900s},
      {"901", 900s},  // held to fifteen minutes
      {"99999999999", 900s},
      {"18446744073709551615", 900s},
      {"18446744073709551616", 60s},  // not a number any more, nor a date
      {"-7", 60s},
      {"7 s", 60s},
      {" 2", 60s},
      {"2 ", 60s},
      {"2.5", 60s},
      {"++2", 60s},
      {"7\xc2\xa0", 60s},
      {"Sun, 13 Dec 2026 14:30:15 GMT", 60s},   // a quarter second in the past
      {"Sun, 13 Dec 2026 14:30:16 GMT", 1s},    // 0.75 s ahead
      {"Sun, 13 Dec 2026 14:32:15 GMT", 119750ms},
      {"Sunday, 13-Dec-26 14:32:15 GMT", 119750ms},
      {"Sun Dec 13 14:32:15 2026", 119750ms},
      {"Sun, 13 Dec 2026 18:00:00 GMT", 900s},  // far ahead: held to fifteen minutes
      {"Sun, 01 Jan 2000 00:00:00 GMT", 60s},
      {"Sun, 13 Dec 2026 14:32:15 UTC", 60s},
      {"13 Dec 2026 14:32:15 GMT", 60s},
  };
  for (const auto& [value, wait] : cases) {
    EXPECT_EQ(f.cooldowns.cooldown_wait(value), wait) << value.value_or("<absent>");
  }
}

TEST(Cooldowns, RateLimitFromOneHostLeavesTheOthersAlone) {
  Fixture f;
  EXPECT_EQ(f.record(429, "5"), StreamErrorKind::RateLimited);
  // One millisecond before the 5 s end, so together with the step below both sides of the boundary
  // are tested.
  f.mono += 4999ms;
  EXPECT_EQ(f.check("https://api.movy.example/other"), StreamErrorKind::RateLimited);
  EXPECT_EQ(f.check("https://lookup.movy.example/"), std::nullopt);
  EXPECT_EQ(f.check("https://subs.example/"), std::nullopt);
  EXPECT_EQ(f.check("https://x.api.movy.example/"), std::nullopt);
  f.mono += 1ms;  // the end itself is no longer cooling
  EXPECT_EQ(f.check("https://api.movy.example/"), std::nullopt);
}

TEST(Cooldowns, StatusClasses) {
  // Only 403, 503 and 429 start a cooldown. The other server errors do not, so a single 500, 502
  // or 504 does not block the host.
  const std::pair<int, std::optional<StreamErrorKind>> cases[] = {
      {403, StreamErrorKind::Upstream}, {503, StreamErrorKind::Upstream},
      {429, StreamErrorKind::RateLimited}, {200, std::nullopt}, {404, std::nullopt},
      {500, std::nullopt}, {502, std::nullopt}, {504, std::nullopt},
  };
  for (const auto& [status, kind] : cases) {
    // A new table for each status, so an earlier cooldown can't make a later status look cooled.
    Fixture f;
    EXPECT_EQ(f.record(status, std::nullopt), kind) << status;
    f.mono += 59s;
    // Only the presence of an error is compared: a 403 is recorded as Upstream, but later checks
    // during its cooldown report RateLimited.
    EXPECT_EQ(f.check("https://api.movy.example/").has_value(), kind.has_value()) << status;
    f.mono += 1s;
    EXPECT_EQ(f.check("https://api.movy.example/"), std::nullopt) << status;
  }
}

TEST(Cooldowns, AnEndIsOnlyEverExtended) {
  Fixture f;
  // Traced from 0: this ends at 30, the next would end at 2 and is ignored, and the 503 at 29
  // moves the end to 39. The host is still cooling at 38 and free at 39.
  f.record(429, "30");
  f.record(429, "2");  // shorter: the longer end stays
  f.mono += 29s;
  EXPECT_EQ(f.check("https://api.movy.example/"), StreamErrorKind::RateLimited);
  f.record(503, "10");  // ends 10 s from now, past the old end
  f.mono += 9s;
  EXPECT_EQ(f.check("https://api.movy.example/"), StreamErrorKind::RateLimited);
  f.mono += 1s;
  EXPECT_EQ(f.check("https://api.movy.example/"), std::nullopt);
  f.record(404, "100");  // other statuses leave the table alone
  EXPECT_EQ(f.check("https://api.movy.example/"), std::nullopt);
}

TEST(Cooldowns, OnlyTheCooledHostsTakePart) {
  Fixture f;
  // A 429 from an unlisted host gives no error here, which leaves the caller to treat it as an
  // ordinary answer. A subdomain of a listed host is unlisted too.
  EXPECT_EQ(f.record(429, "60", "https://other.example/"), std::nullopt);
  EXPECT_EQ(f.record(429, "60", "https://x.subs.example/"), std::nullopt);
  EXPECT_TRUE(f.table.ends.empty());
  // The answering address counts, with any port.
  EXPECT_EQ(f.record(429, "60", "https://subs.example:8443/search"), StreamErrorKind::RateLimited);
  EXPECT_EQ(f.check("https://subs.example/"), StreamErrorKind::RateLimited);
  EXPECT_EQ(f.check("https://api.movy.example/"), std::nullopt);
  EXPECT_EQ(f.table.ends.size(), 1u);

  up::CooldownTable table;
  up::MovyCooldowns unconfigured({}, table);
  EXPECT_EQ(unconfigured.record_movy_cooldown(429, "5", Fixture::url("https://api.movy.example/")),
            std::nullopt);
}

TEST(HttpDate, ReadsTheThreeFormsStrictly) {
  auto expected = sys_days{1994y / 11 / 6} + 8h + 49min + 37s;
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(up::parse_http_date(text, kWall), expected) << text;
  }
  // Two-digit years more than 50 years ahead belong to the last century.
  EXPECT_EQ(up::parse_http_date("Monday, 01-Jan-70 00:00:00 GMT", kWall), sys_days{2070y / 1 / 1});
  // The wall year is 2026: 70 read as 2070 is 44 years ahead and stays, while 77 read as 2077 is
  // 51 ahead and becomes 1977. Neither date is really a Monday, so the weekday is not checked
  // against the date.
  EXPECT_EQ(up::parse_http_date("Monday, 01-Jan-77 00:00:00 GMT", kWall), sys_days{1977y / 1 / 1});
  // One deviation is enough for refusal: an unpadded day, lower-case gmt, a trailing space, a day
  // the month lacks, hour 24 or another date format.
  for (const char* text : {"", "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 gmt",
                           "Sun, 06 Nov 1994 08:49:37 GMT ", "Sun, 31 Feb 1994 08:49:37 GMT",
                           "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Foo 1994 08:49:37 GMT",
                           "Sun Nov 6 08:49:37 1994", "1994-11-06T08:49:37Z", "3"}) {
    EXPECT_EQ(up::parse_http_date(text, kWall), std::nullopt) << text;
  }
}

}  // namespace
