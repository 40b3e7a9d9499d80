// The movie and show catalogue behind "/api/watch/<route>". A request is
// mapped to a catalogue route, answered from the catalogue cache while its
// document is fresh, and otherwise fetched from the catalogue service through
// its mirrors, normalised, cached and answered. A failure is remembered for 15 s; one
// request per key at a time reaches the service; every exchange holds a
// permit of the service's one upstream limiter.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>

#include "portun/src/orvo/errors/metadata_error.hpp"
#include "portun/src/orvo/state/state.hpp"
#include "portun/src/orvo/upstream/fetch.hpp"
#include "portun/src/orvo/upstream/upstream_error.hpp"

namespace orvo {

inline constexpr std::string_view kWatchUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36";

// "referer" and "origin" naming the catalogue's web site (left out when it has
// no address), then "user-agent".
HeaderPairs watch_upstream_headers(const Endpoints& endpoints);

// One exchange: the configured mirrors in turn, starting with the one that
// last answered 2xx. 400 or 404 ends it at once with not_found; another
// status, or a failed request, moves on to the next mirror; after the last,
// the last failure (network when nothing was tried). A 2xx answer's payload
// is the result, and its mirror is the next exchange's first.
boost::asio::awaitable<std::expected<nlohmann::json, UpstreamError>> ask_watch_mirrors(
    MetadataState& state, const std::string& upstream_path);

// The catalogue document for `path` (the request's path) and `query` (its
// raw query text, none when it has none), or why there is none: the route
// not found or its request invalid, the title not found (the service's 400
// or 404, or a document about another title), or the catalogue unavailable.
boost::asio::awaitable<std::expected<nlohmann::json, MetadataError>> lookup_watch_catalogue(
    MetadataState& state, std::string path, std::optional<std::string> query);

}  // namespace orvo
