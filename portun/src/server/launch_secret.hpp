// The launch secret: what tells this user's window and browser from every
// other program that can reach 127.0.0.1 (another account's, or a web page's
// prefetch, which carries no header a local process could not forge). It is
// made anew at each launch and kept only in memory: nothing on disk can leak
// it, and a cookie or address from an earlier run stops working with that
// run. The window receives it directly; a browser receives it once, from the
// hand-over address the headless serving line prints, as an HttpOnly,
// SameSite=Strict cookie on the page's origin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/http/message.hpp"

namespace portun::server {

// The path that hands the secret to a browser and leads on to the catalogue.
inline constexpr std::string_view kHandOverPath = "/open";

// Carried, with the value "required", by the refusal of a request without
// this launch's secret: the app's pages tell from it that Nalvo was started
// again since they were opened.
inline constexpr std::string_view kSecretRefusalHeader = "x-nalvo-secret";

// Every other server on 127.0.0.1 receives the browser's cookies for it and
// may set its own under the secret's name (with another path, a browser
// keeps both and sends both). So a few values under that name are each
// tried; more than this many are refused, as none would be.
inline constexpr std::size_t kMaxPresentedSecrets = 8;

// The values found under the secret's cookie name, in the order they came.
using PresentedSecrets = std::vector<std::string_view>;

class LaunchSecret {
 public:
  // 32 bytes from the kernel's random source; fails only when it has none.
  static platform::Result<LaunchSecret> generate();
  // For tests, which need a known value; `hex` is taken as it is.
  static LaunchSecret from_text(std::string hex) { return LaunchSecret(std::move(hex)); }

  // Compares in time independent of where `presented` differs.
  bool matches(std::string_view presented) const;
  // True when any of them matches; each is compared all the same.
  bool matches_any(const PresentedSecrets& presented) const;

  // "http://127.0.0.1:<port>/open?secret=<hex>": the one address to open in a
  // browser. Printed, never logged.
  std::string hand_over_address(std::uint16_t port) const;
  // The cookie that carries the secret, named after the port: cookies are
  // shared by every port of a host, and two instances must not overwrite
  // each other's.
  static std::string cookie_name(std::uint16_t port);
  // The "set-cookie" value the hand-over answers with: a session cookie (no
  // lifetime), so it ends with the browser session as the secret ends with
  // this run.
  std::string set_cookie_value(std::uint16_t port) const;

 private:
  explicit LaunchSecret(std::string hex) : hex_(std::move(hex)) {}
  std::string hex_;
};

// Where the secret is looked for: every cookie named `cookie_name`
// (LaunchSecret::cookie_name) among every "cookie" field of the request. None
// when there is none, or more than kMaxPresentedSecrets.
std::optional<PresentedSecrets> presented_secrets(const platform::http::Request& req, std::string_view cookie_name);

// Every request but /health and the hand-over must carry the secret: the
// others are refused before any work, all the same way (403, a text that
// says how to open the app, kSecretRefusalHeader), whatever is wrong with
// what they carry. The hand-over answers a prefetch or prerender as a
// request without the secret. A
// request that passes is marked as the app's own page for admission, and
// loses its "cookie" fields so the secret goes no further inside (the relay
// forwards client headers upstream). The hand-over itself answers here.
platform::http::Handler launch_secret_required(platform::http::Handler inner, LaunchSecret secret,
                                               std::uint16_t port);

}  // namespace portun::server
