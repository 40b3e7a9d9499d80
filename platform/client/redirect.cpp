#include "platform/client/redirect.hpp"

#include "platform/text/weburl.hpp"

#include <fmt/format.h>

namespace platform::client {

namespace weburl = platform::weburl;

Result<Target> parse_target(std::string_view url) {
  auto parsed = weburl::parse(url);
  if (!parsed) return platform::fail(ErrorKind::invalid_request, fmt::format("\"{}\" is not an absolute address", url));
  Target t;
  t.scheme = std::string(parsed->scheme());
  if (t.scheme != "http" && t.scheme != "https") {
    return platform::fail(ErrorKind::invalid_request, fmt::format("the scheme \"{}\" is not http or https", t.scheme));
  }
  // The web schemes always have a host once parsed; an empty one never gets here.
  t.host = std::string(parsed->hostname());
  t.host_is_address = parsed->host_kind() == weburl::HostKind::ipv4 || parsed->host_kind() == weburl::HostKind::ipv6;
  t.port = parsed->port_or_default().value_or(0);
  if (t.port == 0) return platform::fail(ErrorKind::invalid_request, "the port \"0\" is not usable");
  t.url = parsed->without_fragment();
  return t;
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<std::string> resolve_location(std::string_view base, std::string_view location) {
  auto base_url = weburl::parse(base);
  auto next = base_url ? weburl::parse(location, *base_url) : base_url;
  if (!next) {
    return platform::fail(ErrorKind::protocol, fmt::format("the redirect location \"{}\" is not an address", location));
  }
  return next->without_fragment();
}

bool same_origin(const Target& a, const Target& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

Request redirected_request(Request request, int status, std::string next_url, bool same_origin) {
  request.url = std::move(next_url);
  bool becomes_get = (status == 303 && request.method != "HEAD") ||
                     ((status == 301 || status == 302) && request.method == "POST");
  if (becomes_get) {
    request.method = "GET";
    request.body.clear();
    for (auto name : {"content-type", "content-length", "content-encoding", "content-language", "content-location"}) {
      request.headers.remove(name);
    }
  }
  if (!same_origin) {
    for (auto name : {"authorization", "proxy-authorization", "cookie"}) request.headers.remove(name);
  }
  return request;
}

}  // namespace platform::client
