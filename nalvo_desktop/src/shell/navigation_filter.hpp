// Keeps the web view on the application's own pages. Every test is a prefix test
// on the address text exactly as the web view reports it: no parsing, decoding or
// case folding, so "http://localhost:<port>/" or another port is not the app.
#pragma once

#include <string>
#include <string_view>

namespace nalvo_desktop::shell {

enum class NavigationDecision {
  allow,
  cancel,
  cancel_and_open_externally,  // an outside web address: the default browser shows it
};

class NavigationFilter {
 public:
  // `app_prefix` is the local server's root address, "http://127.0.0.1:<port>/".
  explicit NavigationFilter(std::string app_prefix);

  // A top-level navigation of the web view.
  NavigationDecision on_navigation(std::string_view url) const;

  // A page asking for a new window: never granted. Outside web addresses go to the
  // default browser; everything else is dropped silently.
  NavigationDecision on_new_window(std::string_view url) const;

  // Whether the web view, showing `url`, shows one of the app's own pages. Page
  // messages are obeyed only then.
  bool is_app_address(std::string_view url) const;

 private:
  bool is_internal(std::string_view url) const;
  static bool is_web_address(std::string_view url);

  std::string app_prefix_;
};

}  // namespace nalvo_desktop::shell
