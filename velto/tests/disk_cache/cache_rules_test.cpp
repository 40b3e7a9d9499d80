/*
 * Checks the header rules that decide how long a response stays fresh, how old it is, which
 * requests go past the caches and which responses and fields may be stored. Header lists go in
 * through two small builders, and the result is compared with a value worked out by hand. Time
 * comes from fixed dates, so nothing depends on the real clock. Where a rule can fail to find an
 * answer, the tests keep that apart from zero: no lifetime or age means the headers cannot be
 * used, while zero is a valid result.
 */
#include "velto/src/disk_cache/cache_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace velto::segments;
using namespace std::chrono;

// Fields go in with add, so a repeated name stays as separate fields in the order given. The
// duplicate Date, Age and Cache-Control cases depend on this.
HeaderMap map(std::vector<std::pair<std::string, std::string>> fields) {
  HeaderMap headers;
  for (auto& [name, value] : fields) headers.add(name, value);
  return headers;
}

// Each list passed here holds at most one field, so no test depends on what insert does with a
// repeated name.
RequestHeaders request(std::vector<std::pair<std::string, std::string>> fields) {
  RequestHeaders headers;
  for (auto& [name, value] : fields) headers.insert(name, value);
  return headers;
}

// A whole second: HTTP dates carry no fractions, so a date formatted from kNow - 5s reads back as
// exactly five seconds earlier.
const SystemTime kNow = sys_days{2024y / 3 / 14} + 12h;  // Thu, 14 Mar 2024 12:00:00 GMT

// cap is an upper limit in seconds, applied to max-age and to Expires alike. An empty lifetime
// means the headers give none that can be used; 0 means stale at once.
struct LifetimeCase {
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t cap;
  std::optional<std::uint64_t> lifetime;
};

