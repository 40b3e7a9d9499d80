// The one way the metadata service asks an outside JSON API: one request on
// the service's client, the body read under a size limit, parsed as one JSON
// document (at most 128 levels deep), every failure folded into one short
// error kind. No retry, pacing, admission or caching here: the callers do that.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/client/client.hpp"
#include "portun/src/orvo/upstream/upstream_error.hpp"

namespace orvo {

// The largest reply body accepted.
inline constexpr std::size_t kUpstreamBodyLimit = 4 * 1024 * 1024;

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct UpstreamJsonRequest {
  std::string method = "GET";
  std::string url;
  // In this order, before "accept"; a pair whose name is not a header name or
  // whose value holds a control byte (tab aside) is left out.
  HeaderPairs headers;
  std::optional<nlohmann::json> body;  // sent as compact JSON with "content-type: application/json"
  std::chrono::nanoseconds timeout;    // the whole exchange: connecting, sending, waiting, reading
};

struct UpstreamReply {
  nlohmann::json value;  // null for a blank body, and for a 429 whatever its body
  std::uint16_t status = 0;
  std::optional<std::string> retry_after;  // the reply's "retry-after", as sent
};

// The reply's value and status, whatever the status. A 429 is a rate limit
// whatever its body says: its body is not read (services and the proxies in
// front of them answer it with an HTML page as often as with JSON). Fails
// with timeout, network, too_large or invalid_json; cancelled when the caller
// goes away.
boost::asio::awaitable<std::expected<UpstreamReply, UpstreamError>> fetch_upstream_json(
    const platform::client::Client& client, UpstreamJsonRequest request);

// A GET whose status must be 2xx: not_found for 404, status for any other.
boost::asio::awaitable<std::expected<nlohmann::json, UpstreamError>> get_upstream_json(
    const platform::client::Client& client, std::string url, HeaderPairs headers, std::chrono::nanoseconds timeout);

}  // namespace orvo
