#include "portun/src/server/isolation.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace portun::server {

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kIsolationHeaders{{
    {"cross-origin-opener-policy", "same-origin"},
    {"cross-origin-embedder-policy", "require-corp"},
    {"cross-origin-resource-policy", "cross-origin"},
}};
}  // namespace

void insert_isolation_headers(boost::beast::http::fields& headers) {
  for (const auto& [name, value] : kIsolationHeaders) headers.set(name, value);
}

platform::http::Handler isolation_headers_middleware(platform::http::Handler inner) {
  return [inner = std::move(inner)](platform::http::Request req)
             -> boost::asio::awaitable<platform::http::Response> {
    auto res = co_await inner(std::move(req));
    insert_isolation_headers(res.head);
    co_return res;
  };
}

}  // namespace portun::server
