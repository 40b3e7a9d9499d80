// Driving a web view from a window test: running the GTK event loop until a
// condition holds, and evaluating page script for its text value.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace nalvo_desktop::shell::testing {

void drain_events();

// Runs the event loop until `done` holds; false when `limit` passed first. The
// limit only keeps a broken build from hanging; nothing is measured.
bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));

// Evaluates `script` in the page and returns its value as text, or
// "script error: ..." when it throws.
std::string script_text(WebKitWebView* view, std::string_view script);

}  // namespace nalvo_desktop::shell::testing
