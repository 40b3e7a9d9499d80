/*
 * Wraps a handler so that the replies it returns carry a wildcard origin grant, while OPTIONS
 * requests get an empty 200 without reaching it.
 */
#include "velto/src/layers/cors.hpp"

namespace velto {

namespace http = platform::http;

http::Handler cors_layer(http::Handler inner) {
  return [inner = std::move(inner)](http::Request req) -> boost::asio::awaitable<http::Response> {
    if (req.method() == http::Verb::options) {
      auto res = http::Response::empty(http::Status::ok);
      res.set("access-control-allow-origin", "*");
      res.head.insert(http::Field::vary, kCorsVary);
      res.set("access-control-allow-methods", "*");
      res.set("access-control-allow-headers", "*");
      co_return res;
    }
    // An exception from the inner handler leaves here as it is, with none of the headers below
    // added.
    auto res = co_await inner(std::move(req));
    // Beside whatever the handler varies on, never in place of it.
    res.head.insert(http::Field::vary, kCorsVary);
    res.set("access-control-allow-origin", "*");
    co_return res;
  };
}

}  // namespace velto
