// Events end to end: the real shell opens `main` on a page served on loopback, and the window
// events the GTK backend raises reach the page's listeners. A page's own listen and emit are
// part of the shared contract (bridge_contract.hpp).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "app/invoke_key.hpp"
#include "app/shell.hpp"
#include "bridge/bridge.hpp"
#include "bridge/events.hpp"
#include "tests/engine/bridge_contract.hpp"
#include "tests/engine/harness.hpp"

// Xlib defines macros (None, Status, Bool) that clash with C++ names: it comes last.
#include <gdk/gdkx.h>

namespace ovu::engine_test {
namespace {

using nlohmann::json;

using contract::html;

class EventsEndToEndTest : public ShellEngineTest {
 protected:
  void open_main(std::string page) {
    ASSERT_NO_FATAL_FAILURE(make_shell(Page{std::move(page), "text/html; charset=utf-8", {}}));
    auto started = shell->setup();
    ASSERT_TRUE(started.ok()) << started.error();
  }
};

// The window manager resizes the window as a user's drag would; the page hears the physical
// size it ends at, and a burst of sizes is not turned into a burst of scripts.
TEST_F(EventsEndToEndTest, AResizeFromOutsideReachesAWindowListenerWithPhysicalSizes) {
  ASSERT_NO_FATAL_FAILURE(open_main(html(R"js(
    window.resizes = 0;
    listen('orvek://resize', { kind: 'Window', label: 'main' }, (e) => {
      window.resizes++;
      report({ size: e.payload, count: window.resizes });
    }).then(() => report('ready'));
  )js")));
  ASSERT_EQ(server.next_report(), "ready");
  GtkWindow* toplevel = shown_toplevel("Ovu PRO");
  ASSERT_NE(toplevel, nullptr);
  int configures = 0;
  g_signal_connect(toplevel, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer count) -> gboolean {
                     ++*static_cast<int*>(count);
                     return FALSE;
                   }),
                   &configures);
  const auto dispatched_before = shell->bridge().events().dispatched();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(toplevel));
  const int scale = gdk_window_get_scale_factor(gdk);
  constexpr unsigned kSteps = 40;
  for (unsigned i = 1; i <= kSteps; ++i) {
    XResizeWindow(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), 1150 + i, 750 + i);
  }
  XFlush(GDK_WINDOW_XDISPLAY(gdk));
  const json expected = {{"width", (1150 + kSteps) * scale}, {"height", (750 + kSteps) * scale}};
  json last;
  while (last.is_null() || last["size"] != expected) {
    auto report = server.next_report();
    ASSERT_TRUE(report.has_value())
        << "no resize to " << expected.dump() << "; last " << last.dump();
    last = json::parse(*report);
  }
  const auto evaluations = shell->bridge().events().dispatched() - dispatched_before;
  std::printf(
      "live resize: %u window-system sizes, %d configure events, %llu dispatch scripts, "
      "%d events delivered\n",
      kSteps, configures, static_cast<unsigned long long>(evaluations), last["count"].get<int>());
  EXPECT_LE(evaluations, static_cast<unsigned long long>(configures));
}

TEST_F(EventsEndToEndTest, ACloseRequestListenerKeepsTheWindowOpenAndWithoutOneItCloses) {
  ASSERT_NO_FATAL_FAILURE(open_main(html(R"js(
    listen('orvek://close-requested', { kind: 'Window', label: 'main' }, (e) => {
      report({ event: e.event, payload: e.payload });
    }).then(() => report('ready'));
  )js")));
  ASSERT_EQ(server.next_report(), "ready");
  ASSERT_EQ(backend->windows().size(), 1u);
  backend->windows().front()->close();
  EXPECT_EQ(next_report_json(), (json{{"event", "orvek://close-requested"}, {"payload", nullptr}}));
  EXPECT_EQ(backend->windows().size(), 1u);
  EXPECT_NE(toplevel_titled("Ovu PRO"), nullptr);

  // A page without such a listener (its own Any listener does not count) lets it close.
  for (platform::Window* window : backend->windows()) window->destroy();
  shell.reset();
  ASSERT_NO_FATAL_FAILURE(open_main(html(R"js(
    listen('orvek://close-requested', { kind: 'Any' }, () => {}).then(() => report('ready'));
  )js")));
  ASSERT_EQ(server.next_report(), "ready");
  ASSERT_EQ(backend->windows().size(), 1u);
  backend->windows().front()->close();
  EXPECT_TRUE(spin_until([&] { return backend->windows().empty(); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace ovu::engine_test
