/*
 * Passes replies through make_inert on their way out, both the inner handler's and the empty 200
 * that answers OPTIONS here.
 */
#include "velto/src/layers/inert_replies.hpp"

#include <array>

namespace velto {

namespace http = platform::http;

namespace {

constexpr std::array<http::Field, 6> kCrossOriginGrants{
    http::Field::access_control_allow_origin,   http::Field::access_control_allow_methods,
    http::Field::access_control_allow_headers,  http::Field::access_control_allow_credentials,
    http::Field::access_control_expose_headers, http::Field::access_control_max_age,
};

void make_inert(http::Response& res) {
  // Grants are erased by name whatever their value, so a wildcard origin set by a cors_layer
  // further in is removed too.
  for (auto field : kCrossOriginGrants) res.head.erase(field);
  res.set("x-content-type-options", "nosniff");
  res.set("content-security-policy", kInertContentPolicy);
}

}  // namespace

http::Handler inert_replies_layer(http::Handler inner) {
  return [inner = std::move(inner)](http::Request req) -> boost::asio::awaitable<http::Response> {
    // Answered before the inner call, so a cors_layer inside never gets to grant a preflight.
    if (req.method() == http::Verb::options) {
      auto res = http::Response::empty(http::Status::ok);
      make_inert(res);
      co_return res;
    }
    auto res = co_await inner(std::move(req));
    make_inert(res);
    co_return res;
  };
}

}  // namespace velto
