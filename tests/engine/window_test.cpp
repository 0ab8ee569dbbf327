// Windows as the user sees them: the main window's size, place, minimum and colour, its icon,
// and the way a close request is decided.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/config.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "resources/default_icon.hpp"
#include "tests/engine/harness.hpp"

// Xlib defines macros (None, Status, Bool) that clash with C++ names: it comes last.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace ovu::engine_test {
namespace {

// The main window exactly as the application configures it.
WindowSettings main_window_settings(const std::string& url) {
  AppConfig config = build_app_config(url);
  return config.windows.at(0);
}

// A resize that reaches the window manager without passing through GTK's own checks, as when
// the user drags the border.
void resize_from_outside(GtkWindow* window, unsigned width, unsigned height) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  XResizeWindow(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), width, height);
  XFlush(GDK_WINDOW_XDISPLAY(gdk));
}

platform::Image product_icon() {
  const auto icon = resources::default_window_icon();
  return {icon.width, icon.height, platform::Bytes(icon.rgba.begin(), icon.rgba.end())};
}

class WindowTest : public EngineTest {
 protected:
  // Waits until the window manager has framed and placed the window and GTK has taken in the
  // size it got.
  bool wait_until_placed(platform::Window& window, GtkWindow* toplevel) {
    return spin_until([&] {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(toplevel));
      if (gdk == nullptr || !gdk_window_is_viewable(gdk)) return false;
      const auto outer = window.outer_size();
      const auto inner = window.inner_size();
      return outer.height > inner.height &&
             !(window.outer_position() == platform::PhysicalPosition{});
    });
  }

  platform::Monitor primary_monitor() {
    auto monitors = backend->monitors();
    EXPECT_FALSE(monitors.empty());
    return monitors.empty() ? platform::Monitor{} : monitors.front();
  }
};

TEST_F(WindowTest, MainWindowOpensCentredAtItsSizeAndCannotBeMadeSmallerThanItsMinimum) {
  const WindowSettings settings = main_window_settings(server.url("/"));
  std::vector<platform::PhysicalSize> resized;
  platform::WindowEvents events;
  events.resized = [&](platform::PhysicalSize size) { resized.push_back(size); };
  platform::Window* window = open_window(settings, std::move(events));
  ASSERT_NE(window, nullptr);
  GtkWindow* toplevel = toplevel_titled("Ovu PRO");
  ASSERT_NE(toplevel, nullptr);
  ASSERT_TRUE(wait_until_placed(*window, toplevel));

  const auto scale = static_cast<std::uint32_t>(window->scale_factor());
  EXPECT_EQ(window->title(), "Ovu PRO");
  EXPECT_EQ(window->inner_size(), (platform::PhysicalSize{1440 * scale, 900 * scale}));

  // Centred: the middle of the frame, decorations included, is the middle of the work area.
  // The frame's size is known only once the window manager has framed the window, so the
  // window may get there in a second step.
  const auto monitor = primary_monitor();
  const double centre_x = monitor.work_area_position.x + monitor.work_area_size.width / 2.0;
  const double centre_y = monitor.work_area_position.y + monitor.work_area_size.height / 2.0;
  double frame_x = 0;
  double frame_y = 0;
  const bool centred = spin_until(
      [&] {
        const auto position = window->outer_position();
        const auto outer = window->outer_size();
        frame_x = position.x + outer.width / 2.0;
        frame_y = position.y + outer.height / 2.0;
        return std::abs(frame_x - centre_x) <= 1 && std::abs(frame_y - centre_y) <= 1;
      },
      5s);
  EXPECT_TRUE(centred) << "frame centre " << frame_x << "," << frame_y << ", work area centre "
                       << centre_x << "," << centre_y;

  // Both the toolkit's own resize and a request from outside through the window manager (as a
  // user dragging the border) stop at the minimum.
  struct Shrink {
    const char* how;
    void (*request)(GtkWindow*);
  };
  const Shrink shrinks[] = {
      {"toolkit resize", [](GtkWindow* w) { gtk_window_resize(w, 600, 400); }},
      {"window manager request", [](GtkWindow* w) { resize_from_outside(w, 600, 400); }},
  };
  const platform::PhysicalSize minimum{1100 * scale, 720 * scale};
  const platform::PhysicalSize initial{1440 * scale, 900 * scale};
  for (const auto& shrink : shrinks) {
    SCOPED_TRACE(shrink.how);
    resized.clear();
    shrink.request(toplevel);
    EXPECT_TRUE(spin_until([&] { return !(window->inner_size() == initial); }));
    EXPECT_EQ(window->inner_size(), minimum);
    ASSERT_TRUE(spin_until([&] { return !resized.empty() && resized.back() == minimum; }))
        << "no resized event with the new size";
    resize_from_outside(toplevel, 1440 * scale, 900 * scale);
    ASSERT_TRUE(spin_until([&] { return window->inner_size() == initial; }));
  }
}

