#include "portun/src/orvo/app/router.hpp"

#include <initializer_list>
#include <string>
#include <vector>

#include "portun/src/orvo/app/anime_routes.hpp"
#include "portun/src/orvo/app/error_replies.hpp"
#include "portun/src/orvo/app/metrics.hpp"
#include "portun/src/orvo/app/page_endpoints.hpp"
#include "portun/src/orvo/app/resolve_routes.hpp"
#include "portun/src/orvo/app/watch_handler.hpp"

namespace orvo {

namespace http = platform::http;

namespace {

using State = std::shared_ptr<MetadataState>;

// `inner` when one of `needed` has an address; otherwise the route answers
// that `service` is not configured, in the shape of its `unavailable` kind,
// naming the variables that would configure it.
http::Handler when_configured(const State& state, std::initializer_list<Endpoint> needed, MetadataError unavailable,
                              std::string_view service, http::Handler inner) {
  std::vector<std::string> variables;
  for (Endpoint endpoint : needed) {
    if (state->endpoints().configured(endpoint)) return inner;
    variables.push_back(variable_of(endpoint));
  }
  return [=](http::Request) -> boost::asio::awaitable<http::Response> {
    co_return not_configured_reply(unavailable, service, variables);
  };
}

std::optional<std::string_view> query_of(const http::Request& request) {
  if (request.target().find('?') == std::string_view::npos) return std::nullopt;
  return request.query();
}

// Each takes the request by value, so the texts read from it live as long as the lookup.
boost::asio::awaitable<http::Response> serve_episodes(State state, http::Request request) {
  co_return co_await get_anime_episodes(std::move(state), query_of(request));
}
boost::asio::awaitable<http::Response> serve_episodes_by_id(State state, http::Request request) {
  co_return co_await get_anime_episodes_by_id(std::move(state), request.param("id"), query_of(request));
}
boost::asio::awaitable<http::Response> serve_relations(State state, http::Request request) {
  co_return co_await get_anime_relations(std::move(state), request.param("id"));
}
boost::asio::awaitable<http::Response> serve_alt_titles(State state, http::Request request) {
  co_return co_await get_anime_alt_titles(std::move(state), request.param("id"));
}

constexpr std::string_view kEpisodeService = "the anime episode service";

// The relation, title and episode routes, in their fixed order.
void add_anime_routes(http::Router& router, const State& state) {
  http::Handler episodes = [state](http::Request r) { return serve_episodes(state, std::move(r)); };
  http::Handler episodes_by_id = [state](http::Request r) { return serve_episodes_by_id(state, std::move(r)); };
  http::Handler relations = [state](http::Request r) { return serve_relations(state, std::move(r)); };
  http::Handler titles = [state](http::Request r) { return serve_alt_titles(state, std::move(r)); };
  router.route("/api/anime/episodes",
               http::Methods::get(when_configured(state, {Endpoint::JikanApi}, MetadataError::episodes_unavailable,
                                                  kEpisodeService, episodes)));
  router.route("/api/anime/episodes/:id",
               http::Methods::get(when_configured(state, {Endpoint::JikanApi}, MetadataError::episodes_unavailable,
                                                  kEpisodeService, episodes_by_id)));
  router.route("/api/anime/relations/:id",
               http::Methods::get(when_configured(state, {Endpoint::JikanApi, Endpoint::AnilistGraphql},
                                                  MetadataError::relations_unavailable, "the anime relation service",
                                                  relations)));
  router.route("/api/anime/alttitles/:id",
               http::Methods::get(when_configured(state, {Endpoint::AnilistGraphql},
                                                  MetadataError::titles_unavailable, "the anime title service",
                                                  titles)));
}

// The movie and show catalogue, behind either of its mirrors.
void add_catalogue_routes(http::Router& router, const State& state) {
  http::Handler watch = [state](http::Request request) { return get_watch_metadata(state, std::move(request)); };
  router.route("/api/watch/*path",
               http::Methods::get(when_configured(state, {Endpoint::CatalogueApi, Endpoint::CatalogueMirror},
                                                  MetadataError::watch_metadata_unavailable,
                                                  "the movie and show catalogue", std::move(watch))));
}

}  // namespace

http::Router build_metadata_router(State state) {
  http::Router router;
  router.route("/api/anime/metrics",
               http::Methods::get([state](http::Request) { return get_anime_metrics(state); }));
  router.route("/api/anime/endpoints", http::Methods::get([state](http::Request) -> boost::asio::awaitable<http::Response> {
                 co_return page_endpoints_response(state->endpoints());
               }));
  add_anime_routes(router, state);
  add_catalogue_routes(router, state);
  add_anime_resolve_routes(router, state);
  return router;
}

}  // namespace orvo
