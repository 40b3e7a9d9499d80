#include "velto/src/providers/framex/framex_json.hpp"

#include "platform/text/json.hpp"
#include "velto/src/providers/framex/framex_hosts.hpp"
#include "velto/src/upstream/body_reader.hpp"

namespace velto::framex {

namespace {

namespace client = platform::client;

boost::asio::awaitable<Result<SharedJson>> load_shared_json(const ProviderContext& context, std::string url) {
  NALVO_CO_TRY(value, co_await fetch_framex_json(context, url));
  co_return std::make_shared<const nlohmann::json>(std::move(value));
}

}  // namespace

boost::asio::awaitable<Result<nlohmann::json>> fetch_framex_json(const ProviderContext& context,
                                                                 std::string_view url) {
  const auto site = FramexHosts::from(context.endpoints).site;
  auto recipe = [target = std::string(url), referer = site ? *site + "/" : std::string()]()
      -> std::optional<client::Request> {
    client::Request request("GET", target);
    if (!referer.empty()) request.headers.add("referer", referer);
    request.headers.add("accept", "application/json");
    return request;
  };
  NALVO_CO_TRY(response, co_await upstream::send_upstream(context.access, recipe,
                                                          {.timeout = context.constants.fetch_timeout}));
  if (response.status < 200 || response.status > 299) co_return std::unexpected(StreamErrorKind::Upstream);
  NALVO_CO_TRY(body, co_await upstream::read_upstream_body(std::move(response), kJsonBodyLimit));
  auto value = platform::json::parse_outside(*body);
  if (!value) co_return std::unexpected(StreamErrorKind::Upstream);
  co_return std::move(*value);
}

boost::asio::awaitable<Result<nlohmann::json>> get_framex_json_cached(std::string url,
                                                                      const ProviderContext& context) {
  auto& cache = context.framex.json;
  if (auto hit = cache.get(url)) co_return **hit;
  auto load = [&context, url] { return load_shared_json(context, url); };
  NALVO_CO_TRY(shared, co_await cache.try_get_with(std::move(url), load));
  co_return *shared;
}

}  // namespace velto::framex
