// The window commands a page of `main` is granted, from a real page in the real shell, checked
// against what the X server and the window manager (openbox) say.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/engine/window_commands_page.hpp"

// Xlib last: its macros clash with C++ names.
#include "tests/engine/x11_facts.hpp"

namespace ovu::engine_test {
namespace {

using nlohmann::json;

// These tests call open_main() without a capability, so pages run with the application's own
// permissions and the refusals seen here come from its own table.
class WindowCommandsTest : public WindowPageTest {};

TEST_F(WindowCommandsTest, MainReportsItsTitleSizeScaleAndPlaceAsX11SeesThem) {
  // A fatal failure inside open_main() returns from that method alone; the wrapper makes it end
  // the test as well.
  ASSERT_NO_FATAL_FAILURE(open_main());
  GdkWindow* gdk = main_gdk_window();
  ASSERT_NE(gdk, nullptr);
  const json facts = run({{"title", "title"},
                          {"inner", "inner_size"},
                          {"outer", "outer_size"},
                          {"innerAt", "inner_position"},
                          {"outerAt", "outer_position"},
                          {"scale", "scale_factor"},
                          {"theme", "theme"},
                          {"windows", "get_all_windows"}});
  EXPECT_EQ(facts["title"], ok("Ovu PRO"));
  const int scale = gdk_window_get_scale_factor(gdk);
  // The sizes are in device pixels: 1440 by 900 application pixels become 2880 by 1800 at a scale
  // factor of 2.
  EXPECT_EQ(facts["inner"], ok({{"width", 1440 * scale}, {"height", 900 * scale}}));
  EXPECT_EQ(facts["scale"], ok(static_cast<double>(scale)));
  EXPECT_EQ(facts["windows"], ok(json::array({"main"})));
  // The theme depends on the desktop settings of the machine, so either answer is accepted but
  // nothing else.
  EXPECT_TRUE(facts["theme"] == ok("light") || facts["theme"] == ok("dark")) << facts["theme"];

  const x11::Rect client = x11::client_rect(gdk);
  const x11::Rect frame = x11::frame_rect(gdk);
  // Exact at a scale factor of 1, one device pixel of tolerance at 2.
  const int slack = scale - 1;
  // The inner position is that of the client area and the outer one that of the frame, so each is
  // held against its own rectangle.
  EXPECT_TRUE(ok_near(facts["innerAt"], "x", "y", client.x, client.y, slack)) << facts["innerAt"];
  EXPECT_TRUE(ok_near(facts["outerAt"], "x", "y", frame.x, frame.y, slack)) << facts["outerAt"];
  EXPECT_TRUE(ok_near(facts["outer"], "width", "height", frame.width, frame.height, slack))
      << facts["outer"];
  // Openbox frames a decorated window: the frame is larger than the client area.
  EXPECT_GT(frame.height, client.height);
}

TEST_F(WindowCommandsTest, SetTitleChangesTheTitleTheWindowManagerShows) {
  ASSERT_NO_FATAL_FAILURE(open_main());
  GdkWindow* gdk = main_gdk_window();
  ASSERT_NE(gdk, nullptr);
  // The calls run in turn within the page, so "read" sees the title that "set" left. The dash and
  // the check mark take several bytes in UTF-8 and would expose a wrong encoding on the way.
  const json answer = run({{"set", "set_title", {{"value", "Ovu PRO – notes ✓"}}},
                           {"read", "title"},
                           {"bad", "set_title", {{"value", 7}}}});
  EXPECT_EQ(answer["set"], ok(nullptr));
  EXPECT_EQ(answer["read"], ok("Ovu PRO – notes ✓"));
  EXPECT_EQ(answer["bad"],
            failed("invalid args `value` for command `set_title`: invalid type: integer `7`, "
                   "expected a string"));
  Display* display = x11::display_of(gdk);
  // The page's answer may come before the X server has the new property, so this is polled.
  EXPECT_TRUE(spin_until([&] {
    return x11::utf8_property(display, GDK_WINDOW_XID(gdk), "_NET_WM_NAME") == "Ovu PRO – notes ✓";
  }));
}

TEST_F(WindowCommandsTest, StateFlagsAndRefusalsOfWhatMainIsNotGranted) {
  ASSERT_NO_FATAL_FAILURE(open_main());
  // The last three calls fail for different reasons. `title` is granted, so the unknown label gets
  // past the permission check and fails on the lookup, while the other two are refused by the
  // permission check itself.
  const json flags = run({{"fullscreen", "is_fullscreen"},
                          {"minimized", "is_minimized"},
                          {"maximized", "is_maximized"},
                          {"decorated", "is_decorated"},
                          {"resizable", "is_resizable"},
                          {"maximizable", "is_maximizable"},
                          {"minimizable", "is_minimizable"},
                          {"closable", "is_closable"},
                          {"visible", "is_visible"},
                          {"enabled", "is_enabled"},
                          {"onTop", "is_always_on_top"},
                          {"focused", "is_focused"},
                          {"other", "title", {{"label", "nowhere"}}},
                          {"maximize", "maximize"},
                          {"badge", "set_badge_label", {{"value", "x"}}}});
  for (const char* yes :
       {"decorated", "resizable", "maximizable", "minimizable", "closable", "visible", "enabled"}) {
    EXPECT_EQ(flags[yes], ok(true)) << yes;
  }
  for (const char* no : {"fullscreen", "minimized", "maximized", "onTop"}) {
    EXPECT_EQ(flags[no], ok(false)) << no;
  }
  // Whether the window has the focus is up to the window manager, so it is enough that the command
  // answers.
  EXPECT_TRUE(flags["focused"].contains("ok")) << flags["focused"];
  EXPECT_EQ(flags["other"], failed("window not found"));
  EXPECT_EQ(flags["maximize"], failed("Command plugin:window|maximize not allowed by ACL"));
  EXPECT_EQ(flags["badge"], failed("Command plugin:window|set_badge_label not allowed by ACL"));
}

TEST_F(WindowCommandsTest, InternalToggleMaximizeMaximizesAndRestoresAsOpenboxSeesIt) {
  ASSERT_NO_FATAL_FAILURE(open_main());
  GdkWindow* gdk = main_gdk_window();
  ASSERT_NE(gdk, nullptr);
  // The two directions are separate states in X11, and a window stretched along one axis has just
  // one of them, so both are required.
  auto maximized = [&] {
    return x11::has_state(gdk, "_NET_WM_STATE_MAXIMIZED_VERT") &&
           x11::has_state(gdk, "_NET_WM_STATE_MAXIMIZED_HORZ");
  };
  ASSERT_FALSE(maximized());
  // This command is granted although plain `maximize` is refused to the same page.
  EXPECT_EQ(run({{"toggle", "internal_toggle_maximize"}})["toggle"], ok(nullptr));
  ASSERT_TRUE(spin_until(maximized));
  // The page then reads the window manager's answer.
  ASSERT_TRUE(spin_until([&] { return run({{"m", "is_maximized"}})["m"] == ok(true); }));
  // Sent after the page has read true, because a toggle working from an outdated state could
  // maximize again instead of restoring.
  EXPECT_EQ(run({{"toggle", "internal_toggle_maximize"}})["toggle"], ok(nullptr));
  EXPECT_TRUE(spin_until([&] { return !maximized(); }));
}

TEST_F(WindowCommandsTest, MonitorsAreTheXvfbScreenWithItsWorkArea) {
  ASSERT_NO_FATAL_FAILURE(open_main());
  GdkWindow* gdk = main_gdk_window();
  ASSERT_NE(gdk, nullptr);
  // Besides the plain queries, one point lies on the screen, one far outside it, and one lacks its
  // x.
  const json answer = run({{"all", "available_monitors"},
                           {"primary", "primary_monitor"},
                           {"current", "current_monitor"},
                           {"at", "monitor_from_point", {{"x", 10}, {"y", 10}}},
                           {"outside", "monitor_from_point", {{"x", -100000}, {"y", 0}}},
                           {"noX", "monitor_from_point", {{"y", 0}}},
                           {"cursor", "cursor_position"}});
  Display* display = x11::display_of(gdk);
  const x11::Rect screen = x11::screen_rect(gdk);
  // The property holds x, y, width and height for each desktop in turn, so four desktops give 16
  // values. The first four are used, hence the check for at least 4.
  const auto area = x11::longs(display, DefaultRootWindow(display), "_NET_WORKAREA", XA_CARDINAL);
  ASSERT_GE(area.size(), 4u);
  ASSERT_TRUE(answer["all"].contains("ok")) << answer["all"];
  ASSERT_EQ(answer["all"]["ok"].size(), 1u);
  // Checked field by field against the X server and then used as the expected answer for the
  // primary, current and point queries, since there is one monitor.
  const json monitor = answer["all"]["ok"][0];
  EXPECT_EQ(monitor["size"], (json{{"width", screen.width}, {"height", screen.height}}));
  EXPECT_EQ(monitor["position"], (json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(monitor["workArea"], (json{{"position", {{"x", area[0]}, {"y", area[1]}}},
                                       {"size", {{"width", area[2]}, {"height", area[3]}}}}));
  EXPECT_EQ(monitor["scaleFactor"], static_cast<double>(gdk_window_get_scale_factor(gdk)));
  EXPECT_EQ(answer["primary"], ok(monitor));
  EXPECT_EQ(answer["current"], ok(monitor));
  EXPECT_EQ(answer["at"], ok(monitor));
  // A point on no monitor is a valid question with the answer null, unlike the missing coordinate,
  // which is an error.
  EXPECT_EQ(answer["outside"], ok(nullptr));
  EXPECT_EQ(answer["noX"], failed("invalid args `x` for command `monitor_from_point`: command "
                                  "monitor_from_point missing required key x"));
  ASSERT_TRUE(answer["cursor"].contains("ok")) << answer["cursor"];
  // The pointer may be anywhere, so the type of the coordinate is checked and not its value.
  EXPECT_TRUE(answer["cursor"]["ok"]["x"].is_number());
  // The page sees the keys in the record's own order.
  EXPECT_EQ(answer["__raw"]["all"].get<std::string>().substr(0, 9), R"([{"name":)");
}

}  // namespace
}  // namespace ovu::engine_test
