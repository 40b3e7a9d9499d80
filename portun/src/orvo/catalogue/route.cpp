/*
 * Maps a request to a catalogue route by checking its parameters one at a time and stopping at the
 * first bad one. Each builder writes the accepted values into an upstream query and a cache key,
 * then returns both with the freshness time and the kind the reply is built from. The helpers hand
 * back views into the caller's pairs, so the pairs must stay alive until the route is built; the
 * finished route owns its text.
 */
#include "portun/src/orvo/catalogue/route.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "platform/text/unicode.hpp"
#include "platform/text/weburl.hpp"

namespace orvo {

namespace {

using namespace std::chrono_literals;
using Mapped = std::expected<WatchRoute, WatchRouteRefusal>;

constexpr std::string_view kWatchPrefix = "/api/watch/";
constexpr std::chrono::seconds kHomeFreshFor = 300s;
constexpr std::chrono::seconds kFreshFor = 600s;
constexpr std::size_t kMaxSearchCharacters = 120;

// The two lists differ: "now_playing" and "new_releases" are accepted for movies only,
// "on_the_air" for TV only.
constexpr std::array<std::string_view, 5> kMovieCategories{"trending", "popular", "now_playing", "top_rated",
                                                           "new_releases"};
constexpr std::array<std::string_view, 4> kTvCategories{"trending", "popular", "on_the_air", "top_rated"};
constexpr std::array<std::string_view, 4> kSorts{"popularity.desc", "vote_average.desc",
                                                 "primary_release_date.desc", "primary_release_date.asc"};

std::unexpected<WatchRouteRefusal> invalid() { return std::unexpected(WatchRouteRefusal::invalid); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for empty text as well, so a caller that needs at least one digit checks for emptiness
// itself.
bool all_digits(std::string_view text) { return std::ranges::all_of(text, is_digit); }

// Digits only, so it never overflows for the lengths the callers allow.
std::uint64_t decimal_value(std::string_view digits) {
  // The longest text passed in is a ten-digit id, at most 9,999,999,999, which fits easily in 64
  // bits.
  std::uint64_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

bool one_of(std::span<const std::string_view> allowed, std::string_view value) {
  return std::ranges::find(allowed, value) != allowed.end();
}

// The first pair named `key`, its value as found, empty included.
std::optional<std::string_view> first_value(const QueryPairs& pairs, std::string_view key) {
  // With a repeated parameter the first one wins, even if it is empty and a later one is not.
  for (const auto& [name, value] : pairs) {
    if (name == key) return value;
  }
  return std::nullopt;
}

// An absent value equals neither word, so a missing type and an unknown one are refused alike. The
// match is exact: "Movie" is not accepted.
std::optional<WatchKind> parse_kind(std::optional<std::string_view> value) {
  if (value == "movie") return WatchKind::movie;
  if (value == "tv") return WatchKind::tv;
  return std::nullopt;
}

// The search text with white space runs collapsed to single spaces.
std::optional<std::string> parse_search_text(std::optional<std::string_view> value) {
  std::string joined;
  // An absent value is read as empty text, which yields no pieces and is refused below. "  The
  // Matrix " becomes "The Matrix".
  for (std::string_view piece : platform::unicode::split_white_space(value.value_or(""))) {
    if (!joined.empty()) joined.push_back(' ');
    joined += piece;
  }
  // The limit counts characters rather than bytes, and applies after collapsing, so surplus spaces
  // do not use it up.
  if (joined.empty() || platform::unicode::character_count(joined) > kMaxSearchCharacters) return std::nullopt;
  return joined;
}

// 1 to 4 digits, leading zeros allowed.
std::optional<std::uint16_t> parse_season_number(std::optional<std::string_view> value) {
  if (!value || value->empty() || value->size() > 4 || !all_digits(*value)) return std::nullopt;
  // Four digits give at most 9999, so the cast loses nothing. "01" and "1" both become 1 and end
  // up with the same path and key.
  return static_cast<std::uint16_t>(decimal_value(*value));
}

bool is_year_text(std::string_view value) {
  if (value.size() != 4 || !all_digits(value)) return false;
  const auto year = decimal_value(value);
  return year >= 1870 && year <= 2200;
}

// The upstream query, pair by pair, form-encoded.
class UpstreamQuery {
 public:
  // Pairs appear in the order they are added; the discover route relies on this because its query
  // text is also its cache key.
  void add(std::string_view key, std::string_view value) {
    if (!text_.empty()) text_.push_back('&');
    text_ += platform::weburl::form_encode(key);
    text_.push_back('=');
    text_ += platform::weburl::form_encode(value);
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

Mapped home_route() { return WatchRoute{"/api/home", "home", kHomeFreshFor, watch_route::Home{}}; }

Mapped search_route(const QueryPairs& pairs) {
  const auto kind = parse_kind(first_value(pairs, "type"));
  if (!kind) return invalid();
  const auto text = parse_search_text(first_value(pairs, "q"));
  if (!text) return invalid();
  const auto page = parse_watch_page(find_page_value(pairs));
  if (!page) return invalid();

  const std::string_view type = watch_kind_text(*kind);
  UpstreamQuery query;
  query.add("q", *text);
  query.add("type", type);
  query.add("page", std::to_string(*page));
  // The key holds the lower-cased text while the query keeps the case as typed, so "The Matrix"
  // and "the matrix" share "search:movie:the matrix:1".
  return WatchRoute{"/api/search?" + query.text(),
                    fmt::format("search:{}:{}:{}", type, platform::unicode::lower_case(*text), *page), kFreshFor,
                    watch_route::Search{*kind}};
}

Mapped season_route(const QueryPairs& pairs) {
  auto id = parse_watch_id(first_value(pairs, "id"));
  if (!id) return invalid();
  const auto season = parse_season_number(first_value(pairs, "season"));
  if (!season) return invalid();

  UpstreamQuery query;
  query.add("id", *id);
  query.add("season", std::to_string(*season));
  // The key and the query must be finished before the return statement moves the id out. Id 1399
  // with season "01" gives "season:1399:1".
  std::string key = fmt::format("season:{}:{}", *id, *season);
  return WatchRoute{"/api/season?" + query.text(), std::move(key), kFreshFor,
                    watch_route::Season{std::move(*id), *season}};
}

Mapped details_route(const QueryPairs& pairs) {
  const auto kind = parse_kind(first_value(pairs, "type"));
  if (!kind) return invalid();
  auto id = parse_watch_id(first_value(pairs, "id"));
  if (!id) return invalid();

  const std::string_view type = watch_kind_text(*kind);
  UpstreamQuery query;
  query.add("id", *id);
  query.add("type", type);
  std::string key = fmt::format("details:{}:{}", type, *id);
  return WatchRoute{"/api/details?" + query.text(), std::move(key), kFreshFor,
                    watch_route::Details{*kind, std::move(*id)}};
}

// Filters are added in a fixed order whatever order the request used, and absent ones are skipped.
// "page=2&type=movie&sort=popularity.desc" gets the key
// "discover:type=movie&sort=popularity.desc&page=2". A filter that is present but malformed
// refuses the whole request instead of being dropped.
Mapped discover_route(const QueryPairs& pairs) {
  const auto kind = parse_kind(first_value(pairs, "type"));
  if (!kind) return invalid();
  UpstreamQuery query;
  query.add("type", watch_kind_text(*kind));

  if (const auto category = first_value(pairs, "category"); category && !category->empty()) {
    const bool known = *kind == WatchKind::movie ? one_of(kMovieCategories, *category)
                                                 : one_of(kTvCategories, *category);
    if (!known) return invalid();
    query.add("category", *category);
  }
  if (const auto genre = first_value(pairs, "genre"); genre && !genre->empty()) {
    if (genre->size() > 6 || !all_digits(*genre)) return invalid();
    query.add("genre", *genre);
  }
  if (const auto year = find_query_value(pairs, "year")) {
    if (!is_year_text(*year)) return invalid();
    query.add("year", *year);
  }
  if (const auto sort = find_query_value(pairs, "sort")) {
    if (!one_of(kSorts, *sort)) return invalid();
    query.add("sort", *sort);
  }
  if (const auto rating = find_query_value(pairs, "min_rating")) {
    if (!is_rating_text(*rating)) return invalid();
    query.add("min_rating", *rating);
  }
  const auto page = parse_watch_page(find_page_value(pairs));
  if (!page) return invalid();
  // The page is written even when the request named none, so no page and "page=1" lead to the same
  // key.
  query.add("page", std::to_string(*page));

  return WatchRoute{"/api/discover?" + query.text(), "discover:" + query.text(), kFreshFor,
                    watch_route::Discover{*kind}};
}

}  // namespace

std::string_view watch_kind_text(WatchKind kind) { return kind == WatchKind::movie ? "movie" : "tv"; }

Mapped map_watch_route(std::string_view path, const QueryPairs& pairs) {
  // The prefix is optional: "/api/watch/search" and "search" both give "search". The rest must
  // match a name exactly, so "search/" is not found.
  const std::string_view name = path.starts_with(kWatchPrefix) ? path.substr(kWatchPrefix.size()) : path;
  if (name == "home") return home_route();
  if (name == "search") return search_route(pairs);
  if (name == "season") return season_route(pairs);
  if (name == "details") return details_route(pairs);
  if (name == "discover") return discover_route(pairs);
  return std::unexpected(WatchRouteRefusal::not_found);
}

std::optional<std::string_view> find_query_value(const QueryPairs& pairs, std::string_view key) {
  const auto value = first_value(pairs, key);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// An empty value is kept here because the page parser itself reads it as page 1.
std::optional<std::string_view> find_page_value(const QueryPairs& pairs) { return first_value(pairs, "page"); }

std::optional<std::uint16_t> parse_watch_page(std::optional<std::string_view> value) {
  if (!value || value->empty()) return 1;
  // Refusing a leading zero also rules out "0", so the result lies between 1 and 500.
  if (value->size() > 3 || !all_digits(*value) || value->front() == '0') return std::nullopt;
  const auto page = decimal_value(*value);
  if (page > 500) return std::nullopt;
  return static_cast<std::uint16_t>(page);
}

std::optional<std::string> parse_watch_id(std::optional<std::string_view> value) {
  if (!value || value->empty() || value->size() > 10 || !all_digits(*value) || value->front() == '0') {
    return std::nullopt;
  }
  // Ten digits can still exceed 32 bits: 4294967295 passes and 4294967296 is refused.
  if (decimal_value(*value) > 4'294'967'295ull) return std::nullopt;
  return std::string(*value);
}

bool is_rating_text(std::string_view value) {
  // Reads without a bounds check; each case below asks only for positions that its text size
  // guarantees.
  const auto digit_at = [&](std::size_t i) { return is_digit(value[i]); };
  switch (value.size()) {
    case 1: return digit_at(0);
    case 2: return value == "10";
    case 3: return digit_at(0) && value[1] == '.' && digit_at(2);
    case 4: return value.starts_with("10.") && digit_at(3);
    default: return false;
  }
}

}  // namespace orvo
