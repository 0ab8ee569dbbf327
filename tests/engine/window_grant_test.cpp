// The window commands the application does not grant, at work: this test program gives pages
// of `main` the whole window group (the product's table stays as it is) and checks each change
// as the X server and the window manager see it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/engine/window_commands_page.hpp"
#include "tests/window_grants.hpp"

// Xlib last: its macros clash with C++ names.
#include "tests/engine/x11_facts.hpp"

namespace ovu::engine_test {
namespace {

using nlohmann::json;

class WindowGrantTest : public WindowPageTest {
 protected:
  void SetUp() override {
    WindowPageTest::SetUp();
    if (HasFatalFailure()) return;
    Capability capability = testing::whole_window_group_capability();
    capability.permissions.push_back("core:webview:allow-create-webview-window");
    capability.permissions.push_back("core:webview:allow-set-webview-size");
    ASSERT_NO_FATAL_FAILURE(open_main(capability));
    gdk = main_gdk_window();
    ASSERT_NE(gdk, nullptr);
  }

  // Runs one command and expects it to answer null.
  void change(const std::string& command, json args = json::object()) {
    SCOPED_TRACE(command + " " + args.dump());
    EXPECT_EQ(run({{"r", command, std::move(args)}})["r"], ok(nullptr));
  }

  GdkWindow* gdk = nullptr;
};

TEST_F(WindowGrantTest, SizeAndPositionInDeviceAndLogicalPixels) {
  // `main` may not be made smaller than 1100 by 720 until that limit goes.
  change("set_min_size", {{"value", nullptr}});
  change("set_size", {{"value", {{"Physical", {{"width", 800}, {"height", 600}}}}}});
  ASSERT_TRUE(spin_until([&] {
    const auto r = x11::client_rect(gdk);
    return r.width == 800 && r.height == 600;
  }));
  // Logical sizes become whole device pixels first and then GTK's application pixels, so the
  // fraction stays clear of a half at a scale factor of 2 too (1400.4, not 1400.8).
  const int scale = gdk_window_get_scale_factor(gdk);
  change("set_size", {{"value", {{"Logical", {{"width", 700.2}, {"height", 500}}}}}});
  ASSERT_TRUE(spin_until([&] {
    const auto r = x11::client_rect(gdk);
    return r.width == 700 * scale && r.height == 500 * scale;
  })) << x11::client_rect(gdk).width
      << "x" << x11::client_rect(gdk).height;
  EXPECT_TRUE(spin_until([&] {
    return run({{"s", "inner_size"}})["s"] == ok({{"width", 700 * scale}, {"height", 500 * scale}});
  }));

  change("set_position", {{"value", {{"Physical", {{"x", 40}, {"y", 30}}}}}});
  ASSERT_TRUE(spin_until([&] {
    const auto f = x11::frame_rect(gdk);
    return f.x == 40 && f.y == 30;
  })) << x11::frame_rect(gdk).x
      << "," << x11::frame_rect(gdk).y;
  EXPECT_TRUE(spin_until([&] {
    return run({{"p", "outer_position"}})["p"] == ok({{"x", 40}, {"y", 30}});
  }));

  // The largest size the window may take is kept by the window manager.
  change("set_max_size", {{"value", {{"Physical", {{"width", 600}, {"height", 400}}}}}});
  change("set_size", {{"value", {{"Physical", {{"width", 900}, {"height", 900}}}}}});
  EXPECT_TRUE(spin_until([&] {
    const auto r = x11::client_rect(gdk);
    return r.width == 600 && r.height == 400;
  })) << x11::client_rect(gdk).width
      << "x" << x11::client_rect(gdk).height;
}

TEST_F(WindowGrantTest, FullscreenMinimizeAndAlwaysOnTopAsNetWmState) {
  change("set_fullscreen", {{"value", true}});
  ASSERT_TRUE(spin_until([&] { return x11::has_state(gdk, "_NET_WM_STATE_FULLSCREEN"); }));
  EXPECT_TRUE(spin_until([&] { return run({{"f", "is_fullscreen"}})["f"] == ok(true); }));
  change("set_fullscreen", {{"value", false}});
  ASSERT_TRUE(spin_until([&] { return !x11::has_state(gdk, "_NET_WM_STATE_FULLSCREEN"); }));

  // A page that asks and reads at once gets its request back, before the window manager acts.
  for (bool on : {true, false}) {
    const json answer =
        run({{"set", "set_simple_fullscreen", {{"value", on}}}, {"is", "is_fullscreen"}});
    EXPECT_EQ(answer["is"], ok(on)) << on;
    ASSERT_TRUE(spin_until([&] { return x11::has_state(gdk, "_NET_WM_STATE_FULLSCREEN") == on; }));
    EXPECT_EQ(run({{"is", "is_fullscreen"}})["is"], ok(on));
  }

  change("set_always_on_top", {{"value", true}});
  ASSERT_TRUE(spin_until([&] { return x11::has_state(gdk, "_NET_WM_STATE_ABOVE"); }));
  EXPECT_TRUE(spin_until([&] { return run({{"t", "is_always_on_top"}})["t"] == ok(true); }));
  change("set_always_on_top", {{"value", false}});
  ASSERT_TRUE(spin_until([&] { return !x11::has_state(gdk, "_NET_WM_STATE_ABOVE"); }));

  change("set_skip_taskbar", {{"value", true}});
  EXPECT_TRUE(spin_until([&] { return x11::has_state(gdk, "_NET_WM_STATE_SKIP_TASKBAR"); }));

  // Minimized last: the page's own timers slow down once its window is hidden.
  change("minimize");
  EXPECT_TRUE(spin_until([&] { return x11::has_state(gdk, "_NET_WM_STATE_HIDDEN"); }));
  change("unminimize");
  EXPECT_TRUE(spin_until([&] { return !x11::has_state(gdk, "_NET_WM_STATE_HIDDEN"); }));
}

TEST_F(WindowGrantTest, DecorationsComeAndGoWithTheFrame) {
  auto frame_height = [&] {
    const auto extents =
        x11::longs(x11::display_of(gdk), GDK_WINDOW_XID(gdk), "_NET_FRAME_EXTENTS", XA_CARDINAL);
    return extents.size() == 4 ? static_cast<long>(extents[2]) : -1L;
  };
  ASSERT_TRUE(spin_until([&] { return frame_height() > 0; }));
  change("set_decorations", {{"value", false}});
  EXPECT_TRUE(spin_until([&] { return frame_height() == 0; })) << frame_height();
  EXPECT_EQ(run({{"d", "is_decorated"}})["d"], ok(false));
  change("set_decorations", {{"value", true}});
  EXPECT_TRUE(spin_until([&] { return frame_height() > 0; }));
}

TEST_F(WindowGrantTest, CursorVisibilityAndInputPassThrough) {
  GtkWindow* toplevel = main_toplevel();
  ASSERT_NE(toplevel, nullptr);
  change("set_cursor_visible", {{"value", false}});
  GdkCursor* hidden = gdk_window_get_cursor(gdk);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(gdk_cursor_get_cursor_type(hidden), GDK_BLANK_CURSOR);
  change("set_cursor_visible", {{"value", true}});
  change("set_cursor_icon", {{"value", "notAllowed"}});
  GdkCursor* shown = gdk_window_get_cursor(gdk);
  ASSERT_NE(shown, nullptr);
  EXPECT_NE(gdk_cursor_get_cursor_type(shown), GDK_BLANK_CURSOR);

  // An empty input shape, as the X server's shape extension reports it.
  change("set_ignore_cursor_events", {{"value", true}});
  int count = -1;
  int ordering = 0;
  XRectangle* rects =
      XShapeGetRectangles(x11::display_of(gdk), GDK_WINDOW_XID(gdk), ShapeInput, &count, &ordering);
  if (rects != nullptr) XFree(rects);
  EXPECT_EQ(count, 0);
  change("set_ignore_cursor_events", {{"value", false}});
  rects =
      XShapeGetRectangles(x11::display_of(gdk), GDK_WINDOW_XID(gdk), ShapeInput, &count, &ordering);
  if (rects != nullptr) XFree(rects);
  EXPECT_GT(count, 0);
}

TEST_F(WindowGrantTest, CreateOpensAnotherWindowThatPagesCanAddress) {
  const json answer =
      run({{"create", "create", {{"options", {{"label", "tools"}, {"title", "Tools"}}}}},
           {"again", "create", {{"options", {{"label", "tools"}}}}},
           {"bad", "create", {{"options", {{"label", "no way"}}}}}});
  EXPECT_EQ(answer["create"], ok(nullptr));
  EXPECT_EQ(answer["again"], failed("a window with label `tools` already exists"));
  EXPECT_EQ(answer["bad"],
            failed("runtime error: Window labels must only include alphanumeric characters, "
                   "`-`, `/`, `:` and `_`."));
  EXPECT_EQ(run({{"t", "title", {{"label", "tools"}}}})["t"], ok("Tools"));
  change("destroy", {{"label", "tools"}});
  EXPECT_EQ(run({{"t", "title", {{"label", "tools"}}}})["t"], failed("window not found"));
}

// A second window with its own web view: its page loads, has a bridge of its own, and its calls
// act on its own window. Creating the same label again is refused.
TEST_F(WindowGrantTest, CreateWebviewWindowOpensASecondWindowWithItsOwnBridge) {
  const auto create = [&](const std::string& label) {
    json options = {{"label", label}, {"title", "Second"}, {"url", server.url("/")}};
    main_webview()->evaluate_script(
        "window.__ORVEK_INTERNALS__.invoke('plugin:webview|create_webview_window', " +
        json{{"options", options}}.dump() +
        ").then(v => report({ok: v === undefined ? null : v}), e => report({error: String(e)}));");
  };
  create("second");
  // The new window's page says it is ready before or after the creating page's answer.
  std::vector<std::string> reports;
  for (int i = 0; i < 2; ++i) reports.push_back(server.next_report().value_or("none"));
  EXPECT_NE(std::find(reports.begin(), reports.end(), "ready"), reports.end());
  EXPECT_NE(std::find(reports.begin(), reports.end(), ok(nullptr).dump()), reports.end());

  platform::WebView* second = nullptr;
  for (platform::Window* window : backend->windows()) {
    if (window->label() == "second" && !window->webviews().empty())
      second = window->webviews().front();
  }
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->label(), "second");
  second->evaluate_script(R"(runCalls([["t", "title", {}], ["m", "title", {"label": "main"}]]);)");
  const json answer = next_report_json();
  EXPECT_EQ(answer["t"], ok("Second"));
  EXPECT_EQ(answer["m"], ok(run({{"t", "title"}})["t"]["ok"]));

