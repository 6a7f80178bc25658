#pragma once

// For tests and benchmarks that look inside the page: evaluate an async function body in the
// page's main world and wait for its result, running the main loop meanwhile.

#include <webkit/webkit.h>

#include <chrono>
#include <string>

namespace balgin_desktop {

// Runs the main loop until done() or the limit; wakes at least every 10 ms to look.
template <class Done>
bool spin_until(Done done, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
  auto end = std::chrono::steady_clock::now() + limit;
  guint tick = g_timeout_add(
      10, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool met = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      met = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return met;
}

// The JSON text of what the body returns (awaited), "error: ..." when it throws, "timeout".
inline std::string run_in_page(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* async, gpointer data) {
        auto& result = *static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), async, &error);
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          result.text = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        } else {
          result.text = std::string("error: ") + error->message;
          g_error_free(error);
        }
        result.done = true;
      },
      &result);
  if (!spin_until([&] { return result.done; })) return "timeout";
  return result.text;
}

}  // namespace balgin_desktop
