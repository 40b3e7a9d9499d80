#include "portun/src/orvo/app/router.hpp"

#include <initializer_list>

#include "portun/src/orvo/app/errors.hpp"
#include "portun/src/orvo/app/metrics.hpp"
#include "portun/src/orvo/app/resolve_routes.hpp"
#include "portun/src/orvo/app/watch_handler.hpp"

namespace orvo {

namespace http = platform::http;

namespace {

using State = std::shared_ptr<MetadataState>;

// Answers `unavailable` unless one of `needed` has an address; `inner` otherwise.
http::Handler when_configured(const State& state, std::initializer_list<Endpoint> needed, MetadataError unavailable,
                              http::Handler inner) {
  bool any = false;
  for (Endpoint endpoint : needed) any = any || state->endpoints().configured(endpoint);
  if (any) return inner;
  return [unavailable](http::Request) -> boost::asio::awaitable<http::Response> { co_return error_reply(unavailable); };
}

boost::asio::awaitable<http::Response> not_ready(http::Request) { co_return error_reply(MetadataError::route_not_ready); }

// The movie and show catalogue, behind either of its mirrors.
void add_catalogue_routes(http::Router& router, const State& state) {
  http::Handler watch = [state](http::Request request) { return get_watch_metadata(state, std::move(request)); };
  router.route("/api/watch/*path",
               http::Methods::get(when_configured(state, {Endpoint::CatalogueApi, Endpoint::CatalogueMirror},
                                                  MetadataError::watch_metadata_unavailable, std::move(watch))));
}

}  // namespace

http::Router build_metadata_router(State state) {
  http::Router router;
  router.route("/api/anime/metrics",
               http::Methods::get([state](http::Request) { return get_anime_metrics(state); }));
  router.route("/api/anime/episodes", http::Methods::get(when_configured(
                                          state, {Endpoint::JikanApi}, MetadataError::episodes_unavailable, not_ready)));
  router.route("/api/anime/episodes/:id",
               http::Methods::get(
                   when_configured(state, {Endpoint::JikanApi}, MetadataError::episodes_unavailable, not_ready)));
  router.route("/api/anime/relations/:id",
               http::Methods::get(when_configured(state, {Endpoint::JikanApi, Endpoint::AnilistGraphql},
                                                  MetadataError::relations_unavailable, not_ready)));
  router.route("/api/anime/alttitles/:id",
               http::Methods::get(when_configured(state, {Endpoint::AnilistGraphql},
                                                  MetadataError::titles_unavailable, not_ready)));
  add_catalogue_routes(router, state);
  add_anime_resolve_routes(router, state);
  return router;
}

}  // namespace orvo
