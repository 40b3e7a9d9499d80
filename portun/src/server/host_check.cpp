/*
 * Wraps a handler so that the Host header is checked before the inner handler sees the request; a
 * refusal ends with a 403 here.
 */
#include "portun/src/server/host_check.hpp"

#include <boost/beast/core/string.hpp>

#include <string>

namespace portun::server {

namespace http = platform::http;

bool is_own_host(std::string_view host, std::uint16_t port) {
  // The colon belongs to the suffix: for port 8080, "localhost:18080" does not match, nor does a
  // bare "localhost".
  const std::string suffix = ":" + std::to_string(port);
  if (!host.ends_with(suffix)) return false;
  const auto name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || boost::beast::iequals(name, "localhost");
}

http::Handler loopback_host_only(http::Handler inner, std::uint16_t port) {
  return [inner = std::move(inner), port](http::Request req) -> boost::asio::awaitable<http::Response> {
    const auto host = req.header(http::Field::host);
    // A missing header is refused too, and testing it first keeps the dereference valid.
    if (!host || !is_own_host(*host, port)) {
      co_return http::Response::no_store_text(http::Status::forbidden, "host not allowed");
    }
    co_return co_await inner(std::move(req));
  };
}

}  // namespace portun::server