// One bad directive discards the whole lifetime: a repeated max-age is refused even when both
// values agree, within one line or over two, and so is 18446744073709551616, one more than 64 bits
// hold. s-maxage wins over max-age even when it is shorter.
TEST(FreshnessLifetime, ReadsDirectivesStrictly) {
  // Expires counts only together with a Date: 12:01:40 less 12:00:00 gives 100 seconds, and an
  // Expires before the Date gives 0. The year 9999 is held at the clock's last second,
  // 9'223'372'036 after 1970; less 1'710'417'600 for the Date, that leaves 7'512'954'436. A Date
  // in 2300 is held at the same second, so the difference is 0.
  const std::vector<LifetimeCase> cases = {
      {{{"cache-control", "max-age=600"}}, 86'400, 600},
      {{{"cache-control", "max-age=999999"}}, 86'400, 86'400},
      {{{"cache-control", "s-maxage=10, max-age=600"}}, kNoCap, 10},
      {{{"cache-control", "MAX-AGE=\"120\""}}, kNoCap, 120},
      {{{"cache-control", "max-age=+30"}}, kNoCap, 30},
      {{{"cache-control", "max-age=0"}}, kNoCap, 0},
      {{{"cache-control", "max-age=60, max-age=60"}}, kNoCap, std::nullopt},
      {{{"cache-control", "max-age=-1"}}, kNoCap, std::nullopt},
      {{{"cache-control", "max-age="}}, kNoCap, std::nullopt},
      {{{"cache-control", "max-age"}}, kNoCap, std::nullopt},
      {{{"cache-control", "max-age=1.5"}}, kNoCap, std::nullopt},
      {{{"cache-control", "max-age=18446744073709551616"}}, kNoCap, std::nullopt},
      {{{"cache-control", "max-age=60"}, {"cache-control", "no-cache"}}, kNoCap, std::nullopt},
      {{{"cache-control", "max-age=60"}, {"cache-control", "max-age=60"}}, kNoCap, std::nullopt},
      {{{"cache-control", "public, no-cache=\"set-cookie\""}}, kNoCap, std::nullopt},
      {{{"cache-control", "no-store, max-age=60"}}, kNoCap, std::nullopt},
      {{{"cache-control", "max-age=60 \xE9"}}, kNoCap, std::nullopt},
      {{{"date", "Thu, 14 Mar 2024 12:00:00 GMT"}, {"expires", "Thu, 14 Mar 2024 12:01:40 GMT"}}, kNoCap, 100},
      {{{"date", "Thu, 14 Mar 2024 12:00:00 GMT"}, {"expires", "Thu, 14 Mar 2024 12:01:40 GMT"}}, 50, 50},
      {{{"date", "Thu, 14 Mar 2024 12:00:00 GMT"}, {"expires", "Thu, 14 Mar 2024 11:00:00 GMT"}}, kNoCap, 0},
      {{{"expires", "Thu, 14 Mar 2024 12:01:40 GMT"}}, kNoCap, std::nullopt},
      {{{"date", "Thu, 14 Mar 2024 12:00:00 GMT"}, {"expires", "0"}}, kNoCap, std::nullopt},
      // "Never expires" past the clock's last second (2262-04-11T23:47:16Z):
      // a lifetime up to that second, never a wrap-around into the past.
      {{{"date", "Thu, 14 Mar 2024 12:00:00 GMT"}, {"expires", "Fri, 31 Dec 9999 23:59:59 GMT"}}, 86'400, 86'400},
      {{{"date", "Thu, 14 Mar 2024 12:00:00 GMT"}, {"expires", "Fri, 31 Dec 9999 23:59:59 GMT"}}, kNoCap,
       7'512'954'436},
      {{{"date", "Mon, 01 Jan 2300 00:00:00 GMT"}, {"expires", "Fri, 31 Dec 9999 23:59:59 GMT"}}, kNoCap, 0},
      // The first of two Date lines counts for the lifetime.
      {{{"date", "Thu, 14 Mar 2024 12:00:00 GMT"},
        {"date", "Thu, 14 Mar 2024 12:00:50 GMT"},
        {"expires", "Thu, 14 Mar 2024 12:01:40 GMT"}},
       kNoCap,
       100},
      {{}, kNoCap, std::nullopt},
  };
  for (const auto& c : cases) {
    // front() on an empty list is undefined, so the case without headers prints an empty text.
    const std::string shown = c.headers.empty() ? "" : c.headers.front().second;
    EXPECT_EQ(freshness_lifetime(map(c.headers), c.cap), c.lifetime) << shown;
  }
}

TEST(CacheDate, ReadsTheThreeFormsAndRefusesImpossibleDates) {
  const SystemTime nov6 = sys_days{1994y / 11 / 6} + 8h + 49min + 37s;
  EXPECT_EQ(parse_cache_date("Sun, 06 Nov 1994 08:49:37 GMT"), nov6);
  EXPECT_EQ(parse_cache_date("Sunday, 06-Nov-94 08:49:37 GMT"), nov6);
  EXPECT_EQ(parse_cache_date("Sun Nov  6 08:49:37 1994"), nov6);
  EXPECT_EQ(parse_cache_date("  Sun, 06 Nov 1994 08:49:37 GMT\t"), nov6);
  // Spaces and tabs around a date are trimmed, as above, but the two bytes of a no-break space are
  // not and make it invalid.
  for (const char* bad : {"Mon, 06 Nov 1994 08:49:37 GMT",   // wrong weekday
                          "Wed, 31 Apr 2024 10:00:00 GMT",   // no such day
                          "Wed, 31 Dec 1969 23:59:59 GMT",   // before 1970
                          "Thu, 14 Mar 2024 12:00:60 GMT",   // leap second
                          "Thu, 14 Mar 2024 12:00:00 UTC", "", "0", "Thu, 14 Mar 2024 12:00:00 GMT\xC2\xA0"}) {
    EXPECT_FALSE(parse_cache_date(bad)) << bad;
  }
  // Two-digit years: below 70 is this century.
  EXPECT_EQ(parse_cache_date("Tuesday, 01-Jan-69 00:00:00 GMT"), SystemTime{sys_days{2069y / 1 / 1}});
  // Year 70 is the first read as 19xx, and the epoch itself is accepted although the second before
  // it is refused.
  EXPECT_EQ(parse_cache_date("Thursday, 01-Jan-70 00:00:00 GMT"), SystemTime{sys_days{1970y / 1 / 1}});
  // The fraction is cut off, not rounded up to the next second.
  EXPECT_EQ(format_http_date(kNow + 999ms), "Thu, 14 Mar 2024 12:00:00 GMT");
  EXPECT_EQ(format_http_date(nov6), "Sun, 06 Nov 1994 08:49:37 GMT");
}

// The third argument is added to the Age field: 10 + 2.5 gives 12.5 seconds, more than the 5 that
// the Date shows. On overflow the seconds stop at their maximum and the nanoseconds are kept.
TEST(CurrentAge, TakesTheLargerOfApparentAndCorrectedAge) {
  const auto five_before = format_http_date(kNow - 5s);
  EXPECT_EQ(current_age(map({{"age", "10"}, {"date", five_before}}), kNow, CacheAge{2, 500'000'000}),
            (CacheAge{12, 500'000'000}));
  // Here the Date wins: it shows 5 seconds against an Age of 1.
  EXPECT_EQ(current_age(map({{"age", "1"}, {"date", five_before}}), kNow), (CacheAge{5, 0}));
  // A Date in the future counts as an apparent age of zero, not a negative one, so the 3 seconds
  // passed in remain.
  EXPECT_EQ(current_age(map({{"date", format_http_date(kNow + 60s)}}), kNow, CacheAge{3, 0}), (CacheAge{3, 0}));
  EXPECT_EQ(current_age(map({}), kNow), (CacheAge{0, 0}));
  // Saturates rather than wrapping.
  EXPECT_EQ(current_age(map({{"age", "18446744073709551615"}}), kNow, CacheAge{1, 999'999'999}),
            (CacheAge{UINT64_MAX, 999'999'999}));
  // Two equal Date lines leave no age, whereas freshness_lifetime takes the first of them.
  for (auto bad : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"age", "1"}, {"age", "1"}},
           {{"date", five_before}, {"date", five_before}},
           {{"age", "ten"}},
           {{"age", "-1"}},
           {{"age", ""}},
           {{"age", "1 0"}},
           {{"date", "yesterday"}}}) {
    EXPECT_FALSE(current_age(map(bad), kNow)) << bad.front().second;
  }
}

