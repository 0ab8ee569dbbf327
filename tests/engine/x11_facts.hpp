#pragma once

// What the X server and the window manager say about a window, read as another client would:
// properties, geometry and the frame the window manager put around it. Include it last: Xlib
// defines macros (None, Status, Bool) that clash with C++ names.

#include <gdk/gdkx.h>

// After Xlib, which they need.
#include <X11/Xatom.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ovu::engine_test::x11 {

inline Display* display_of(GdkWindow* window) {
  return GDK_WINDOW_XDISPLAY(window);
}

inline Atom atom(Display* display, const char* name) {
  return XInternAtom(display, name, False);
}

// A property of 32-bit items (atoms, cardinals), empty when absent.
inline std::vector<unsigned long> longs(Display* display, ::Window window, const char* name,
                                        Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(display, window, atom(display, name), 0, 1024, False, type, &actual,
                         &format, &count, &after, &raw) == Success &&
      raw != nullptr) {
    if (format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(raw);
      out.assign(items, items + count);
    }
    XFree(raw);
  }
  return out;
}

inline std::string utf8_property(Display* display, ::Window window, const char* name) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  std::string out;
  if (XGetWindowProperty(display, window, atom(display, name), 0, 1024, False,
                         atom(display, "UTF8_STRING"), &actual, &format, &count, &after,
                         &raw) == Success &&
      raw != nullptr) {
    out.assign(reinterpret_cast<const char*>(raw), count);
    XFree(raw);
  }
  return out;
}

// Whether _NET_WM_STATE holds the state `name` (such as "_NET_WM_STATE_ABOVE").
inline bool has_state(GdkWindow* window, const char* name) {
  Display* display = display_of(window);
  const auto states = longs(display, GDK_WINDOW_XID(window), "_NET_WM_STATE", XA_ATOM);
  return std::find(states.begin(), states.end(), atom(display, name)) != states.end();
}

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The screen `window` is on, in device pixels.
inline Rect screen_rect(GdkWindow* window) {
  Display* display = display_of(window);
  return {0, 0, DisplayWidth(display, DefaultScreen(display)),
          DisplayHeight(display, DefaultScreen(display))};
}

// The client window on the root window.
inline Rect client_rect(GdkWindow* window) {
  Display* display = display_of(window);
  ::Window root = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  XGetGeometry(display, GDK_WINDOW_XID(window), &root, &x, &y, &width, &height, &border, &depth);
  ::Window child = 0;
  XTranslateCoordinates(display, GDK_WINDOW_XID(window), root, 0, 0, &x, &y, &child);
  return {x, y, static_cast<int>(width), static_cast<int>(height)};
}

// The client with the frame the window manager declares in _NET_FRAME_EXTENTS (left, right,
// top, bottom).
inline Rect frame_rect(GdkWindow* window) {
  Rect r = client_rect(window);
  auto extents =
      longs(display_of(window), GDK_WINDOW_XID(window), "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (extents.size() != 4) return r;
  const int left = static_cast<int>(extents[0]);
  const int right = static_cast<int>(extents[1]);
  const int top = static_cast<int>(extents[2]);
  const int bottom = static_cast<int>(extents[3]);
  return {r.x - left, r.y - top, r.width + left + right, r.height + top + bottom};
}

}  // namespace ovu::engine_test::x11
