/*
 * Checks how a watch path and its query become a route: an upstream path, a cache key, a freshness
 * time and a typed kind, or else a refusal. Requests go through a small helper that parses the
 * query into pairs and maps them, and tables of cases pin the results. An unknown name is refused
 * as not_found, while a known name with bad parameters is invalid. Mapping also normalises, so
 * differently written requests can meet in one upstream path and cache key. The last test calls
 * the value helpers directly.
 */
#include "portun/src/orvo/catalogue/route.hpp"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The query is optional so that a request with no query string can be told from one whose query is
// empty.
std::expected<WatchRoute, WatchRouteRefusal> map(std::string_view path, std::optional<std::string_view> query) {
  return map_watch_route(path, parse_query_pairs(query));
}

TEST(WatchRoute, MapsTheFiveRoutes) {
  struct Case {
    const char* path;
    const char* query;
    const char* upstream;
    const char* key;
  };
  // The upstream query is rebuilt in a fixed order, whatever order the request used, and unknown
  // names such as x are dropped. In the search row, "%20The%20%20Matrix%20" decodes to " The
  // Matrix ", is trimmed and has its inner blanks joined, then goes out as The+Matrix and into the
  // key as "the matrix". Season 01 becomes 1. In the row with two genres the first is empty, so
  // genre counts as absent and the later 28 is ignored.
  const Case cases[] = {
      {"/api/watch/home", "x=1", "/api/home", "home"},
      {"/api/watch/search", "q=%20The%20%20Matrix%20&type=movie", "/api/search?q=The+Matrix&type=movie&page=1",
       "search:movie:the matrix:1"},
      {"/api/watch/discover", "type=tv&category=on_the_air&sort=vote_average.desc&page=2",
       "/api/discover?type=tv&category=on_the_air&sort=vote_average.desc&page=2",
       "discover:type=tv&category=on_the_air&sort=vote_average.desc&page=2"},
      {"/api/watch/season", "id=1399&season=01", "/api/season?id=1399&season=1", "season:1399:1"},
      {"/api/watch/details", "type=tv&id=1399", "/api/details?id=1399&type=tv", "details:tv:1399"},
      {"/api/watch/discover", "type=movie", "/api/discover?type=movie&page=1", "discover:type=movie&page=1"},
      {"/api/watch/discover", "page=3&min_rating=7.5&year=1999&genre=&sort=popularity.desc&genre=28&type=movie",
       "/api/discover?type=movie&year=1999&sort=popularity.desc&min_rating=7.5&page=3",
       "discover:type=movie&year=1999&sort=popularity.desc&min_rating=7.5&page=3"},
      {"/api/watch/discover", "type=movie&genre=28&category=new_releases",
       "/api/discover?type=movie&category=new_releases&genre=28&page=1",
       "discover:type=movie&category=new_releases&genre=28&page=1"},
      // Letter case stays upstream; the key folds it (final sigma included).
      {"/api/watch/search", "type=tv&q=%CE%9F%CE%94%CE%A5%CE%A3%CE%A3%CE%95%CE%A3%CE%A3",
       "/api/search?q=%CE%9F%CE%94%CE%A5%CE%A3%CE%A3%CE%95%CE%A3%CE%A3&type=tv&page=1",
       "search:tv:\xCE\xBF\xCE\xB4\xCF\x85\xCF\x83\xCF\x83\xCE\xB5\xCF\x83\xCF\x82:1"},
      // Control characters are forwarded, encoded.
      {"/api/watch/search", "type=movie&q=a%01b*", "/api/search?q=a%01b*&type=movie&page=1", "search:movie:a\x01" "b*:1"},
  };
  for (const auto& c : cases) {
    auto route = map(c.path, c.query);
    // A refused route has no upstream path or key to read, so the test must stop here instead of
    // going on to the comparisons.
    ASSERT_TRUE(route) << c.path << "?" << c.query;
    EXPECT_EQ(route->upstream_path, c.upstream) << c.query;
    EXPECT_EQ(route->cache_key, c.key) << c.query;
  }
}

