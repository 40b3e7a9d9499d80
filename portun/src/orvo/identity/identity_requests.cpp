/*
 * Builds request addresses around outside ids and fetches their JSON with a fixed user agent and
 * time limit. One fetch keeps the reason of a failure; the other wraps it and reduces each failure
 * to nothing.
 */
#include "portun/src/orvo/identity/identity_requests.hpp"

#include "platform/text/weburl.hpp"
#include "portun/src/orvo/upstream/fetch.hpp"

namespace orvo {

namespace asio = boost::asio;

std::string append_path_segment(std::string_view base, std::string_view segment) {
  auto url = platform::weburl::parse(base);
  if (!url || !url->has_host()) return std::string(base) + std::string(segment);
  // URL parsers resolve dot segments, even percent-encoded ones, so ".." would move the address to
  // the parent path.
  if (segment == "." || segment == "..") return std::string(base);
  std::string address = url->origin();
  address += url->path();
  // "/anime" and "/anime/" with the segment "12" both give "/anime/12".
  if (!address.ends_with('/')) address += '/';
  address += platform::weburl::encode_path_segment(segment);
  if (const auto query = url->query()) address.append("?").append(*query);
  if (const auto fragment = url->fragment()) address.append("#").append(*fragment);
  return address;
}

asio::awaitable<std::expected<nlohmann::json, UpstreamError>> identity_fetch_json(
    const platform::client::Client& client, std::string address) {
  HeaderPairs headers{{"user-agent", std::string(kIdentityUserAgent)}};
  co_return co_await get_upstream_json(client, std::move(address), std::move(headers), kIdentityRequestTimeout);
}

asio::awaitable<std::optional<nlohmann::json>> identity_get_json(const platform::client::Client& client,
                                                                 std::string address) {
  auto document = co_await identity_fetch_json(client, std::move(address));
  if (!document) co_return std::nullopt;
  co_return std::move(*document);
}

}  // namespace orvo
