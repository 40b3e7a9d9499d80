#include "portun/src/server/own_pages.hpp"

#include <boost/beast/core/string.hpp>

#include "portun/src/server/host_check.hpp"

namespace portun::server {

namespace http = platform::http;

namespace {

// "same-origin" for the app's own fetches, media and workers; "none" when
// the user opened the address themselves. Anything else, unknown values
// included, comes from somewhere else.
bool own_fetch_site(std::string_view site) {
  return boost::beast::iequals(site, "same-origin") || boost::beast::iequals(site, "none");
}

// The serialised origin of the server's own page: "http://" and the Host the
// request was sent to. WebKit sends it on some same-origin requests too.
bool own_origin(std::string_view origin, std::string_view host, std::uint16_t port) {
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return false;
  const auto authority = origin.substr(kScheme.size());
  return is_own_host(authority, port) && boost::beast::iequals(authority, host);
}

}  // namespace

bool from_another_origin(const http::Request& req, std::uint16_t port) {
  const auto site = req.header("sec-fetch-site");
  if (site && !own_fetch_site(*site)) return true;
  const auto origin = req.header(http::Field::origin);
  if (!origin) return false;
  // The pages ask for no referrer, and under that policy a browser may send
  // "null" for its own origin (WebKit does on a POST). Then only the
  // browser's word that the request is same-origin lets it through; an
  // opaque origin (a sandboxed frame, a file) without that word is another.
  if (*origin == "null") return !(site && boost::beast::iequals(*site, "same-origin"));
  return !own_origin(*origin, req.header(http::Field::host).value_or(""), port);
}

namespace {

// No service reply is ever taken for anything but the type it is sent as.
http::Response unsniffed(http::Response res) {
  res.set("x-content-type-options", "nosniff");
  return res;
}

}  // namespace

http::Handler own_pages_only(http::Handler inner, std::uint16_t port) {
  return [inner = std::move(inner), port](http::Request req) -> boost::asio::awaitable<http::Response> {
    // The refusal is made only for a refused request: every allowed one
    // would otherwise build a reply and throw it away.
    if (from_another_origin(req, port)) {
      co_return unsniffed(http::Response::no_store_text(http::Status::forbidden, "cross-origin request refused"));
    }
    auto res = co_await inner(std::move(req));
    co_return unsniffed(std::move(res));
  };
}

bool prefetch_or_prerender(const http::Request& req) {
  return req.header("sec-purpose").has_value() || req.header("purpose").has_value();
}

http::Handler no_prefetch_or_prerender(http::Handler inner) {
  return [inner = std::move(inner)](http::Request req) -> boost::asio::awaitable<http::Response> {
    if (prefetch_or_prerender(req)) {
      co_return http::Response::no_store_text(http::Status::forbidden, "prefetch and prerender requests are refused");
    }
    auto res = co_await inner(std::move(req));
    co_return res;
  };
}

}  // namespace portun::server
