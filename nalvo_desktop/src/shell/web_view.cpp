#include "nalvo_desktop/src/shell/web_view.hpp"

#include "nalvo_desktop/src/shell/gobject_ref.hpp"
#include "nalvo_desktop/src/shell/init_script.hpp"

#include <string>
#include <system_error>

namespace nalvo_desktop::shell {
namespace {

// Shown until the first page paints, so the window never flashes white.
constexpr GdkRGBA kBackground{5.0 / 255.0, 5.0 / 255.0, 5.0 / 255.0, 1.0};

GObjectRef<WebKitWebContext> make_context(const std::filesystem::path& profile) {
  const std::string data = profile.string();
  const std::string cache = (profile / "cache").string();
  auto manager = GObjectRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  auto context = GObjectRef<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  // Cookies are kept in memory unless given a file.
  const std::string cookies = (profile / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

GObjectRef<WebKitUserContentManager> make_content_manager() {
  auto manager = GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string bridge(kIpcBridgeScript);
  const std::string shell(kShellInitScript);
  WebKitUserScript* bridge_script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* shell_script =
      webkit_user_script_new(shell.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  // The bridge first: the shell script sends through `window.ipc`.
  webkit_user_content_manager_add_script(manager.get(), bridge_script);
  webkit_user_content_manager_add_script(manager.get(), shell_script);
  webkit_user_script_unref(bridge_script);
  webkit_user_script_unref(shell_script);
  webkit_user_content_manager_register_script_message_handler(manager.get(), kMessageChannel);
  return manager;
}

GObjectRef<WebKitSettings> make_settings() {
  auto settings = GObjectRef<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  // Scripts may ask for a new window only from a user gesture, so a page cannot
  // open browser tabs on its own; the request then meets the new-window filter.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  return settings;
}

}  // namespace

std::filesystem::path profile_folder(const std::filesystem::path& data_folder) {
  if (!data_folder.empty()) return data_folder / "webview";
  std::error_code error;
  std::filesystem::path base = std::filesystem::current_path(error);
  if (error) base = std::filesystem::temp_directory_path(error);
  return base / "webview";
}

WebKitWebView* make_web_view(const std::filesystem::path& profile) {
  // The profile holds the pages' local storage and cookies: the user's alone,
  // whatever the umask and whatever an earlier release left.
  std::error_code ignored;
  std::filesystem::create_directories(profile, ignored);
  std::filesystem::permissions(profile, std::filesystem::perms::owner_all, ignored);
  auto context = make_context(profile);
  auto content = make_content_manager();
  auto settings = make_settings();
  auto policies = GObjectRef<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  // The view takes its own references to everything passed here.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                      //
                                            "web-context", context.get(),              //
                                            "user-content-manager", content.get(),     //
                                            "settings", settings.get(),                //
                                            "website-policies", policies.get(),        //
                                            nullptr));
  webkit_web_view_set_background_color(view, &kBackground);
  return view;
}

}  // namespace nalvo_desktop::shell
