#include "nalvo_desktop/src/shell/launch_cookie.hpp"

#include <utility>

namespace nalvo_desktop::shell {
namespace {

struct PendingGive {
  WebKitCookieManager* manager;
  std::function<void()> then;
};

void on_given(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingGive> pending(static_cast<PendingGive*>(data));
  GError* error = nullptr;
  // A refusal changes nothing here: the page's load goes on either way.
  webkit_cookie_manager_add_cookie_finish(pending->manager, result, &error);
  if (error != nullptr) g_error_free(error);
  pending->then();
}

}  // namespace

std::optional<LaunchCookie> LaunchCookie::parse(const std::string& set_cookie, const std::string& app_address) {
  GUri* origin = g_uri_parse(app_address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (origin == nullptr) return std::nullopt;
  SoupCookie* cookie = soup_cookie_parse(set_cookie.c_str(), origin);
  g_uri_unref(origin);
  if (cookie == nullptr) return std::nullopt;
  LaunchCookie parsed(cookie);
  // A value without a name is one libsoup accepts, but no secret.
  if (*soup_cookie_get_name(cookie) == '\0' || *soup_cookie_get_value(cookie) == '\0') return std::nullopt;
  // Strict keeps a browser's cookie from other sites' navigations; in the
  // window no other site's page ever loads (the navigation filter sends them
  // to the default browser), so it guards nothing there. It did cost the
  // secret: a load WebKit starts with no page behind it (the reload after a
  // crashed page) has no site to be the same as, and a Strict cookie is not
  // sent on it. Lax is sent on every top-level load and same-site request.
  soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_LAX);
  return parsed;
}

void LaunchCookie::give(WebKitCookieManager* manager, std::function<void()> then) const {
  // The manager belongs to the view's context, which outlives every load.
  webkit_cookie_manager_add_cookie(manager, cookie_.get(), nullptr, on_given,
                                   new PendingGive{manager, std::move(then)});
}

bool is_secret_refusal(WebKitURIResponse* response) {
  if (response == nullptr || webkit_uri_response_get_status_code(response) != SOUP_STATUS_FORBIDDEN) return false;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  return headers != nullptr && soup_message_headers_get_one(headers, kSecretRefusalHeader) != nullptr;
}

}  // namespace nalvo_desktop::shell