  create("second");
  EXPECT_EQ(next_report_json(), failed("a window with label `second` already exists"));
}

// A change sent without waiting, then a query: the query answers the changed state. Every third
// change carries a body of some megabytes, which the engine hands over in pieces while the
// query's small body is there at once.
TEST_F(WindowGrantTest, AQueryNeverOvertakesTheChangeSentBeforeIt) {
  main_webview()->evaluate_script(R"js((async () => {
    const I = window.__ORVEK_INTERNALS__;
    const wrong = [];
    for (let i = 0; i < 12; i++) {
      const pad = 'x'.repeat(i % 3 === 0 ? 8 << 20 : 1);
      const title = 'order ' + i;
      I.invoke('plugin:window|set_title', { value: title, pad }).catch(() => {});
      const read = await I.invoke('plugin:window|title');
      if (read !== title) wrong.push(['title', i, read]);
      const width = 400 + 2 * i;  // even: exact at a scale factor of 2 too
      I.invoke('plugin:webview|set_webview_size',
               { value: { Physical: { width, height: 300 } }, pad }).catch(() => {});
      const size = await I.invoke('plugin:webview|webview_size');
      if (size.width !== width) wrong.push(['webview_size', i, size]);
    }
    report({ wrong });
  })();)js");
  EXPECT_EQ(next_report_json(), json({{"wrong", json::array()}}));
}