TEST(RequestBypassesCache, ConditionalAndRefusingRequestsSkipTheCaches) {
  const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, bool>> cases = {
      {{{"if-none-match", "\"x\""}}, true},
      {{{"if-modified-since", "whatever"}}, true},
      {{{"if-range", ""}}, true},
      {{{"cache-control", "Max-Age=0"}}, true},
      {{{"cache-control", "max-age=3600"}}, true},
      {{{"cache-control", "min-fresh=5"}}, true},
      {{{"cache-control", "no-store"}}, true},
      {{{"cache-control", "\xFFno"}}, true},
      {{{"pragma", "No-Cache"}}, true},
      {{{"pragma", "x, no-cache "}}, true},
      {{{"pragma", "\x80"}}, true},
      {{{"cache-control", "max-stale"}}, false},
      {{{"cache-control", "only-if-cached"}}, false},
      {{{"pragma", "no-cache=1"}}, false},
      {{{"range", "bytes=0-"}}, false},
      {{}, false},
  };
  for (const auto& [headers, bypass] : cases) {
    // The parentheses are needed because << binds tighter than the conditional operator.
    EXPECT_EQ(request_bypasses_cache(request(headers)), bypass)
        << (headers.empty() ? "" : headers.front().first + ": " + headers.front().second);
  }
}

// A blank Vary counts as none, but one that names a field or "*" prevents storing. Directive names
// match in either case, and an argument, as in no-store=1, does not weaken them.
TEST(StorableResponse, RefusesPrivateVaryingAndPartialAnswers) {
  EXPECT_TRUE(is_storable_response(map({{"vary", "   "}})));
  EXPECT_TRUE(is_storable_response(map({{"cache-control", "public, max-age=60"}})));
  for (auto bad : std::vector<std::pair<std::string, std::string>>{{"vary", "*"},
                                                                   {"vary", "accept-encoding"},
                                                                   {"vary", "\xE9"},
                                                                   {"cache-control", "Private"},
                                                                   {"cache-control", "no-cache"},
                                                                   {"cache-control", "no-store=1"},
                                                                   {"cache-control", "max-age=60\x85"},
                                                                   {"set-cookie", "a=b"},
                                                                   {"content-range", "bytes 0-1/2"}}) {
    // Each field is tried alone, so it must be enough by itself to refuse the response.
    EXPECT_FALSE(is_storable_response(map({bad}))) << bad.first << ": " << bad.second;
  }
}

// The order is that of the list of kept names, not of the response: content-type arrives fifth and
// comes out first. Repeated fields all stay, in the order they arrived.
TEST(RetainStoredHeaders, KeepsTheListedNamesInTheirOrder) {
  auto kept = retain_stored_headers(map({{"x-cache", "HIT"},
                                         {"Cache-Control", "max-age=1"},
                                         {"set-cookie", "a=b"},
                                         {"server", "x"},
                                         {"content-type", "video/mp2t"},
                                         {"cache-control", "public"}}));
  // Must stop the test on failure, since the lines below index three fields.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.fields()[0].name, "content-type");
  EXPECT_EQ(kept.fields()[1].value, "max-age=1");
  EXPECT_EQ(kept.fields()[2].value, "public");
}

}  // namespace
