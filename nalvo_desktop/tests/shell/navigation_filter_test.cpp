/*
 * Checks how addresses are sorted into three decisions: allow, cancel, or cancel and open
 * externally. One table runs each address through both on_navigation and on_new_window, since the
 * answers differ for the app's own pages. The other tests pin down the app prefix by itself,
 * including an empty one.
 */
#include "nalvo_desktop/src/shell/navigation_filter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nalvo_desktop::shell {
namespace {

// The closing slash is part of the prefix. It keeps port 44550 from matching 4455, and it also
// means the address without the slash is not the app.
constexpr const char* kApp = "http://127.0.0.1:4455/";
using D = NavigationDecision;

// One address with the decision expected when the current view goes there and the one expected
// when a page asks for a new window.
struct FilterCase {
  std::string url;
  NavigationDecision navigation;
  NavigationDecision new_window;
};

TEST(NavigationFilter, DecisionsForEachKindOfAddress) {
  // No row expects `allow` for a new window: the app's pages and the in-page schemes are cancelled
  // there, while http and https addresses outside the app go to the external opener in both cases.
  const FilterCase cases[] = {
      // The app's own pages.
      {"http://127.0.0.1:4455/", D::allow, D::cancel},
      {"http://127.0.0.1:4455/player.html?anilist_id=21&episode=3", D::allow, D::cancel},
      {"http://127.0.0.1:4455/assets/index-abcdef12.js", D::allow, D::cancel},
      // In-page schemes.
      {"about:blank", D::allow, D::cancel},
      {"about:srcdoc", D::allow, D::cancel},
      {"blob:http://127.0.0.1:4455/0b7c6c8e-1c1f-4bb6-9d67-5a8b1e1e9f00", D::allow, D::cancel},
      {"data:text/html,<p>hi</p>", D::allow, D::cancel},
      // The same server under another form of its address is not the app.
      {"http://localhost:4455/", D::cancel_and_open_externally, D::cancel_and_open_externally},
      {"http://127.0.0.1:4456/", D::cancel_and_open_externally, D::cancel_and_open_externally},
      {"http://127.0.0.1:4455", D::cancel_and_open_externally, D::cancel_and_open_externally},
      {"http://127.0.0.1:44550/", D::cancel_and_open_externally, D::cancel_and_open_externally},
      {"https://127.0.0.1:4455/", D::cancel_and_open_externally, D::cancel_and_open_externally},
      {"HTTP://127.0.0.1:4455/", D::cancel, D::cancel},  // prefix tests are case-sensitive
      // Outside web sites.
      {"https://anilist.co/anime/21", D::cancel_and_open_externally, D::cancel_and_open_externally},
      {"http://example.org/", D::cancel_and_open_externally, D::cancel_and_open_externally},
      {"https://", D::cancel_and_open_externally, D::cancel_and_open_externally},
      // Everything else is refused without opening anything.
      {"javascript:alert(1)", D::cancel, D::cancel},
      {"file:///etc/passwd", D::cancel, D::cancel},
      {"mailto:someone@example.org", D::cancel, D::cancel},
      {"ftp://example.org/", D::cancel, D::cancel},
      {"nalvo://settings", D::cancel, D::cancel},
      {"", D::cancel, D::cancel},
      {"http:/", D::cancel, D::cancel},  // shorter than the prefix
      {" https://example.org/", D::cancel, D::cancel},
  };
  const NavigationFilter filter(kApp);
  // Each failure prints its address, because the rows share these two checks.
  for (const auto& c : cases) {
    EXPECT_EQ(filter.on_navigation(c.url), c.navigation) << "navigation: " << c.url;
    EXPECT_EQ(filter.on_new_window(c.url), c.new_window) << "new window: " << c.url;
  }
}

// on_navigation allows about: and data: addresses too, but they are not the app's, so being
// allowed and being the app are separate questions.
TEST(NavigationFilter, AppAddressIsTheExactPrefix) {
  const NavigationFilter filter(kApp);
  EXPECT_TRUE(filter.is_app_address("http://127.0.0.1:4455/"));
  EXPECT_TRUE(filter.is_app_address("http://127.0.0.1:4455/player.html"));
  EXPECT_FALSE(filter.is_app_address("about:blank"));
  EXPECT_FALSE(filter.is_app_address("data:text/html,x"));
  EXPECT_FALSE(filter.is_app_address("http://127.0.0.1:4455"));
  EXPECT_FALSE(filter.is_app_address(""));
}

// Every string starts with the empty string, so a bare prefix test would take any address for the
// app.
TEST(NavigationFilter, EmptyPrefixMakesNothingTheApp) {
  const NavigationFilter filter("");
  EXPECT_FALSE(filter.is_app_address("http://127.0.0.1:4455/"));
  // Would be `allow` if the empty prefix matched; the rules for other addresses still apply
  // instead.
  EXPECT_EQ(filter.on_navigation("javascript:alert(1)"), D::cancel);
  EXPECT_EQ(filter.on_navigation("https://example.org/"), D::cancel_and_open_externally);
}

}  // namespace
}  // namespace nalvo_desktop::shell