// A page may send the extremes of every coordinate. They are clamped to what the window system
// carries before any sum (with the menu bar's height, the window's origin, a widget's offset),
// so each request still does the largest thing it can instead of wrapping around.
TEST_F(WindowGrantTest, ExtremeSizesAndPositionsAreClampedNotWrapped) {
  // GDK warns when asked for a window larger than the X protocol carries, which at a scale
  // factor of 2 is half of what it is in application pixels.
  int gdk_warnings = 0;
  const guint handler = g_log_set_handler(
      "Gdk", G_LOG_LEVEL_WARNING,
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) {
        ++*static_cast<int*>(count);
      },
      &gdk_warnings);
  main_webview()->evaluate_script(R"js((async () => {
    const I = window.__ORVEK_INTERNALS__;
    const item = await I.invoke('plugin:menu|new', { kind: 'MenuItem', options: { text: 'Item' },
                                                      handler: '__CHANNEL__:1' });
    const menu = await I.invoke('plugin:menu|new', {
      kind: 'Menu', handler: '__CHANNEL__:2',
      options: { items: [{ text: 'File', items: [[item[0], 'MenuItem']] }] } });
    await I.invoke('plugin:menu|set_as_window_menu', { rid: menu[0] });
    const far = { Physical: { x: 2147483647, y: 2147483647 } };
    const out = {};
    for (const [key, command, args] of [
      ['size', 'plugin:window|set_size',
       { value: { Physical: { width: 2147483647, height: 2147483647 } } }],
      ['cursor', 'plugin:window|set_cursor_position', { value: far }],
      ['popup', 'plugin:menu|popup', { rid: menu[0], kind: 'Menu', at: far }],
      ['at', 'plugin:window|cursor_position', {}],
    ]) {
      try {
        out[key] = { ok: (await I.invoke(command, args)) ?? null };
      } catch (e) {
        out[key] = { error: String(e) };
      }
    }
    report(out);
  })();)js");
  const json answer = next_report_json();
  EXPECT_EQ(answer["size"], ok(nullptr));
  EXPECT_EQ(answer["cursor"], ok(nullptr));
  EXPECT_EQ(answer["popup"], ok(nullptr));
  // The pointer went as far as the screen lets it: its bottom-right corner.
  const x11::Rect screen = x11::screen_rect(gdk);
  EXPECT_TRUE(ok_near(answer["at"], "x", "y", screen.width - 1, screen.height - 1,
                      gdk_window_get_scale_factor(gdk) - 1))
      << answer["at"];
  // The window grew as far as it can, rather than ignoring a size that overflowed.
  EXPECT_TRUE(spin_until([&] { return x11::client_rect(gdk).height > 1080; }));
  g_log_remove_handler("Gdk", handler);
  EXPECT_EQ(gdk_warnings, 0);
}

}  // namespace
}  // namespace ovu::engine_test
