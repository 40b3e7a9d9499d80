// The web view and the browsing context behind it: where the profile lives, the
// settings, the injected scripts and the page-to-host message channel.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace nalvo_desktop::shell {

// The name of the script message channel the pages post to.
inline constexpr const char* kMessageChannel = "ipc";

// The folder of the web view's profile inside the data folder. An empty data
// folder stands for the working directory, or the temporary folder when that
// cannot be read.
std::filesystem::path profile_folder(const std::filesystem::path& data_folder);

// A new web view (a floating widget, owned by the container it is added to)
// whose storage, cookies and caches live in `profile`. The folder is created
// when missing; a failure to create it is left for the web view to meet.
// Connect to "script-message-received::ipc" on its user content manager to
// receive page messages.
WebKitWebView* make_web_view(const std::filesystem::path& profile);

}  // namespace nalvo_desktop::shell