TEST(WatchRoute, KindsAndFreshness) {
  auto home = map("/api/watch/home", std::nullopt);
  ASSERT_TRUE(home);
  // Home stays fresh for 300 seconds and search for 600, so the time depends on the kind of route.
  EXPECT_EQ(home->fresh_for, 300s);
  EXPECT_TRUE(std::holds_alternative<watch_route::Home>(home->kind));

  auto search = map("/api/watch/search", "q=x&type=tv");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->fresh_for, 600s);
  EXPECT_EQ(std::get<watch_route::Search>(search->kind).kind, WatchKind::tv);

  // Season 0 is valid, unlike page 0 and id 0, which the table of bad parameters refuses.
  auto season = map("/api/watch/season", "id=1399&season=0");
  ASSERT_TRUE(season);
  EXPECT_EQ(std::get<watch_route::Season>(season->kind).series_id, "1399");
  EXPECT_EQ(std::get<watch_route::Season>(season->kind).number, 0);

  // 4294967295 is the largest 32-bit unsigned value and the largest id accepted; one more is
  // refused in the table below. The id stays text in the route.
  auto details = map("/api/watch/details", "type=movie&id=4294967295");
  ASSERT_TRUE(details);
  EXPECT_EQ(std::get<watch_route::Details>(details->kind).id, "4294967295");
  EXPECT_EQ(std::get<watch_route::Details>(details->kind).kind, WatchKind::movie);
}

TEST(WatchRoute, UnknownNamesAreNotFound) {
  // Names match exactly: a capital letter, a trailing slash or a further segment makes a path
  // unknown.
  for (const char* path : {"/api/watch/Home", "/api/watch/home/", "/api/watch/details/123", "/api/watch/",
                           "/api/watch/trending", "/api/watc", "/", "home"}) {
    auto route = map(path, std::nullopt);
    // A name without the /api/watch/ prefix is accepted, and the fuzz entries rely on this by
    // passing bare names to the mapper. The continue skips the refusal checks that hold for the
    // other paths.
    if (std::string_view(path) == "home") {
      EXPECT_TRUE(route) << "a bare name is taken as it is";
      continue;
    }
    ASSERT_FALSE(route) << path;
    EXPECT_EQ(route.error(), WatchRouteRefusal::not_found) << path;
  }
}

