#pragma once

// A page of `main` that runs window commands when the test asks and reports each answer, for
// the window command tests. Answers come back as {"ok": value} or {"error": message}, and under
// "__raw" each answer as the page's own JSON text (which keeps the order of its keys).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/permissions.hpp"
#include "tests/engine/harness.hpp"

namespace ovu::engine_test {

struct WindowCall {
  std::string key;
  std::string command;
  nlohmann::json args = nlohmann::json::object();
};

inline nlohmann::json ok(const nlohmann::json& value) {
  return nlohmann::json{{"ok", value}};
}
inline nlohmann::json failed(const std::string& message) {
  return nlohmann::json{{"error", message}};
}

// Whether `answer` is ok({x, y}) within `slack` of the given device pixels. GTK keeps window
// origins in application pixels, so at a scale factor s a place the window manager chose may
// be read up to s - 1 device pixels off.
inline bool ok_near(const nlohmann::json& answer, const char* a, const char* b, double expected_a,
                    double expected_b, int slack) {
  if (!answer.contains("ok") || !answer["ok"].is_object()) return false;
  const auto& v = answer["ok"];
  return v.value(a, -1e9) >= expected_a - slack && v.value(a, 1e9) <= expected_a + slack &&
         v.value(b, -1e9) >= expected_b - slack && v.value(b, 1e9) <= expected_b + slack;
}

class WindowPageTest : public ShellEngineTest {
 protected:
  // Opens `main` on the command page; `capability`, when given, replaces the application's.
  void open_main(std::optional<Capability> capability = std::nullopt) {
    ASSERT_NO_FATAL_FAILURE(make_shell(Page{page(), "text/html; charset=utf-8", {}}));
    if (capability) {
      context->permissions = build_permission_table(*capability);
      shell = std::make_unique<Shell>(*backend, *context, key);
    }
    auto started = shell->setup();
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_EQ(server.next_report(), "ready");
    ASSERT_NE(main_gdk_window(), nullptr);
    ASSERT_TRUE(spin_until([&] { return gdk_window_is_viewable(main_gdk_window()); }));
  }

  GdkWindow* main_gdk_window() {
    GtkWindow* toplevel = main_toplevel();
    return toplevel != nullptr ? gtk_widget_get_window(GTK_WIDGET(toplevel)) : nullptr;
  }

  // The toplevel of `main`: the only one holding a web view.
  GtkWindow* main_toplevel() {
    for (platform::Window* window : backend->windows()) {
      if (window->label() != "main") continue;
      GList* all = gtk_window_list_toplevels();
      GtkWindow* found = nullptr;
      for (GList* l = all; l != nullptr; l = l->next) {
        const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
        if (t != nullptr && window->title() == t) found = GTK_WINDOW(l->data);
      }
      g_list_free(all);
      return found;
    }
    return nullptr;
  }

  // Runs the calls one after the other in the page and returns its report.
  nlohmann::json run(const std::vector<WindowCall>& calls) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& call : calls) list.push_back({call.key, call.command, call.args});
    platform::WebView* webview = main_webview();
    EXPECT_NE(webview, nullptr);
    if (webview == nullptr) return nullptr;
    webview->evaluate_script("runCalls(" + list.dump() + ");");
    return next_report_json();
  }

  platform::WebView* main_webview() {
    for (platform::Window* window : backend->windows()) {
      if (window->label() == "main" && !window->webviews().empty()) {
        return window->webviews().front();
      }
    }
    return nullptr;
  }

  static std::string page() {
    return "<!doctype html><html><body><script>" + std::string(kReportScript) + R"js(
const I = window.__ORVEK_INTERNALS__;
window.runCalls = async (list) => {
  const out = { __raw: {} };
  for (const [key, command, args] of list) {
    try {
      const value = await I.invoke('plugin:window|' + command, args);
      out[key] = { ok: value === undefined ? null : value };
      out.__raw[key] = JSON.stringify(value);
    } catch (e) {
      out[key] = { error: String(e) };
    }
  }
  report(out);
};
report('ready');
</script></body></html>)js";
  }
};

}  // namespace ovu::engine_test
