#include "velto/src/router.hpp"

namespace velto {

namespace http = platform::http;

namespace {

boost::asio::awaitable<http::Response> unavailable(http::Request) {
  auto res = http::Response::text(http::Status::service_unavailable,
                                  "the stream engine is not available yet");
  res.set(http::Field::cache_control, "no-store");
  co_return res;
}

}  // namespace

http::Router build_stream_router() {
  http::Router router;
  router.route("/health", http::Methods::get(unavailable));
  router.route("/stream/info", http::Methods::get(unavailable));
  router.route("/stream/metrics", http::Methods::get(unavailable));
  router.route("/stream/*path", http::Methods::any_method(unavailable));
  router.route("/!!/*key", http::Methods::any_method(unavailable), {.body_limit = 65536});
  router.route("/!cover!/*key", http::Methods::get(unavailable));
  return router;
}

}  // namespace velto
