#include "velto/src/proxy/proxy_route.hpp"

#include "platform/text/trim.hpp"

namespace velto {

namespace http = platform::http;
namespace client = platform::client;

namespace {

constexpr std::string_view kRequestFailed = "AniList request failed";
constexpr std::string_view kRedirected = "AniList redirected unexpectedly";
constexpr std::string_view kTooLarge = "AniList response is too large";

http::Response bad_gateway(std::string_view text) {
  return http::Response::no_store_text(http::Status::bad_gateway, std::string(text));
}

// Statuses whose replies never carry a body.
bool bodiless(int status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

}  // namespace

std::string choose_accept(std::optional<std::string_view> page_accept, std::string_view target_host,
                          const std::vector<std::string>& kitsu_domains) {
  if (page_accept && platform::text::is_visible_ascii_or_tab(*page_accept)) {
    const auto value = platform::text::trim_ascii_white_space(*page_accept);
    if (!value.empty() && value != "*/*") return std::string(value);
  }
  const bool kitsu = std::ranges::any_of(
      kitsu_domains, [&](const std::string& domain) { return host_on_domain(target_host, domain); });
  if (kitsu) return "application/vnd.api+json";
  return "application/json";
}

boost::asio::awaitable<http::Response> proxy_api_request(const client::Client& api,
                                                        const ProxyHostAllowlist& allowlist,
                                                        const std::vector<std::string>& kitsu_domains,
                                                        http::Request req) {
  const auto method = req.method();
  if (method != http::Verb::get && method != http::Verb::post) {
    co_return http::Response::no_store_text(http::Status::method_not_allowed, "method not supported");
  }
  auto target = check_proxy_target(req.param("key").value_or(""), allowlist);
  if (!target) co_return proxy_refusal_response(target.error());

  auto body = co_await http::read_all(*req.body, SIZE_MAX);
  if (!body) {
    co_return body.error().kind == http::BodyErrc::too_large
        ? http::Response::no_store_text(http::Status::payload_too_large, "length limit exceeded")
        : http::Response::no_store_text(http::Status::bad_request, "request body could not be read");
  }

  client::Headers headers;
  headers.set("accept", choose_accept(req.header(http::Field::accept), target->host(), kitsu_domains));
  if (auto type = req.header(http::Field::content_type); type && platform::text::is_visible_ascii_or_tab(*type)) {
    headers.set("content-type", std::string(*type));
  }
  client::Request outgoing(method == http::Verb::post ? "POST" : "GET", target->href(),
                           std::move(headers), std::move(*body));
  auto response = co_await api.send(std::move(outgoing));
  if (!response) co_return bad_gateway(kRequestFailed);
  // A status outside what HTTP defines is no answer the page could read.
  if (response->status < 100 || response->status > 599) co_return bad_gateway(kRequestFailed);
  if (response->status >= 300 && response->status <= 399) co_return bad_gateway(kRedirected);
  if (auto announced = response->body.exact_size(); announced && *announced > kProxyReplyLimit) {
    co_return bad_gateway(kTooLarge);
  }
  std::string collected;
  if (!bodiless(response->status)) {
    auto all = co_await response->body.read_all(kProxyReplyLimit);
    if (!all) {
      // Only a body over the limit is "too large"; a broken read is a failed request.
      const bool too_large = all.error().kind == client::ErrorKind::body_too_large;
      co_return bad_gateway(too_large ? kTooLarge : kRequestFailed);
    }
    collected = std::move(*all);
  }
  // A 204 goes out with neither body nor length: the server writes its head alone.
  auto res = http::Response::empty(static_cast<http::Status>(response->status));
  res.set(http::Field::content_type, "application/json");
  res.set(http::Field::cache_control, "no-store");
  res.body = std::move(collected);
  co_return res;
}

}  // namespace velto
