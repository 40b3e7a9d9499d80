#include "portun/src/server/isolation.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace portun::server {

namespace {

using Header = std::pair<std::string_view, std::string_view>;

// Only the app's own pages, served from this same origin, load what the
// server sends. A page elsewhere that could embed a reply (the logo as an
// image, a script) would learn that the app runs, and which build, from
// whether it loads.
constexpr std::array<Header, 3> kIsolationHeaders{{
    {"cross-origin-opener-policy", "same-origin"},
    {"cross-origin-embedder-policy", "require-corp"},
    {"cross-origin-resource-policy", "same-origin"},
}};

// The app frames nothing of its own, so any frame holding a page is another
// site's, and one dressing the page up to steer the user's clicks. The older
// header stands in for browsers that do not read the policy.
constexpr std::array<Header, 2> kFramingHeaders{{
    {"content-security-policy", "frame-ancestors 'none'"},
    {"x-frame-options", "DENY"},
}};

template <std::size_t N>
void set_all(boost::beast::http::fields& headers, const std::array<Header, N>& table) {
  for (const auto& [name, value] : table) headers.set(name, value);
}

}  // namespace

void insert_isolation_headers(boost::beast::http::fields& headers) { set_all(headers, kIsolationHeaders); }

void insert_framing_headers(boost::beast::http::fields& headers) { set_all(headers, kFramingHeaders); }

platform::http::Handler isolation_headers_middleware(platform::http::Handler inner) {
  return [inner = std::move(inner)](platform::http::Request req)
             -> boost::asio::awaitable<platform::http::Response> {
    auto res = co_await inner(std::move(req));
    insert_isolation_headers(res.head);
    co_return res;
  };
}

}  // namespace portun::server
