/*
 * Builds the GET for a cover image and turns the host's answer into either a complete body with
 * its type or one failure kind. fetch_cover sends the request, lets judge_head check status,
 * range, size and type, and reads the body only once the head has passed. The first failed check
 * ends the fetch, so later steps rely on the earlier ones.
 */
#include "velto/src/cover/cover_fetch.hpp"

#include "platform/text/trim.hpp"
#include "velto/src/proxy/proxy_target.hpp"

namespace velto::cover {

namespace asio = boost::asio;
namespace client = platform::client;

namespace {

using Fetched = std::expected<FetchedCover, CoverFailure>;

std::unexpected<CoverFailure> failed(CoverFailureKind kind) { return std::unexpected(CoverFailure{kind}); }

// The checks on the head, in order; none when the body is worth reading.
std::optional<CoverFailure> judge_head(const client::Response& response) {
  if (response.status < 200 || response.status > 299) return CoverFailure::status(response.status);
  // 206 lies within 200 to 299, so the status test above lets it through.
  if (response.status == 206 || response.headers.contains("content-range")) {
    return CoverFailure{CoverFailureKind::RequestFailed};
  }
  // Exactly 5,242,880 bytes pass; one more is refused. An answer that announces no size gets past
  // this test, which is why read_all is given the same limit.
  if (auto announced = response.body.exact_size(); announced && *announced > kCoverMaxBytes) {
    return CoverFailure{CoverFailureKind::TooLarge};
  }
  auto type = response.headers.get("content-type");
  if (!type || !platform::text::is_visible_ascii_or_tab(*type) || !is_cover_content_type(*type)) {
    return CoverFailure{CoverFailureKind::NotAnImage};
  }
  return std::nullopt;
}

}  // namespace

client::Request cover_request(std::string url, std::optional<std::string_view> page_accept) {
  client::Headers headers;
  headers.set("referer", "https://" + std::string(kAnilistDomain) + "/");
  // A value with control bytes would add lines to the host's request.
  if (page_accept && platform::text::is_visible_ascii_or_tab(*page_accept)) {
    headers.set("accept", std::string(*page_accept));
  }
  return client::Request("GET", std::move(url), std::move(headers));
}

asio::awaitable<Fetched> fetch_cover(const client::Client& client, client::Request request) {
  auto response = co_await client.send(std::move(request));
  if (!response) co_return failed(CoverFailureKind::RequestFailed);
  if (auto failure = judge_head(*response)) co_return std::unexpected(*failure);

  auto body = co_await response->body.read_all(kCoverMaxBytes);
  if (!body) {
    const bool too_large = body.error().kind == client::ErrorKind::body_too_large;
    co_return failed(too_large ? CoverFailureKind::TooLarge : CoverFailureKind::RequestFailed);
  }
  if (body->empty()) co_return failed(CoverFailureKind::Empty);
  // The dereference relies on judge_head having refused an answer without a content type.
  co_return FetchedCover{std::string(*response->headers.get("content-type")), std::move(*body)};
}

}  // namespace velto::cover
