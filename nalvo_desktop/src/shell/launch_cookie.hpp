// The launch secret as the window holds it: the cookie the server's hand-over
// would set, kept by the shell rather than only inside WebKit. WebKit keeps a
// session cookie in its network process alone, so a crash of that process, or
// anything that starts it again, forgets it; the shell gives it again before
// each of its own pages loads, so the window never shows the server's refusal.
#pragma once

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nalvo_desktop::shell {

class LaunchCookie {
 public:
  // `set_cookie` is the "set-cookie" value the server's hand-over answers
  // with; `app_address` the server's root ("http://127.0.0.1:<port>/"), whose
  // host the cookie belongs to. None when the value is no cookie for it.
  static std::optional<LaunchCookie> parse(const std::string& set_cookie, const std::string& app_address);

  // Hands the cookie to the web view's network session, then runs `then` on
  // the main loop. `then` runs also when the session refused it: the page
  // then meets the server's refusal, which the shell recognises (see
  // `is_refusal`) and answers by giving the cookie again.
  void give(WebKitCookieManager* manager, std::function<void()> then) const;

  // As parsed, for reading its attributes.
  const SoupCookie* get() const { return cookie_.get(); }

 private:
  struct Free {
    void operator()(SoupCookie* cookie) const { soup_cookie_free(cookie); }
  };
  explicit LaunchCookie(SoupCookie* cookie) : cookie_(cookie) {}
  std::unique_ptr<SoupCookie, Free> cookie_;
};

// The header the server puts on its refusal of a request without this
// launch's secret: what tells that refusal from any other 403.
inline constexpr const char* kSecretRefusalHeader = "x-nalvo-secret";

// Whether `response` is the server's refusal for want of the launch secret.
bool is_secret_refusal(WebKitURIResponse* response);

}  // namespace nalvo_desktop::shell
