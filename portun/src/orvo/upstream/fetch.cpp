#include "portun/src/orvo/upstream/fetch.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "platform/text/json.hpp"
#include "platform/text/weburl.hpp"
#include "platform/text/trim.hpp"

namespace orvo {

namespace asio = boost::asio;
namespace client = platform::client;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::uint16_t kRateLimited = 429;

bool is_header_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

client::Request build_request(UpstreamJsonRequest& request) {
  client::Headers headers;
  for (auto& [name, value] : request.headers) {
    if (is_header_name(name) && is_header_value(value)) headers.add(std::move(name), std::move(value));
  }
  headers.add("accept", "application/json");
  std::string body;
  if (request.body) {
    headers.add("content-type", "application/json");
    body = platform::json::dump_compact(*request.body);
  }
  return client::Request(std::move(request.method), std::move(request.url), std::move(headers), std::move(body));
}

UpstreamError transport_error(const client::Error& error) {
  switch (error.kind) {
    case client::ErrorKind::timeout: return upstream_error(UpstreamErrorKind::timeout);
    case client::ErrorKind::body_too_large: return upstream_error(UpstreamErrorKind::too_large);
    case client::ErrorKind::cancelled: return upstream_error(UpstreamErrorKind::cancelled);
    default: return upstream_error(UpstreamErrorKind::network);
  }
}

// The body as a JSON value: invalid UTF-8 replaced first, blank text is null.
std::expected<nlohmann::json, UpstreamError> read_json(std::string_view bytes) {
  const std::string text = platform::weburl::to_valid_utf8(bytes);
  if (platform::text::trim_white_space(text).empty()) return nlohmann::json(nullptr);
  auto value = platform::json::parse_outside(text);
  if (!value) return std::unexpected(upstream_error(UpstreamErrorKind::invalid_json));
  return std::move(*value);
}

// Sending and reading, without the time limit.
asio::awaitable<std::expected<UpstreamReply, UpstreamError>> exchange(const client::Client& client,
                                                                      client::Request request) {
  auto response = co_await client.send(std::move(request));
  if (!response) co_return std::unexpected(transport_error(response.error()));
  const auto status = static_cast<std::uint16_t>(response->status);
  std::optional<std::string> retry_after;
  if (auto value = response->headers.get("retry-after")) retry_after.emplace(*value);
  // The status decides before the body: a rate limit is one whatever page
  // comes with it.
  if (status == kRateLimited) co_return UpstreamReply{nullptr, status, std::move(retry_after)};
  auto body = co_await response->body.read_all(kUpstreamBodyLimit);
  if (!body) co_return std::unexpected(transport_error(body.error()));
  auto value = read_json(*body);
  if (!value) co_return std::unexpected(value.error());
  co_return UpstreamReply{std::move(*value), status, std::move(retry_after)};
}

}  // namespace

asio::awaitable<std::expected<UpstreamReply, UpstreamError>> fetch_upstream_json(const client::Client& client,
                                                                                 UpstreamJsonRequest request) {
  const auto timeout = request.timeout;
  asio::steady_timer limit(co_await asio::this_coro::executor, timeout);
  auto first = co_await (exchange(client, build_request(request)) ||
                         limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  const auto [ec] = std::get<1>(first);
  co_return std::unexpected(upstream_error(ec ? UpstreamErrorKind::cancelled : UpstreamErrorKind::timeout));
}

asio::awaitable<std::expected<nlohmann::json, UpstreamError>> get_upstream_json(const client::Client& client,
                                                                                 std::string url,
                                                                                 HeaderPairs headers,
                                                                                 std::chrono::nanoseconds timeout) {
  // Built apart from the co_await (COMPILER_HAZARDS.md, 1).
  UpstreamJsonRequest request{.method = "GET", .url = std::move(url), .headers = std::move(headers), .timeout = timeout};
  auto reply = co_await fetch_upstream_json(client, std::move(request));
  if (!reply) co_return std::unexpected(reply.error());
  if (reply->status == 404) co_return std::unexpected(upstream_error(UpstreamErrorKind::not_found));
  if (reply->status < 200 || reply->status > 299) co_return std::unexpected(status_error(reply->status));
  co_return std::move(reply->value);
}

}  // namespace orvo
