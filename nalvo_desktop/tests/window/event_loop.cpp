/*
 * Turns the default GLib main context by hand, so that a test can wait for GTK and WebKit results
 * in straight-line code. script_text builds on run_until to make an asynchronous evaluation look
 * like a blocking call.
 */
#include "event_loop.hpp"

#include <thread>

namespace nalvo_desktop::shell::testing {

using namespace std::chrono_literals;

void drain_events() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is checked before the deadline, so one that already holds succeeds without
  // running the loop.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration does not block, so the deadline is still checked when no event arrives; the
    // sleep avoids spinning while idle.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string script_text(WebKitWebView* view, std::string_view script) {
  struct Outcome {
    bool finished = false;
    std::string text;
  } outcome;
  // The length is passed along, so the script needs no terminating null.
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
          gchar* text = jsc_value_to_string(value);
          out->text = text != nullptr ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          out->text = std::string("script error: ") + (error != nullptr ? error->message : "");
        }
        g_clear_error(&error);
        out->finished = true;
      },
      &outcome);
  if (!run_until([&] { return outcome.finished; })) return "script error: no answer";
  drain_events();
  return outcome.text;
}

}  // namespace nalvo_desktop::shell::testing
