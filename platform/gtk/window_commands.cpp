// What pages read and change of a window through the window commands, on GTK 3 and X11.
// State is read back from the window system where X11 keeps it (_NET_WM_STATE through GDK's
// window state, frame extents, work areas); the rest is remembered here and applied again when
// the native window is (re)created.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "platform/gtk/monitors.hpp"
#include "platform/gtk/native_window.hpp"

// Xlib defines macros (None, Status, Bool) that clash with C++ names: it comes last, and the
// one this file's own signatures use is taken back.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#undef Status

namespace ovu::platform::gtk {

namespace {

// Whether the window manager lists `name` in the window's _NET_WM_STATE. Read from the property
// itself: GDK's own window state was seen to miss the "above" flag that openbox had set.
bool net_wm_state_has(GdkWindow* window, const char* name) {
  // Other GDK backends, such as Wayland, have no such property, so the answer there is false.
  if (!GDK_IS_X11_WINDOW(window)) return false;
  GdkDisplay* gdk_display = gdk_window_get_display(window);
  Display* display = GDK_WINDOW_XDISPLAY(window);
  const Atom wanted = gdk_x11_get_xatom_by_name_for_display(gdk_display, name);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // The window may already be gone on the server. Untrapped, the X error from the read would end
  // the program through GDK's error handler; trapped, the read just fails and the answer is false.
  gdk_x11_display_error_trap_push(gdk_display);
  const int read =
      XGetWindowProperty(display, GDK_WINDOW_XID(window),
                         gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_WM_STATE"), 0,
                         1024, False, XA_ATOM, &type, &format, &count, &remaining, &data);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  bool found = false;
  // Xlib reports Success for a missing property too, with format 0 and no data, so all three are
  // checked. Items of format 32 arrive as an array of longs, the size of Atom, which is why the
  // cast also holds on 64-bit systems.
  if (read == Success && data != nullptr && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    found = std::find(atoms, atoms + count, wanted) != atoms + count;
  }
  // Xlib allocated the buffer, so it is released with XFree, whether or not its format was the
  // expected one.
  if (data != nullptr) XFree(data);
  return found;
}

// The cursor names GDK knows (the CSS names), in the order of CursorIcon.
constexpr std::array<const char*, 35> kCursorNames = {
    "default",       "crosshair",   "pointer",     "default",     "move",         "text",
    "wait",          "help",        "progress",    "not-allowed", "context-menu", "cell",
    "vertical-text", "alias",       "copy",        "no-drop",     "grab",         "grabbing",
    "all-scroll",    "zoom-in",     "zoom-out",    "e-resize",    "n-resize",     "ne-resize",
    "nw-resize",     "s-resize",    "se-resize",   "sw-resize",   "w-resize",     "ew-resize",
    "ns-resize",     "nesw-resize", "nwse-resize", "col-resize",  "row-resize",
};

// West leaves the switch for the shared return at the end, so a value outside the enumeration also
// gives a valid edge.
GdkWindowEdge edge_of(ResizeDirection direction) {
  switch (direction) {
    case ResizeDirection::east:
      return GDK_WINDOW_EDGE_EAST;
    case ResizeDirection::north:
      return GDK_WINDOW_EDGE_NORTH;
    case ResizeDirection::north_east:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeDirection::north_west:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeDirection::south:
      return GDK_WINDOW_EDGE_SOUTH;
    case ResizeDirection::south_east:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeDirection::south_west:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeDirection::west:
      break;
  }
  return GDK_WINDOW_EDGE_WEST;
}

// The cursor over every GDK window of the toplevel: the web view draws in child windows of its
// own, which do not inherit the toplevel's cursor.
void set_cursor_tree(GdkWindow* window, GdkCursor* cursor) {
  // Parent first, then each child in turn. Only windows that exist now are reached: a child
  // created later keeps its own cursor until apply_cursor() runs again.
  gdk_window_set_cursor(window, cursor);
  GList* children = gdk_window_get_children(window);
  for (GList* l = children; l != nullptr; l = l->next) {
    set_cursor_tree(static_cast<GdkWindow*>(l->data), cursor);
  }
  // Frees only the list; the windows in it belong to GDK.
  g_list_free(children);
}

}  // namespace

// Turns device pixels into whole application pixels, with halves rounded away from zero: 301 at
// scale 2 is 150.5 and gives 151, and -301 gives -151. The result stays within plus or minus
// kMaxDevicePixels / scale, so multiplying it by the scale again stays within kMaxDevicePixels. A
// scale below 1 counts as 1, which also avoids a division by zero.
int application_pixels(double device, int scale) {
  const int limit = kMaxDevicePixels / std::max(scale, 1);
  const double value = device / std::max(scale, 1);
  // Written as a negation because every comparison with NaN is false: `value <= -limit` would let
  // NaN through to lround, whose result is then unspecified.
  if (!(value > -limit)) return -limit;  // NaN too
  if (value > limit) return limit;
  return static_cast<int>(std::lround(value));
}

// Adds two lengths already in application pixels and keeps the sum in the range
// application_pixels() uses. The addition is done in int before the clamp, so both terms must be
// small enough not to overflow it.
int application_sum(int a, int b, int scale) {
  const int limit = kMaxDevicePixels / std::max(scale, 1);
  return std::clamp(a + b, -limit, limit);
}

// Null when the display has no seat or the seat has no pointer, so callers check the result. The
// device belongs to GDK and is not released here.
GdkDevice* pointer_of(GtkWidget* widget) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

// Needs widget_ to exist, since it connects to its signals. It only records the options: the theme
// takes effect when the window is realized, and the limits when apply_size_constraints() runs.
void NativeWindow::init_command_state(const WindowOptions& s) {
  auto limit = [](const std::optional<double>& v) -> std::optional<std::uint32_t> {
    if (!v) return std::nullopt;
    // The scale is 1 because the values are logical already. A limit is at least 1: 0.3 rounds to
    // 0 and becomes 1, as does a negative value.
    return static_cast<std::uint32_t>(std::max(application_pixels(*v, 1), 1));
  };
  // Settings are in logical pixels, which is what GTK's application pixels are.
  limits_ = {limit(s.min_width), limit(s.min_height), limit(s.max_width), limit(s.max_height)};
  always_on_top_ = s.always_on_top;
  forced_theme_ = s.theme;
  // The handler needs the native window that realizing creates; without one, the apply functions
  // return having done nothing.
  g_signal_connect_after(widget_.get(), "realize", G_CALLBACK(&NativeWindow::on_realize_commands),
                         this);
  g_signal_connect(widget_.get(), "window-state-event", G_CALLBACK(&NativeWindow::on_window_state),
                   this);
}

gboolean NativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  // The mask tells that the fullscreen bit changed, in either direction. From then on the window
  // system's state answers, and the value set_fullscreen() remembered is dropped. Returning FALSE
  // lets the other handlers see the event.
  if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) != 0) window->fullscreen_asked_.reset();
  return FALSE;
}

