/*
 * Passes an address to a replaceable launcher, GIO's by default, and turns a failed launch into a
 * log line, so the caller of open gets no result to check.
 */
#include "nalvo_desktop/src/shell/external_opener.hpp"

#include "nalvo_desktop/src/shell/log_target.hpp"
#include "platform/log/log.hpp"

#include <gio/gio.h>

#include <string>
#include <utility>

namespace nalvo_desktop::shell {

platform::Result<void> launch_default_handler(std::string_view url) {
  // GIO reads up to a terminating null, which a string_view does not promise, hence the copy.
  const std::string address(url);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return {};
  // Copied out before g_clear_error frees the message.
  std::string text = error != nullptr ? error->message : "unknown launcher failure";
  g_clear_error(&error);
  return platform::fail(platform::Errc::unavailable, std::move(text));
}

ExternalOpener::ExternalOpener(Launcher launcher) : launcher_(std::move(launcher)) {}

void ExternalOpener::open(std::string_view url) const {
  auto opened = launcher_(url);
  if (opened) return;
  platform::log::warn(kLogTarget, fmt::format("could not open {}: {}", url, opened.error().message));
}

}  // namespace nalvo_desktop::shell