TEST_F(WindowTest, BackgroundColourFillsTheWindowBeforeThePagePaints) {
  const WindowSettings settings = main_window_settings(server.url("/slow"));
  server.hold("/slow");
  platform::Window* window = open_window(settings);
  ASSERT_NE(window, nullptr);
  platform::WebViewSpec spec;
  spec.url = server.url("/slow");
  spec.background = settings.background_color;
  ASSERT_TRUE(backend->create_webview(*window, std::move(spec)).ok());
  GtkWindow* toplevel = toplevel_titled("Ovu PRO");
  ASSERT_NE(toplevel, nullptr);
  ASSERT_TRUE(wait_until_placed(*window, toplevel));
  ASSERT_TRUE(spin_until([&] { return server.requested("/slow"); }));

  // Two frames painted while the page is still on its way.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(toplevel));
  int painted = 0;
  GdkFrameClock* clock = gdk_window_get_frame_clock(gdk);
  const gulong handler = g_signal_connect(
      clock, "after-paint",
      G_CALLBACK(+[](GdkFrameClock*, gpointer count) { ++*static_cast<int*>(count); }), &painted);
  gtk_widget_queue_draw(GTK_WIDGET(toplevel));
  EXPECT_TRUE(spin_until([&] { return painted >= 2; }));
  g_signal_handler_disconnect(clock, handler);

  const int width = gdk_window_get_width(gdk);
  const int height = gdk_window_get_height(gdk);
  auto pixels = platform::gtk::GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(gdk, 0, 0, width, height));
  ASSERT_NE(pixels.get(), nullptr);
  const auto* data = gdk_pixbuf_read_pixels(pixels.get());
  const int stride = gdk_pixbuf_get_rowstride(pixels.get());
  const int channels = gdk_pixbuf_get_n_channels(pixels.get());
  const int w = gdk_pixbuf_get_width(pixels.get());
  const int h = gdk_pixbuf_get_height(pixels.get());
  for (int fy : {1, 2, 3}) {
    for (int fx : {1, 2, 3}) {
      const int x = w * fx / 4;
      const int y = h * fy / 4;
      const auto* p = data + y * stride + x * channels;
      EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{4, 5, 6}))
          << "pixel " << x << "," << y;
    }
  }
}

TEST_F(WindowTest, WindowsCarryTheProductIconDecodedFromItsArtwork) {
  const platform::Image product = product_icon();
  GError* error = nullptr;
  auto artwork = platform::gtk::GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_file(OVU_ICON_DIR "/16x16.png", &error));
  ASSERT_NE(artwork.get(), nullptr) << (error != nullptr ? error->message : "");
  GdkPixbuf* png = artwork.get();
  ASSERT_EQ(gdk_pixbuf_get_width(png), 16);
  ASSERT_EQ(gdk_pixbuf_get_height(png), 16);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
  platform::Bytes decoded;
  for (int y = 0; y < 16; ++y) {
    const auto* row = gdk_pixbuf_read_pixels(png) + y * gdk_pixbuf_get_rowstride(png);
    decoded.insert(decoded.end(), row, row + 16 * 4);
  }
  ASSERT_EQ(product.width, 16u);
  ASSERT_EQ(product.height, 16u);
  EXPECT_EQ(product.rgba, decoded);

  // What the window manager and task bar read: _NET_WM_ICON, as width, height, then ARGB
  // words. It must hold the 16 by 16 image with the same pixels.
  WindowSettings settings = small_window();
  settings.title = "icon probe";
  EngineTest::icon = product;
  platform::Window* window = open_window(settings);
  ASSERT_NE(window, nullptr);
  GtkWindow* toplevel = shown_toplevel("icon probe");
  ASSERT_NE(toplevel, nullptr);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(toplevel));
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  ASSERT_EQ(
      XGetWindowProperty(display, GDK_WINDOW_XID(gdk), XInternAtom(display, "_NET_WM_ICON", False),
                         0, 1 << 20, False, XA_CARDINAL, &type, &format, &count, &after, &raw),
      Success);
  ASSERT_NE(raw, nullptr);
  // Format 32 properties come back as longs.
  const auto* words = reinterpret_cast<const unsigned long*>(raw);
  bool found = false;
  for (unsigned long at = 0; at + 2 <= count && !found;) {
    const unsigned long w = words[at];
    const unsigned long h = words[at + 1];
    if (w == 16 && h == 16 && at + 2 + 256 <= count) {
      platform::Bytes rgba;
      for (unsigned long i = 0; i < 256; ++i) {
        const unsigned long argb = words[at + 2 + i];
        rgba.insert(rgba.end(),
                    {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                     static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 24)});
      }
      EXPECT_EQ(rgba, product.rgba);
      found = true;
    }
    at += 2 + w * h;
  }
  XFree(raw);
  EXPECT_TRUE(found) << "no 16x16 image in _NET_WM_ICON";
}

TEST_F(WindowTest, CloseRequestsAskFirstAndOnlyAnUnrefusedOneDestroysTheWindow) {
  for (bool keep_open : {true, false}) {
    SCOPED_TRACE(keep_open ? "refused" : "granted");
    int asked = 0;
    bool destroyed = false;
    platform::WindowEvents events;
    events.close_requested = [&] {
      ++asked;
      return keep_open;
    };
    events.destroyed = [&] {
      destroyed = true;
      // The window is already off the list when the core hears about it, so the core can
      // tell that the last window has gone.
      EXPECT_TRUE(backend->windows().empty());
    };
    platform::Window* window = open_window(small_window(), std::move(events));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(spin_until([&] { return window->is_visible(); }));
    window->close();
    ASSERT_TRUE(spin_until([&] { return asked == 1; }));
    bool flushed = false;
    backend->post([&] { flushed = true; });
    ASSERT_TRUE(spin_until([&] { return flushed; }));
    EXPECT_EQ(destroyed, !keep_open);
    EXPECT_EQ(backend->windows().size(), keep_open ? 1u : 0u);
    if (keep_open) window->destroy();
    EXPECT_TRUE(backend->windows().empty());
  }
}

}  // namespace
}  // namespace ovu::engine_test