// Each realization makes a new GdkWindow that knows nothing of the earlier one's settings, so all
// that lives on the GdkWindow is set again from the members. This is also how changes made before
// the first realization take effect.
void NativeWindow::on_realize_commands(GtkWidget*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  window->apply_functions();
  window->apply_cursor();
  window->apply_input_shape();
  window->apply_theme_variant();
}

// The frame's buttons: X11 carries them as the Motif functions the window manager offers.
void NativeWindow::apply_functions() {
  GdkWindow* gw = gdk_window();
  if (gw == nullptr) return;
  // The mask replaces the whole set, so it is built afresh from the current state each time, and
  // moving is always allowed. A window that can be minimized and closed but neither resized nor
  // maximized gets MOVE, MINIMIZE and CLOSE.
  int functions = GDK_FUNC_MOVE;
  if (gtk_window_get_resizable(gtk_window())) functions |= GDK_FUNC_RESIZE;
  if (minimizable_) functions |= GDK_FUNC_MINIMIZE;
  if (maximizable_) functions |= GDK_FUNC_MAXIMIZE;
  if (gtk_window_get_deletable(gtk_window())) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gw, static_cast<GdkWMFunction>(functions));
}

void NativeWindow::apply_cursor() {
  GdkWindow* gw = gdk_window();
  if (gw == nullptr) return;
  GdkDisplay* display = gdk_window_get_display(gw);
  // The icon's numeric value is the index into kCursorNames, so the table and the enumeration must
  // change together. Hiding leaves cursor_icon_ alone, so showing the cursor again brings back the
  // last icon.
  const char* name =
      cursor_visible_ ? kCursorNames[static_cast<std::size_t>(cursor_icon_)] : "none";
  // GDK may return null when the cursor theme lacks the name; a null cursor makes a window use its
  // parent's. The windows hold their own references, so this one can end with the function.
  auto cursor = GObjectPtr<GdkCursor>::adopt(gdk_cursor_new_from_name(display, name));
  set_cursor_tree(gw, cursor.get());
}

