/*
 * Builds and sends the requests to the titles service. TitlesService::from reads the addresses
 * from the endpoints table, the query helpers turn a title into a request address, and
 * titles_get_json fetches it and parses the body. An address that could not be built travels on as
 * an empty string and is refused only when the request is made.
 */
#include "velto/src/providers/titles/titles_requests.hpp"

#include "platform/text/json.hpp"
#include "velto/src/providers/framex/framex_hosts.hpp"
#include "velto/src/upstream/body_reader.hpp"
#include "velto/src/upstream/request_step.hpp"

namespace velto::titles {

namespace client = platform::client;

std::optional<TitlesService> TitlesService::from(const upstream::Endpoints& endpoints) {
  const auto& base = endpoints.get(upstream::Endpoint::TitlesApi);
  if (!base) return std::nullopt;
  TitlesService service{.base = *base, .base_text = framex::base_text(*base), .site = std::nullopt};
  // The site is optional: without it, requests go out with no "referer" or "origin".
  if (const auto& site = endpoints.get(upstream::Endpoint::FramexSite)) service.site = site->origin();
  return service;
}

QueryPairs titles_query_pairs(const TitleKey& title, std::int32_t episode) {
  // A movie ignores the season and `episode`, whatever they hold.
  if (title.kind == TitleKind::Movie) return {{"type", "movie"}, {"id", std::to_string(title.tmdb_id)}};
  return {{"type", "tv"},
          {"id", std::to_string(title.tmdb_id)},
          {"season", std::to_string(title.season)},
          {"episode", std::to_string(episode)}};
}

std::string titles_api_url(const TitlesService& service, std::string_view path, const QueryPairs& pairs) {
  auto url = platform::weburl::parse(service.base_text + std::string(path));
  if (!url) return {};
  // The fragment goes first, or the pairs would land behind the '#'.
  std::string text = url->without_fragment();
  const auto query = url->query();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i == 0) {
      // The first separator depends on the query already there: none takes '?', a bare trailing
      // '?' takes nothing, and "a=1" takes '&', giving "a=1&type=movie".
      text += !query ? "?" : query->empty() ? "" : "&";
    } else {
      text += '&';
    }
    text += platform::weburl::form_encode(pairs[i].first);
    text += '=';
    text += platform::weburl::form_encode(pairs[i].second);
  }
  return text;
}

boost::asio::awaitable<Result<nlohmann::json>> titles_get_json(const ProviderContext& context,
                                                               const TitlesService& service, std::string url) {
  // The recipe owns copies of the address and the site and does not change them, so each call
  // builds the same request.
  auto recipe = [target = std::move(url), site = service.site]() -> std::optional<client::Request> {
    if (target.empty()) return std::nullopt;
    client::Request request("GET", target);
    if (site) {
      request.headers.add("referer", *site + "/");
      request.headers.add("origin", *site);
    }
    request.headers.add("accept", "application/json");
    return request;
  };
  NALVO_CO_TRY(response, co_await upstream::send_upstream(context.access, std::move(recipe),
                                                          {.timeout = context.constants.fetch_timeout}));
  const int status = response.status;
  if (status == 404) co_return std::unexpected(StreamErrorKind::NotFound);
  if ((status < 200 || status > 299) && status != 429) co_return std::unexpected(StreamErrorKind::Upstream);
  NALVO_CO_TRY(body, co_await upstream::read_upstream_body(std::move(response), kTitlesBodyLimit));
  auto value = platform::json::parse_outside(*body);
  if (!value) co_return std::unexpected(StreamErrorKind::Upstream);
  co_return std::move(*value);
}

}  // namespace velto::titles
