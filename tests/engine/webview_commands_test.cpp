// The web view group in the real shell: what a page of `main` may ask about web views, and
// where the GTK backend puts a web view whose bounds are set.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/shell.hpp"
#include "tests/engine/harness.hpp"

namespace ovu::engine_test {
namespace {

using nlohmann::json;

class WebviewCommandsTest : public ShellEngineTest {
 protected:
  void open_main(std::string_view script) {
    std::string page = "<!doctype html><html><body><script>" + std::string(kReportScript) +
                       "const I = window.__ORVEK_INTERNALS__;\n" + std::string(script) +
                       "</script></body></html>";
    ASSERT_NO_FATAL_FAILURE(make_shell(Page{std::move(page), "text/html; charset=utf-8", {}}));
    auto started = shell->setup();
    ASSERT_TRUE(started.ok()) << started.error();
  }

  platform::WebView& main_webview() { return *backend->windows().front()->webviews().front(); }
  int scale() { return static_cast<int>(backend->windows().front()->scale_factor()); }
  // The page's size in CSS pixels, `width` by `height` device pixels at the window's scale.
  json css_size(int width, int height) { return {{"w", width / scale()}, {"h", height / scale()}}; }
};

TEST_F(WebviewCommandsTest, MainAsksAboutItsWebView) {
  ASSERT_NO_FATAL_FAILURE(open_main(R"js(
    (async () => {
      const ask = (cmd, args) => I.invoke('plugin:webview|' + cmd, args || {}).catch((e) => ({ error: e }));
      report({
        all: await ask('get_all_webviews'),
        size: await ask('webview_size'),
        position: await ask('webview_position', { label: 'main' }),
        missing: await ask('webview_size', { label: 'nope' }),
        devtools: await ask('internal_toggle_devtools'),
        // Granted to nobody by the shell's table.
        zoom: await ask('set_webview_zoom', { value: 2 }),
      });
    })();
  )js"));
  json got = next_report_json();
  EXPECT_EQ(got["all"], json::parse(R"([{"window_label":"main","label":"main"}])"));
  EXPECT_EQ(got["size"], json({{"width", 1440 * scale()}, {"height", 900 * scale()}}));
  EXPECT_EQ(got["position"], json::parse(R"({"x":0,"y":0})"));
  EXPECT_EQ(got["missing"]["error"], "webview not found");
  EXPECT_EQ(got["devtools"]["error"], "Command internal_toggle_devtools not found");
  EXPECT_EQ(got["zoom"]["error"], "Command plugin:webview|set_webview_zoom not allowed by ACL");
}

TEST_F(WebviewCommandsTest, BoundsPlaceTheWebViewAndFollowTheWindow) {
  ASSERT_NO_FATAL_FAILURE(open_main(R"js(
    const sizes = () => report({ w: innerWidth, h: innerHeight });
    addEventListener('resize', sizes);
    addEventListener('load', sizes);
  )js"));
  EXPECT_EQ(next_report_json(), json::parse(R"({"w":1440,"h":900})"));

  platform::WebView& webview = main_webview();
  webview.set_position({100, 50});
  webview.set_size({600, 400});
  EXPECT_EQ(next_report_json(), css_size(600, 400));
  EXPECT_EQ(webview.position(), (platform::PhysicalPosition{100, 50}));

  // Following the window: it grows and shrinks by what the window does (GTK's sizes are in
  // application pixels, 200 by 100 less here).
  GtkWindow* toplevel = toplevel_titled("Ovu PRO");
  ASSERT_NE(toplevel, nullptr);
  gtk_window_resize(toplevel, 1240, 800);
  const int shrunk_width = 600 - 200 * scale();
  const int shrunk_height = 400 - 100 * scale();
  EXPECT_EQ(next_report_json(), css_size(shrunk_width, shrunk_height));

  webview.set_auto_resize(false);
  gtk_window_resize(toplevel, 1440, 900);
  ASSERT_TRUE(spin_until(
      [&] { return backend->windows().front()->inner_size().width == 1440u * scale(); }));
  EXPECT_EQ(webview.size(), (platform::PhysicalSize{static_cast<std::uint32_t>(shrunk_width),
                                                    static_cast<std::uint32_t>(shrunk_height)}));
}

}  // namespace
}  // namespace ovu::engine_test
