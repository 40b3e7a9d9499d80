#include "portun/src/orvo/app/router.hpp"

namespace orvo {

namespace http = platform::http;

namespace {

boost::asio::awaitable<http::Response> unavailable(http::Request) {
  auto res = http::Response::json(http::Status::service_unavailable,
                                  R"({"error":"the metadata service is not available yet"})");
  res.set(http::Field::cache_control, "no-store");
  co_return res;
}

}  // namespace

http::Router build_metadata_router() {
  http::Router router;
  for (const char* path : {"/api/anime/metrics", "/api/anime/episodes", "/api/anime/episodes/:id",
                           "/api/anime/relations/:id", "/api/anime/alttitles/:id",
                           "/api/watch/*path"}) {
    router.route(path, http::Methods::get(unavailable));
  }
  router.route("/api/anime/resolve-stream", http::Methods::post(unavailable));
  router.route("/api/anime/identity/resolve", http::Methods::post(unavailable));
  return router;
}

}  // namespace orvo
