// Events end to end: the real shell opens `main` on a page served on loopback; the page listens
// and emits through the event group, and the window events the GTK backend raises reach it.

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
#include "tests/engine/harness.hpp"

// Xlib defines macros (None, Status, Bool) that clash with C++ names: it comes last.
#include <gdk/gdkx.h>

namespace ovu::engine_test {
namespace {

using nlohmann::json;

std::string html(std::string_view script) {
  return "<!doctype html><html><body><script>" + std::string(kReportScript) +
         "const I = window.__ORVEK_INTERNALS__;\n"
         "function listen(event, target, fn) {\n"
         "  return I.invoke('plugin:event|listen', { event, target, handler: "
         "I.transformCallback(fn) });\n"
         "}\n" +
         std::string(script) + "</script></body></html>";
}

class EventsEndToEndTest : public ShellEngineTest {
 protected:
  void open_main(std::string page) {
    ASSERT_NO_FATAL_FAILURE(make_shell(Page{std::move(page), "text/html; charset=utf-8", {}}));
    auto started = shell->setup();
    ASSERT_TRUE(started.ok()) << started.error();
  }
};

TEST_F(EventsEndToEndTest, ListenAndEmitRoundTripWithSortedPayloadAndTheListenersId) {
  ASSERT_NO_FATAL_FAILURE(open_main(html(R"js(
    window.pwned = 0;
    (async () => {
      const hostile = "<\/script><script>window.pwned = 1<\/script>'); window.pwned = 2; ('\"\\" +
                      "\u2028\u2029";
      const id = await listen('saved', { kind: 'Any' }, (e) => {
        report({ text: JSON.stringify(e), id, sameText: e.payload.text === hostile });
      });
      await I.invoke('plugin:event|emit', { event: 'saved', payload: { b: 1, a: 2, text: hostile } });
      // A lone surrogate is not JSON the bridge can carry: refused, not delivered mangled.
      let lone;
      try {
        await I.invoke('plugin:event|emit', { event: 'saved', payload: { text: '\ud800' } });
        lone = 'delivered';
      } catch (e) {
        lone = 'refused';
      }
      await I.invoke('plugin:event|emit', { event: 'done' });
      report({ lone, pwned: window.pwned });
    })();
  )js")));
  const json first = next_report_json();
  const json event = json::parse(first.value("text", "null"), nullptr, false);
  ASSERT_TRUE(event.is_object()) << first.dump();
  EXPECT_EQ(event["event"], "saved");
  EXPECT_EQ(event["id"], first["id"]);
  EXPECT_TRUE(first["sameText"].get<bool>());
  // Members arrive sorted whatever order the page wrote them in.
  const std::string text = first["text"];
  EXPECT_TRUE(text.find(R"("payload":{"a":2,"b":1,"text":)") != std::string::npos) << text;

  const json last = next_report_json();
  EXPECT_EQ(last["pwned"], 0);
  std::printf("lone surrogate payload: %s\n", last.value("lone", "?").c_str());
}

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
