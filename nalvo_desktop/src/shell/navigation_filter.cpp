/*
 * Sorts addresses into allowed, cancelled or opened outside, by comparing their start with the
 * app's root and a few fixed schemes.
 */
#include "nalvo_desktop/src/shell/navigation_filter.hpp"

#include <utility>

namespace nalvo_desktop::shell {

// The closing slash of the prefix matters: without it, port 4000 would also match port 40001.
NavigationFilter::NavigationFilter(std::string app_prefix) : app_prefix_(std::move(app_prefix)) {}

bool NavigationFilter::is_app_address(std::string_view url) const {
  // An empty prefix would make every address the app's.
  return !app_prefix_.empty() && url.starts_with(app_prefix_);
}

bool NavigationFilter::is_internal(std::string_view url) const {
  return is_app_address(url) || url.starts_with("about:") || url.starts_with("blob:") ||
         url.starts_with("data:");
}

bool NavigationFilter::is_web_address(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

NavigationDecision NavigationFilter::on_navigation(std::string_view url) const {
  if (is_internal(url)) return NavigationDecision::allow;
  if (is_web_address(url)) return NavigationDecision::cancel_and_open_externally;
  // javascript:, file:, mailto: and every other scheme.
  return NavigationDecision::cancel;
}

// Stricter than on_navigation: "about:blank" is allowed there but cancelled here, as is the app's
// own address.
NavigationDecision NavigationFilter::on_new_window(std::string_view url) const {
  if (is_web_address(url) && !is_internal(url)) return NavigationDecision::cancel_and_open_externally;
  return NavigationDecision::cancel;
}

}  // namespace nalvo_desktop::shell