TEST(WatchRoute, BadParametersAreInvalid) {
  const std::string long_q(10 * 1024, 'a');
  // One character over the longest search text allowed, which is 120.
  const std::string q121(121, 'x');
  // Accepting this text shows that the limit counts characters and not bytes, since its 240 bytes
  // are well over 120.
  const std::string pairs_of_120 = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "%C3%A9";  // 120 characters, 240 bytes
    return s;
  }();
  struct Case {
    const char* path;
    std::string query;
    bool valid;
  };
  // Search length is measured after blanks are trimmed and joined: 2 leading blanks, 60 x, 3
  // blanks and 59 y are 124 characters as sent, but 60 + 1 + 59 = 120 once cleaned, so that row is
  // valid. Pages run from 1 to 500 without a leading zero or sign, while an empty page is
  // accepted. An empty type counts as missing even when a filled one follows. The categories
  // allowed depend on the type: now_playing is refused for tv and on_the_air for movie.
  const Case cases[] = {
      {"/api/watch/search", "type=movie", false},
      {"/api/watch/search", "type=movie&q=", false},
      {"/api/watch/search", "type=movie&q=+%20%09", false},
      {"/api/watch/search", "q=x", false},
      {"/api/watch/search", "q=x&type=Movie", false},
      {"/api/watch/search", "q=x&type=&type=movie", false},
      {"/api/watch/search", "type=movie&q=" + long_q, false},
      {"/api/watch/search", "type=movie&q=" + q121, false},
      {"/api/watch/search", "type=movie&q=" + std::string(120, 'x'), true},
      {"/api/watch/search", "type=movie&q=%20%20" + std::string(60, 'x') + "%20%20%20" + std::string(59, 'y'), true},
      {"/api/watch/search", "type=movie&q=" + pairs_of_120, true},
      {"/api/watch/search", "type=movie&q=x&page=0", false},
      {"/api/watch/search", "type=movie&q=x&page=01", false},
      {"/api/watch/search", "type=movie&q=x&page=%2B5", false},
      {"/api/watch/search", "type=movie&q=x&page=501", false},
      {"/api/watch/search", "type=movie&q=x&page=1000", false},
      {"/api/watch/search", "type=movie&q=x&page=500", true},
      {"/api/watch/search", "type=movie&q=x&page=", true},
      {"/api/watch/search", "type=movie&q=x&page=&page=2", true},
      {"/api/watch/details", "type=movie&id=0", false},
      {"/api/watch/details", "type=movie&id=007", false},
      {"/api/watch/details", "type=movie&id=4294967296", false},
      {"/api/watch/details", "type=movie&id=12345678901", false},
      {"/api/watch/details", "type=movie&id=", false},
      {"/api/watch/details", "type=movie", false},
      {"/api/watch/details", "id=550", false},
      {"/api/watch/season", "id=1399&season=12345", false},
      {"/api/watch/season", "id=1399&season=1a", false},
      {"/api/watch/season", "id=1399&season=", false},
      {"/api/watch/season", "id=1399", false},
      {"/api/watch/season", "season=1", false},
      {"/api/watch/season", "id=1399&season=9999", true},
      {"/api/watch/discover", "type=movie&min_rating=10.5", true},
      {"/api/watch/discover", "type=movie&min_rating=7.25", false},
      {"/api/watch/discover", "type=movie&min_rating=11", false},
      {"/api/watch/discover", "type=movie&year=1869", false},
      {"/api/watch/discover", "type=movie&year=2200", true},
      {"/api/watch/discover", "type=movie&year=99", false},
      {"/api/watch/discover", "type=movie&year=&year=1999", true},
      {"/api/watch/discover", "type=movie&genre=1234567", false},
      {"/api/watch/discover", "type=movie&genre=12a", false},
      {"/api/watch/discover", "type=movie&genre=", true},
      {"/api/watch/discover", "type=tv&category=now_playing", false},
      {"/api/watch/discover", "type=movie&category=on_the_air", false},
      {"/api/watch/discover", "type=movie&category=Popular", false},
      {"/api/watch/discover", "type=movie&sort=title.asc", false},
      {"/api/watch/discover", "type=tv&sort=primary_release_date.asc", true},
      {"/api/watch/discover", "category=popular", false},
  };
  for (const auto& c : cases) {
    auto route = map(c.path, c.query);
    // The query is cut to 80 characters in the message so that the 10 KiB case does not flood the
    // test output.
    EXPECT_EQ(route.has_value(), c.valid) << c.path << "?" << c.query.substr(0, 80);
    // The error may be read from a refused route only; a case wrongly accepted has already been
    // reported by the check above.
    if (!c.valid && !route) {
      EXPECT_EQ(route.error(), WatchRouteRefusal::invalid) << c.query.substr(0, 80);
    }
  }
}

TEST(WatchRoute, EmptyYearMeansAbsentAndLaterPairsAreNotConsulted) {
  auto route = map("/api/watch/discover", "type=movie&year=&year=1999");
  ASSERT_TRUE(route);
  // Neither year reaches the upstream query: the empty first one settles the matter, and the 1999
  // behind it is not used as a fallback. Page 1 is filled in.
  EXPECT_EQ(route->upstream_path, "/api/discover?type=movie&page=1");
}

TEST(WatchRoute, QueryHelpers) {
  const QueryPairs pairs = parse_query_pairs("a=&a=2&page=&page=3");
  // The first pair of a name decides. Here its empty value is reported as absent, whereas
  // find_page_value below hands back the empty text itself.
  EXPECT_EQ(find_query_value(pairs, "a"), std::nullopt);
  EXPECT_EQ(find_page_value(pairs), "");
  // No page at all means the first page.
  EXPECT_EQ(parse_watch_page(std::nullopt), 1);
  EXPECT_EQ(parse_watch_page("42"), 42);
  EXPECT_EQ(parse_watch_id("550"), "550");
  EXPECT_EQ(parse_watch_id(" 550"), std::nullopt);
  // The whole part may go up to 10 and the fraction may be any single digit, so 10.9 passes
  // although 11 does not. This is a check of the text's form, not of a numeric maximum.
  for (const char* ok : {"0", "9", "10", "7.5", "0.0", "10.0", "10.9"}) EXPECT_TRUE(is_rating_text(ok)) << ok;
  for (const char* bad : {"", "11", "7.", ".5", "7.25", "10.", "a", "1e1", "-1", "100"}) {
    EXPECT_FALSE(is_rating_text(bad)) << bad;
  }
}

}  // namespace
}  // namespace orvo
