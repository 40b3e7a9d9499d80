// Where a request goes and how a redirect answer changes it. Every address is
// read once, by the WHATWG layer (platform/text/weburl), the same reading the
// callers' target policies judge: the client sends its normalised text and
// never re-reads it with a stricter parser. Redirects are followed by the
// client's own code so that every hop is resolved, checked and put to the
// caller's policy like the first request.
#pragma once

#include "platform/client/client.hpp"

namespace platform::client {

inline constexpr std::string_view kTooManyRedirects = "too many redirects... /ᐠ - ˕ -マ";

// The parts of an absolute http(s) address a connection needs.
struct Target {
  std::string url;     // the normalised address without its fragment: what is sent
  std::string scheme;  // "http" or "https"
  std::string host;    // lower-case name, or an address without brackets
  std::uint16_t port = 0;
  bool host_is_address = false;
};

Result<Target> parse_target(std::string_view url);

// 301, 302, 303, 307 and 308; 300, 304 and 305 are answers, not hops.
bool is_followed_redirect(int status);

// The absolute address a location field points at, seen from `base`, resolved
// as a browser resolves it and without a fragment.
Result<std::string> resolve_location(std::string_view base, std::string_view location);

bool same_origin(const Target& a, const Target& b);

// The request of the next hop: 303 turns anything but HEAD into GET, 301 and
// 302 turn POST into GET (as browsers do), dropping the body with its fields;
// credentials stay behind when the hop leaves the origin.
Request redirected_request(Request request, int status, std::string next_url, bool same_origin);

}  // namespace platform::client
