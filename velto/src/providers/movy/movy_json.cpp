#include "velto/src/providers/movy/movy_json.hpp"

#include "platform/text/json.hpp"
#include "platform/sync/waits.hpp"
#include "velto/src/upstream/body_reader.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <nlohmann/json.hpp>

namespace velto {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::uint64_t kJsonBodyLimit = 2 * 1024 * 1024;

asio::awaitable<Result<SharedJson>> load_json(const MovyContext& context, const std::string& url) {
  const auto& provider_context = context.provider_context;
  auto profile = provider_context.profiles.provider_header_profile(upstream::Movy{});
  auto recipe = [&url, profile]() -> std::optional<platform::client::Request> {
    platform::client::Request request("GET", url);
    for (const auto& [name, value] : profile) request.headers.add(name, value);
    request.headers.add("accept", "application/json");
    return request;
  };
  const upstream::SendOptions options{.timeout = context.timings.request_deadline};
  NALVO_CO_TRY(response, co_await upstream::send_upstream(provider_context.access, recipe, options));
  if (response.status == 202 || response.status == 404) co_return std::unexpected(StreamErrorKind::NotFound);
  if (response.status < 200 || response.status > 299) co_return std::unexpected(StreamErrorKind::Upstream);
  NALVO_CO_TRY(body, co_await upstream::read_upstream_body(std::move(response), kJsonBodyLimit));
  auto document = platform::json::parse_outside(*body);
  if (!document) co_return std::unexpected(StreamErrorKind::Upstream);
  co_return std::make_shared<const nlohmann::json>(std::move(*document));
}

}  // namespace

asio::awaitable<Result<SharedJson>> fetch_movy_json(const MovyContext& context, const std::string& url) {
  auto permit = context.provider_context.movy.permits.try_acquire();
  if (!permit) co_return std::unexpected(StreamErrorKind::Busy);
  auto outcome = co_await (load_json(context, url) || platform::sync::sleep_for(context.timings.json_limit));
  if (outcome.index() == 1) co_return std::unexpected(StreamErrorKind::Upstream);
  co_return std::get<0>(std::move(outcome));
}

asio::awaitable<Result<SharedJson>> get_movy_json_cached(const MovyContext& context, std::string url) {
  auto& cache = context.provider_context.movy.json;
  const std::string address = url;
  co_return co_await cache.try_get_with(std::move(url),
                                        [&context, &address] { return fetch_movy_json(context, address); });
}

}  // namespace velto
