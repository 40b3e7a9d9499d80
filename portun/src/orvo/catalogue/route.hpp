// Which catalogue request a "/api/watch/<route>" request stands for: the path
// and query sent to the catalogue service, the key its reply and failures are
// cached under, how long the reply stays fresh and what the normaliser must
// build. Every forwarded parameter is checked here, so the service only ever
// sees well-formed requests, and keys are built from the checked values, so
// equal requests share one entry. Pure: no input, output or state.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "portun/src/orvo/request/request_input.hpp"

namespace orvo {

enum class WatchKind : std::uint8_t { movie, tv };

// "movie" or "tv".
std::string_view watch_kind_text(WatchKind kind);

namespace watch_route {
struct Home {};
struct Discover {
  WatchKind kind;
};
struct Search {
  WatchKind kind;
};
struct Details {
  WatchKind kind;
  std::string id;
};
struct Season {
  std::string series_id;
  std::uint16_t number;  // 0 (the specials) to 9999
};
}  // namespace watch_route

using WatchRouteKind =
    std::variant<watch_route::Home, watch_route::Discover, watch_route::Search, watch_route::Details,
                 watch_route::Season>;

struct WatchRoute {
  std::string upstream_path;  // appended to a mirror's base, such as "/api/search?q=The+Matrix&type=movie&page=1"
  std::string cache_key;
  std::chrono::seconds fresh_for;
  WatchRouteKind kind;
};

enum class WatchRouteRefusal : std::uint8_t {
  not_found,  // no route has that name
  invalid,    // a parameter is missing or malformed
};

// `path` is the whole request path ("/api/watch/search"); `pairs` the decoded
// query in request order.
std::expected<WatchRoute, WatchRouteRefusal> map_watch_route(std::string_view path, const QueryPairs& pairs);

// The first pair named `key`; found but empty counts as absent.
std::optional<std::string_view> find_query_value(const QueryPairs& pairs, std::string_view key);
// The first "page" pair's value, empty or not.
std::optional<std::string_view> find_page_value(const QueryPairs& pairs);
// Absent or empty: 1; otherwise 1 to 3 ASCII digits, no leading "0", at most 500.
std::optional<std::uint16_t> parse_watch_page(std::optional<std::string_view> value);
// 1 to 10 ASCII digits, no leading "0", at most 4,294,967,295: the text itself.
std::optional<std::string> parse_watch_id(std::optional<std::string_view> value);
// "d", "10", "d.d" or "10.d".
bool is_rating_text(std::string_view value);

}  // namespace orvo
