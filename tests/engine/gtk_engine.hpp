#pragma once

// WebKitGTK as the engine of the shared contract tests (bridge_contract.hpp): the GTK backend
// as it is, with the linux profile.

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tests/engine/bridge_contract.hpp"
#include "tests/engine/harness.hpp"

namespace ovu::engine_test {

// The engine's own web view below `widget`, if any.
inline WebKitWebView* find_engine_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next) {
    found = find_engine_view(GTK_WIDGET(l->data));
  }
  g_list_free(children);
  return found;
}

// The engine's own web view behind the shell's `main` window.
inline WebKitWebView* main_engine_view() {
  GList* all = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* l = all; l != nullptr && found == nullptr; l = l->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
    if (title != nullptr && std::string_view(title) == "Ovu PRO") {
      found = find_engine_view(GTK_WIDGET(l->data));
    }
  }
  g_list_free(all);
  return found;
}

// Runs `body` as the body of an async function in the document the engine shows now and
// answers the JSON of its result, null when it failed or did not finish in time.
inline nlohmann::json run_in_engine_view(std::string_view body) {
  WebKitWebView* view = main_engine_view();
  if (view == nullptr) return nullptr;
  struct Outcome {
    bool done = false;
    nlohmann::json value;
  };
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_call_async_javascript_function(
      view, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> box(static_cast<std::shared_ptr<Outcome>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          char* text = jsc_value_to_json(value, 0);
          (*box)->value = nlohmann::json::parse(text != nullptr ? text : "null", nullptr, false);
          g_free(text);
          g_object_unref(value);
        }
        g_clear_error(&error);
        (*box)->done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  EXPECT_TRUE(spin_until([&] { return outcome->done; })) << "the page did not answer";
  return outcome->value;
}

struct GtkEngine {
  static constexpr platform::Profile kProfile = platform::Profile::linux;
  // The GTK backend is not told to accept the test's self-signed certificate.
  static constexpr bool kHttpsPages = false;
  static constexpr bool kSeesPreflights = false;
  static constexpr bool kAddressFollowsRedirect = true;
  static constexpr bool kScriptsWaitForCommit = false;

  // The transport writes its warning through the console it captured before any page script,
  // so a page cannot count it. The engine can write console messages to the web process's
  // error output, which that process inherits from this one: the capture starts before any.
  void set_up(std::unique_ptr<platform::Backend>&) {
    console = std::make_unique<contract::FdCapture>(STDERR_FILENO);
  }
  void tear_down() { console.reset(); }

  void watch_console(platform::Backend&) {
    if (WebKitWebView* view = main_engine_view()) {
      webkit_settings_set_enable_write_console_messages_to_stdout(
          webkit_web_view_get_settings(view), TRUE);
    }
  }
  std::size_t console_count(std::string_view text) const {
    return console ? console->count(text) : 0;
  }
  nlohmann::json run_in_page(platform::Backend&, std::string_view body) {
    return run_in_engine_view(body);
  }

  std::unique_ptr<contract::FdCapture> console;
};

}  // namespace ovu::engine_test
