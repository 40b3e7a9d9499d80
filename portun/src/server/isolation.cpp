#include "portun/src/server/isolation.hpp"

#include <boost/beast/core/string.hpp>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "platform/text/trim.hpp"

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

// The app frames nothing of its own, so any frame holding a reply is another
// site's, one dressing a page up to steer the user's clicks or telling from
// it that the app runs. The older header stands in for browsers that do not
// read the policy.
constexpr std::string_view kFrameAncestors = "frame-ancestors 'none'";

// A policy without its frame-ancestors directives; the others (the engine's
// sandbox for inert replies) keep their meaning.
std::string without_frame_ancestors(std::string_view policy) {
  std::string kept;
  while (!policy.empty()) {
    const auto end = policy.find(';');
    const auto directive = platform::text::trim_ascii_white_space(policy.substr(0, end));
    const auto name = directive.substr(0, directive.find_first_of(" \t"));
    if (!directive.empty() && !boost::beast::iequals(name, "frame-ancestors")) {
      if (!kept.empty()) kept += "; ";
      kept += directive;
    }
    if (end == std::string_view::npos) break;
    policy.remove_prefix(end + 1);
  }
  return kept;
}

template <std::size_t N>
void set_all(boost::beast::http::fields& headers, const std::array<Header, N>& table) {
  for (const auto& [name, value] : table) headers.set(name, value);
}

}  // namespace

void insert_isolation_headers(boost::beast::http::fields& headers) { set_all(headers, kIsolationHeaders); }

void insert_framing_headers(boost::beast::http::fields& headers) {
  std::string policy;
  for (auto [field, last] = headers.equal_range("content-security-policy"); field != last; ++field) {
    auto kept = without_frame_ancestors(field->value());
    if (kept.empty()) continue;
    if (!policy.empty()) policy += ", ";
    policy += kept;
  }
  // Policies joined by a comma are each enforced, as separate fields are.
  policy += policy.empty() ? std::string(kFrameAncestors) : "; " + std::string(kFrameAncestors);
  headers.set("content-security-policy", policy);
  headers.set("x-frame-options", "DENY");
}

platform::http::Handler isolation_headers_middleware(platform::http::Handler inner) {
  return [inner = std::move(inner)](platform::http::Request req)
             -> boost::asio::awaitable<platform::http::Response> {
    auto res = co_await inner(std::move(req));
    insert_isolation_headers(res.head);
    insert_framing_headers(res.head);
    co_return res;
  };
}

}  // namespace portun::server
