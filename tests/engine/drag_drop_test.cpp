// Files dragged onto the shell's window from another program, through the X drag-and-drop
// protocol: the page hears where the drag entered, moved and dropped, and the file's path.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/engine/harness.hpp"

// Xlib defines macros (None, Status, Bool) that clash with C++ names: it comes last.
#include <gdk/gdkx.h>

namespace ovu::engine_test {
namespace {

using nlohmann::json;

// The page reports every drag event it hears on its window, in order.
const std::string kPage = "<!doctype html><html><body><script>" + std::string(kReportScript) + R"js(
  const I = window.__ORVEK_INTERNALS__;
  const names = ['orvek://drag-enter', 'orvek://drag-over', 'orvek://drag-drop',
                 'orvek://drag-leave'];
  Promise.all(names.map((event) => I.invoke('plugin:event|listen', {
    event, target: { kind: 'Window', label: 'main' },
    handler: I.transformCallback((e) => report({ event: e.event, payload: e.payload })),
  }))).then(() => report('ready'));
</script></body></html>)js";

class DragDropTest : public ShellEngineTest {
 protected:
  void SetUp() override {
    ShellEngineTest::SetUp();
    if (HasFatalFailure()) return;
    file = std::filesystem::path(data_folder) / "dropped file.txt";
    std::ofstream(file) << "dropped";
  }

  // Opens `main` on the listening page, with drops handled or not, and waits for it.
  void open_main(bool drag_drop) {
    ASSERT_NO_FATAL_FAILURE(make_shell(Page{kPage, "text/html; charset=utf-8", {}}));
    context->config.windows.front().drag_drop_enabled = drag_drop;
    auto started = shell->setup();
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_EQ(server.next_report(), "ready");
    GtkWindow* toplevel = shown_toplevel("Ovu PRO");
    ASSERT_NE(toplevel, nullptr);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(toplevel));
    xid = GDK_WINDOW_XID(gdk);
    scale = gdk_window_get_scale_factor(gdk);
  }

  // Runs the drag source to its end while the main loop serves the shell; its exit status.
  int drag(std::string_view mode) {
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    const std::string argv_uri = uri != nullptr ? uri : "";
    g_free(uri);
    const std::string window = std::to_string(xid);
    const std::string mode_text(mode);
    const char* argv[] = {OVU_XDND_DROP,    window.c_str(),    "100",  "80",
                          argv_uri.c_str(), mode_text.c_str(), nullptr};
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error);
    if (process == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return -1;
    }
    bool done = false;
    g_subprocess_wait_async(
        process, nullptr,
        [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
    if (!spin_until([&] { return done; }, 30s)) {
      g_subprocess_force_exit(process);
      spin_until([&] { return done; }, 10s);
    }
    const int status =
        g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
    g_object_unref(process);
    return status;
  }

  std::filesystem::path file;
  unsigned long xid = 0;
  int scale = 1;
};

TEST_F(DragDropTest, ADropFromAnotherProgramReachesThePageWithThePathAndPosition) {
  ASSERT_NO_FATAL_FAILURE(open_main(true));
  ASSERT_EQ(drag("drop"), 0);

  const json enter = next_report_json();
  EXPECT_EQ(enter["event"], "orvek://drag-enter");
  EXPECT_EQ(enter["payload"]["paths"], json::array({file.string()}));
  // The second position message moved the pointer; the page may or may not see that as a move
  // before the drop, depending on when the data arrived, but every report is a drag event.
  json last = next_report_json();
  while (last.value("event", "") == "orvek://drag-over") {
    EXPECT_FALSE(last["payload"].contains("paths"));
    last = next_report_json();
  }
  EXPECT_EQ(last["event"], "orvek://drag-drop") << last.dump();
  EXPECT_EQ(last["payload"]["paths"], json::array({file.string()}));
  // The source's last position, in device pixels: 5 by 5 beyond where it started. GTK hands the
  // drop over in application pixels, so at a scale factor s it may be s - 1 pixels off.
  const json& position = last["payload"]["position"];
  EXPECT_NEAR(position.value("x", -1.0), 105.0, scale - 1) << position;
  EXPECT_NEAR(position.value("y", -1.0), 85.0, scale - 1) << position;

  // The web view did not go to the file.
  auto* webview = backend->windows().front()->webviews().front();
  EXPECT_EQ(webview->url(), server.url("/"));
}

TEST_F(DragDropTest, ADragThatLeavesWithoutADropEndsWithLeave) {
  ASSERT_NO_FATAL_FAILURE(open_main(true));
  ASSERT_EQ(drag("leave"), 0);
  const json enter = next_report_json();
  EXPECT_EQ(enter["event"], "orvek://drag-enter");
  json last = next_report_json();
  while (last.value("event", "") == "orvek://drag-over") last = next_report_json();
  EXPECT_EQ(last, json({{"event", "orvek://drag-leave"}, {"payload", nullptr}}));
}

}  // namespace
}  // namespace ovu::engine_test