void NativeWindow::apply_input_shape() {
  GdkWindow* gw = gdk_window();
  if (gw == nullptr) return;
  if (!ignore_cursor_events_) {
    // A null region removes the shape, and the whole window takes input again. That is the
    // opposite of the empty region below, which takes none.
    gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
    return;
  }
  // An empty input shape: the pointer falls through to the windows beneath.
  cairo_region_t* empty = cairo_region_create();
  gdk_window_input_shape_combine_region(gw, empty, 0, 0);
  // GDK does not take over the region, so it is freed here.
  cairo_region_destroy(empty);
}

void NativeWindow::apply_theme_variant() {
  GdkWindow* gw = gdk_window();
  if (gw == nullptr || !GDK_IS_X11_WINDOW(gw)) return;
  // _GTK_THEME_VARIANT: the window manager draws the frame in the dark or light variant.
  const char* variant = !forced_theme_ ? nullptr : *forced_theme_ == Theme::dark ? "dark" : "light";
  // Null removes the property and leaves the choice to the window manager. The cast only fits
  // GDK's signature; the string is not written to.
  gdk_x11_window_set_theme_variant(gw, const_cast<char*>(variant));
}

// Must run again whenever limits_ or the menu bar changes, because the bar's height is part of the
// hints; set_size_constraints() and set_menu() both do so.
void NativeWindow::apply_size_constraints() {
  if (!widget_) return;
  GdkGeometry geometry{};
  int hints = 0;
  // The limits are the page area's: the window is taller by the menu bar.
  const int bar = menu_bar_height();
  auto side = [](const std::optional<std::uint32_t>& v, int absent) {
    return v ? static_cast<int>(*v) : absent;
  };
  // GTK takes width and height as a pair, so a side without a limit gets a neutral value. With a
  // minimum width of 400, no minimum height and a bar of 30, the hint is 400 by 31.
  if (limits_.min_width || limits_.min_height) {
    geometry.min_width = side(limits_.min_width, 1);
    geometry.min_height = side(limits_.min_height, 1) + bar;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (limits_.max_width || limits_.max_height) {
    geometry.max_width = side(limits_.max_width, G_MAXINT);
    // The bar is added only to a real limit: G_MAXINT plus the bar would overflow.
    geometry.max_height = limits_.max_height ? side(limits_.max_height, 0) + bar : G_MAXINT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  // A mask of 0 is passed on as well, which lifts limits set by an earlier call.
  gtk_window_set_geometry_hints(gtk_window(), nullptr, &geometry,
                                static_cast<GdkWindowHints>(hints));
}

// ---- queries

bool NativeWindow::is_decorated() const {
  // Like the queries below, answers false once the widget is gone.
  return widget_ && gtk_window_get_decorated(gtk_window());
}

bool NativeWindow::is_maximizable() const {
  return widget_ && maximizable_;
}

bool NativeWindow::is_minimizable() const {
  return widget_ && minimizable_;
}

bool NativeWindow::is_closable() const {
  // GTK itself keeps this flag, while the maximizable and minimizable flags are members, since GTK
  // has no such setting to read back.
  return widget_ && gtk_window_get_deletable(gtk_window());
}

bool NativeWindow::is_enabled() const {
  return widget_ && gtk_widget_get_sensitive(widget_.get());
}

bool NativeWindow::is_always_on_top() const {
  GdkWindow* gw = gdk_window();
  // Once the window is mapped the window manager's _NET_WM_STATE says; before, what was asked.
  if (gw != nullptr && gdk_window_is_visible(gw)) {
    return net_wm_state_has(gw, "_NET_WM_STATE_ABOVE");
  }
  return widget_ && always_on_top_;
}

std::optional<Monitor> NativeWindow::current_monitor() const {
  GdkWindow* gw = gdk_window();
  // Before it is realized the window is on no monitor yet.
  if (gw == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
  if (monitor == nullptr) return std::nullopt;
  return monitor_record(monitor);
}

// ---- changes

void NativeWindow::set_resizable(bool resizable) {
  if (!widget_) return;
  if (!resizable) {
    // A window that cannot be resized takes its size from its request: keep the current one.
    int w = 0;
    int h = 0;
    gtk_window_get_size(gtk_window(), &w, &h);
    gtk_widget_set_size_request(widget_.get(), w, h);
  } else {
    // Removes the fixed request; otherwise the size kept above would stay as the smallest the user
    // could shrink the window to.
    gtk_widget_set_size_request(widget_.get(), -1, -1);
  }
  gtk_window_set_resizable(gtk_window(), resizable);
  // Must follow gtk_window_set_resizable(), because the functions are computed from the value GTK
  // holds.
  apply_functions();
}

void NativeWindow::set_maximizable(bool maximizable) {
  // Stored even when there is no native window yet; on_realize_commands() applies it then.
  maximizable_ = maximizable;
  apply_functions();
}

void NativeWindow::set_minimizable(bool minimizable) {
  minimizable_ = minimizable;
  apply_functions();
}

void NativeWindow::set_closable(bool closable) {
  if (!widget_) return;
  gtk_window_set_deletable(gtk_window(), closable);
  apply_functions();
}

void NativeWindow::set_decorations(bool decorated) {
  if (widget_) gtk_window_set_decorated(gtk_window(), decorated);
}

void NativeWindow::set_always_on_top(bool on_top) {
  if (!widget_) return;
  always_on_top_ = on_top;
  // Above and below exclude each other, so the opposite state is cleared before the new one is
  // asked for. Turning "on top" off leaves "below" as it was.
  if (on_top) gtk_window_set_keep_below(gtk_window(), FALSE);
  gtk_window_set_keep_above(gtk_window(), on_top);
}

void NativeWindow::set_always_on_bottom(bool on_bottom) {
  if (!widget_) return;
  if (on_bottom) {
    // Cleared along with GTK's flag, so that is_always_on_top() does not answer true before the
    // window is mapped.
    always_on_top_ = false;
    gtk_window_set_keep_above(gtk_window(), FALSE);
  }
  gtk_window_set_keep_below(gtk_window(), on_bottom);
}

void NativeWindow::set_fullscreen(bool fullscreen) {
  if (!widget_) return;
  // The window manager changes the state later, or not at all. The request is remembered until
  // on_window_state() sees the fullscreen bit change.
  fullscreen_asked_ = fullscreen;
  if (fullscreen) {
    gtk_window_fullscreen(gtk_window());
  } else {
    gtk_window_unfullscreen(gtk_window());
  }
}

void NativeWindow::set_focusable(bool focusable) {
  if (widget_) gtk_window_set_accept_focus(gtk_window(), focusable);
}

void NativeWindow::set_skip_taskbar(bool skip) {
  if (widget_) gtk_window_set_skip_taskbar_hint(gtk_window(), skip);
}

void NativeWindow::set_visible_on_all_workspaces(bool all) {
  if (!widget_) return;
  if (all) {
    gtk_window_stick(gtk_window());
  } else {
    gtk_window_unstick(gtk_window());
  }
}

void NativeWindow::set_enabled(bool enabled) {
  // An insensitive toplevel passes no input to the web view or any other child.
  if (widget_) gtk_widget_set_sensitive(widget_.get(), enabled);
}

// Grabs or releases the pointer through Xlib directly, so it works on X11 only. cursor_grabbed_
// changes only when a grab succeeds or is given up; releasing without holding one is no error.
Status NativeWindow::set_cursor_grab(bool grab) {
  GdkWindow* gw = gdk_window();
  if (gw == nullptr || !GDK_IS_X11_WINDOW(gw)) {
    return error("runtime error: the window is not on an X11 display");
  }
  Display* display = GDK_WINDOW_XDISPLAY(gw);
  if (!grab) {
    if (cursor_grabbed_) XUngrabPointer(display, CurrentTime);
    cursor_grabbed_ = false;
    return ok_status();
  }
  // X refuses to grab for a window that is not viewable; checking first gives the caller a clearer
  // message than a status number.
  if (!gdk_window_is_viewable(gw)) return error("runtime error: the window is not shown");
  // Owner events keep the pointer's events going to the window's own clients; confine_to keeps
  // the pointer inside the client area.
  const unsigned mask =
      ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask;
  // The same window is passed twice below, as the one that grabs and as the one that confines. The
  // 0 after it is the cursor argument and means no special one, so the window's own cursor stays.
  const ::Window xid = GDK_WINDOW_XID(gw);
  const int grabbed =
      XGrabPointer(display, xid, True, mask, GrabModeAsync, GrabModeAsync, xid, 0L, CurrentTime);
  // The message carries X's status, for example 1 (AlreadyGrabbed) when another client holds the
  // pointer.
  if (grabbed != GrabSuccess) {
    return error("runtime error: the pointer could not be grabbed (" + std::to_string(grabbed) +
                 ")");
  }
  cursor_grabbed_ = true;
  return ok_status();
}

void NativeWindow::set_cursor_visible(bool visible) {
  cursor_visible_ = visible;
  apply_cursor();
}

void NativeWindow::set_cursor_icon(CursorIcon icon) {
  cursor_icon_ = icon;
  apply_cursor();
}

void NativeWindow::set_ignore_cursor_events(bool ignore) {
  ignore_cursor_events_ = ignore;
  apply_input_shape();
}

void NativeWindow::set_cursor_position(PhysicalPosition position) {
  GdkWindow* gw = gdk_window();
  GdkDevice* pointer = widget_ ? pointer_of(widget_.get()) : nullptr;
  if (gw == nullptr || pointer == nullptr) return;
  int x = 0;
  int y = 0;
  // The position counts from the page area's corner, while GDK warps in root coordinates, so the
  // window's origin and the bar are added. At scale 2 with the origin at (100, 50) and a bar of
  // 30, position (40, 20) warps to (120, 90).
  gdk_window_get_origin(gw, &x, &y);
  const int s = scale();
  gdk_device_warp(pointer, gdk_window_get_screen(gw),
                  application_sum(x, application_pixels(position.x, s), s),
                  application_sum(y + menu_bar_height(), application_pixels(position.y, s), s));
}

void NativeWindow::set_size(PhysicalSize inner) {
  if (!widget_) return;
  const int s = scale();
  // The size asked for is the page area's, in device pixels; the window gets the bar on top. At
  // scale 2 with a bar of 30, 800 by 600 becomes 400 by 330. Each side is at least 1 before the
  // bar is added.
  const int w = std::max(application_pixels(inner.width, s), 1);
  const int h =
      application_sum(std::max(application_pixels(inner.height, s), 1), menu_bar_height(), s);
  // A fixed window follows its size request, not gtk_window_resize(), so the request that
  // set_resizable() made has to move along.
  if (!gtk_window_get_resizable(gtk_window())) gtk_widget_set_size_request(widget_.get(), w, h);
  gtk_window_resize(gtk_window(), w, h);
}

// Gives the limits back in device pixels. They are stored as whole application pixels, so a value
// may come back rounded: 801 set at scale 2 is kept as 401 and read as 802.
SizeConstraints NativeWindow::size_constraints() const {
  const auto s = static_cast<std::uint32_t>(scale());
  auto device = [s](const std::optional<std::uint32_t>& v) -> std::optional<std::uint32_t> {
    if (!v) return std::nullopt;
    return *v * s;
  };
  return {device(limits_.min_width), device(limits_.min_height), device(limits_.max_width),
          device(limits_.max_height)};
}

void NativeWindow::set_size_constraints(const SizeConstraints& constraints) {
  const int s = scale();
  auto application = [s](const std::optional<std::uint32_t>& v) -> std::optional<std::uint32_t> {
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(std::max(application_pixels(*v, s), 1));
  };
  // Replaces all four limits: one that is absent here is lifted, not kept.
  limits_ = {application(constraints.min_width), application(constraints.min_height),
             application(constraints.max_width), application(constraints.max_height)};
  apply_size_constraints();
}

void NativeWindow::set_position(PhysicalPosition outer) {
  if (!widget_) return;
  const int s = scale();
  // With the default north-west gravity the frame's corner goes there.
  gtk_window_move(gtk_window(), application_pixels(outer.x, s), application_pixels(outer.y, s));
}

void NativeWindow::center() {
  GdkWindow* gw = gdk_window();
  // The frame's size is not known until the window is mapped, so until then the window's own size
  // is used for centring.
  if (gw == nullptr || !gdk_window_is_visible(gw)) {
    int w = 0;
    int h = 0;
    if (widget_) gtk_window_get_size(gtk_window(), &w, &h);
    centre_on_monitor(w, h);
    return;
  }
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
  if (monitor == nullptr) return;
  GdkRectangle area;
  GdkRectangle frame;
  gdk_monitor_get_workarea(monitor, &area);
  gdk_window_get_frame_extents(gw, &frame);
  // The frame extents include the decorations, and the move places the frame's corner, so no
  // correction is needed. A frame 820 wide in a work area 1920 wide starts 550 from its left edge;
  // one wider than the area starts left of it by half the excess.
  gtk_window_move(gtk_window(), area.x + (area.width - frame.width) / 2,
                  area.y + (area.height - frame.height) / 2);
}

void NativeWindow::maximize() {
  if (widget_) gtk_window_maximize(gtk_window());
}

void NativeWindow::unmaximize() {
  if (widget_) gtk_window_unmaximize(gtk_window());
}

void NativeWindow::minimize() {
  if (widget_) gtk_window_iconify(gtk_window());
}

void NativeWindow::unminimize() {
  if (widget_) gtk_window_deiconify(gtk_window());
}

void NativeWindow::show() {
  // Recorded even without a widget, so the wish outlives the native window.
  want_visible_ = true;
  if (widget_) gtk_widget_show(widget_.get());
}

void NativeWindow::hide() {
  want_visible_ = false;
  if (widget_) gtk_widget_hide(widget_.get());
}

void NativeWindow::focus() {
  if (widget_) gtk_window_present(gtk_window());
}

void NativeWindow::set_background_color(std::optional<Color> color) {
  if (!widget_) return;
  GtkStyleContext* style = gtk_widget_get_style_context(widget_.get());
  if (background_provider_) {
    // The old provider goes first; otherwise each call would add one more to the style context.
    gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(background_provider_.get()));
    background_provider_ = {};
  }
  // Without a colour the theme's own background shows again.
  if (!color) return;
  char css[96];
  g_snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.4f); }",
             unsigned{color->red}, unsigned{color->green}, unsigned{color->blue},
             color->alpha / 255.0);
  background_provider_ = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(background_provider_.get(), css, -1, nullptr);
  // Added to this widget's context only, so the rule does not reach other windows. The member
  // keeps the provider so that the next call can remove it.
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(background_provider_.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void NativeWindow::set_theme(std::optional<Theme> theme) {
  forced_theme_ = theme;
  apply_theme_variant();
  // Compares the theme now in effect, not the one asked for: forcing dark on a window that is
  // already dark reports nothing.
  const Theme now = this->theme();
  if (now == last_theme_) return;
  // Stored before the callback, so a handler that calls set_theme() again compares with the new
  // value.
  last_theme_ = now;
  if (events_.theme_changed) events_.theme_changed(now);
}

void NativeWindow::request_user_attention(std::optional<UserAttention> kind) {
  // The urgency hint: the window manager and task bar draw attention until it is cleared.
  if (widget_) gtk_window_set_urgency_hint(gtk_window(), kind.has_value());
}

Status NativeWindow::start_dragging() {
  GdkDevice* pointer = widget_ ? pointer_of(widget_.get()) : nullptr;
  if (gdk_window() == nullptr || pointer == nullptr) {
    return error("runtime error: the window is not shown");
  }
  int x = 0;
  int y = 0;
  // The position is in root coordinates, as the drag call expects. The drag is for the primary
  // button, and the function returns once it has been started, not when it ends.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(gtk_window(), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  return ok_status();
}

Status NativeWindow::start_resize_dragging(ResizeDirection direction) {
  GdkDevice* pointer = widget_ ? pointer_of(widget_.get()) : nullptr;
  if (gdk_window() == nullptr || pointer == nullptr) {
    return error("runtime error: the window is not shown");
  }
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Differs from start_dragging() only in the edge or corner that follows the pointer; the
  // opposite side stays in place.
  gtk_window_begin_resize_drag(gtk_window(), edge_of(direction), GDK_BUTTON_PRIMARY, x, y,
                               GDK_CURRENT_TIME);
  return ok_status();
}

}  // namespace ovu::platform::gtk
