#include "nalvo_desktop/src/shell/launch_cookie.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nalvo_desktop::shell {
namespace {

constexpr const char* kApp = "http://127.0.0.1:4455/";
const std::string kSecret(64, 'a');

// The window gives WebKit the cookie a browser receives from the hand-over:
// for this host alone, out of reach of scripts, gone with the session. Only
// its same-site rule is Lax: WebKit's own reload of a crashed page has no
// site behind it, and a Strict cookie would not go with it.
TEST(LaunchCookie, TheHandOversCookieIsKeptForTheWindowsOwnLoads) {
  const auto cookie =
      LaunchCookie::parse("nalvo_4455=" + kSecret + "; Path=/; HttpOnly; SameSite=Strict", kApp);
  ASSERT_TRUE(cookie.has_value());
  auto* soup = const_cast<SoupCookie*>(cookie->get());
  EXPECT_STREQ(soup_cookie_get_name(soup), "nalvo_4455");
  EXPECT_EQ(soup_cookie_get_value(soup), kSecret);
  EXPECT_STREQ(soup_cookie_get_domain(soup), "127.0.0.1");
  EXPECT_STREQ(soup_cookie_get_path(soup), "/");
  EXPECT_TRUE(soup_cookie_get_http_only(soup));
  EXPECT_EQ(soup_cookie_get_same_site_policy(soup), SOUP_SAME_SITE_POLICY_LAX);
  EXPECT_EQ(soup_cookie_get_expires(soup), nullptr);
}

TEST(LaunchCookie, WhatIsNoCookieForTheAppIsRefused) {
  const char* values[] = {
      "",
      "; Path=/",
      // A cookie for another host would never reach the app.
      "nalvo_4455=x; Domain=example.org; Path=/",
  };
  for (const char* value : values) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(LaunchCookie::parse(value, kApp).has_value());
  }
  EXPECT_FALSE(LaunchCookie::parse("nalvo_4455=x", "not an address").has_value());
}

}  // namespace
}  // namespace nalvo_desktop::shell
