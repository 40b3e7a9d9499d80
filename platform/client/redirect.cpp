#include "platform/client/redirect.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace platform::client {

namespace urls = boost::urls;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Servers put raw spaces and UTF-8 into location fields; browsers escape
// them before resolving, and so do we.
std::string escape_location(std::string_view location) {
  std::string out;
  for (unsigned char c : location) {
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}') {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

Result<Target> parse_target(std::string_view url) {
  auto parsed = urls::parse_absolute_uri(url);
  if (!parsed) return platform::fail(ErrorKind::invalid_request, fmt::format("\"{}\" is not an absolute address", url));
  const urls::url_view& u = *parsed;
  Target t;
  t.scheme = lower(u.scheme());
  if (t.scheme != "http" && t.scheme != "https") {
    return platform::fail(ErrorKind::invalid_request, fmt::format("the scheme \"{}\" is not http or https", t.scheme));
  }
  switch (u.host_type()) {
    case urls::host_type::ipv4:
      t.host = u.host_ipv4_address().to_string();
      t.host_is_address = true;
      break;
    case urls::host_type::ipv6:
      t.host = u.host_ipv6_address().to_string();
      t.host_is_address = true;
      break;
    case urls::host_type::name:
      t.host = lower(u.encoded_host());
      break;
    default:
      return platform::fail(ErrorKind::invalid_request, "the address has no usable host");
  }
  if (t.host.empty()) return platform::fail(ErrorKind::invalid_request, "the address has no host");
  std::uint16_t default_port = t.scheme == "https" ? 443 : 80;
  if (!u.has_port() || u.port().empty()) {
    t.port = default_port;
  } else if (u.port_number() == 0) {
    return platform::fail(ErrorKind::invalid_request, fmt::format("the port \"{}\" is not usable", std::string_view(u.port())));
  } else {
    t.port = u.port_number();
  }
  return t;
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<std::string> resolve_location(std::string_view base, std::string_view location) {
  auto base_url = urls::parse_absolute_uri(base);
  std::string escaped = escape_location(location);
  auto reference = urls::parse_uri_reference(escaped);
  if (!base_url || !reference) {
    return platform::fail(ErrorKind::protocol, fmt::format("the redirect location \"{}\" is not an address", location));
  }
  urls::url next;
  if (auto r = urls::resolve(*base_url, *reference, next); !r) {
    return platform::fail(ErrorKind::protocol, fmt::format("the redirect location \"{}\" cannot be resolved", location));
  }
  next.remove_fragment();
  return std::string(next.buffer());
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
