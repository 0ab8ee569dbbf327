/*
 * Wraps one GTK toplevel and turns its signals into the callbacks held in events_. The constructor
 * builds the widget tree, applies the settings and then connects the signals; web views are
 * adopted afterwards, and show_if_wanted makes the result visible. widget_ doubles as the life
 * marker: on_destroy moves it away, and from then on queries answer with defaults and setters do
 * nothing. Sizes and positions are kept by GTK in logical pixels and multiplied by scale() on the
 * way out. File drags form a small state machine shared by the on_drag_* handlers, in which an
 * idle callback decides whether a leave was real.
 */
#include "platform/gtk/native_window.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/gtk/native_webview.hpp"

namespace ovu::platform::gtk {

namespace {

// The scale of 1 means settings are taken as logical pixels and are clamped, not divided. The
// lower bound keeps a size of 0 or less from reaching GTK, which wants at least 1.
int logical(double value) {
  return std::max(application_pixels(value, 1), 1);
}

// The negative case is cut off before the cast, where it would wrap to a huge unsigned number. 300
// at scale 2 gives 600; a height of 20 less a 30 pixel menu bar is -10 and gives 0.
std::uint32_t to_physical(int logical_value, int scale) {
  return static_cast<std::uint32_t>(std::max(logical_value, 0) * scale);
}

// GDK keeps the pointer instead of copying the text, so the argument has to be a literal or other
// static storage. Equal names give equal atoms, which lets carries_uri_list compare with ==.
GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

bool carries_uri_list(GdkDragContext* context) {
  // The list belongs to the drag context and must not be freed here. A context without targets
  // gives a null list and so false.
  for (GList* l = gdk_drag_context_list_targets(context); l != nullptr; l = l->next) {
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list_atom()) return true;
  }
  return false;
}

// Local file paths of a uri list; other addresses are no files the page could be told about.
std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    // Gives null for anything that is not a local file URI, and that entry is skipped while the
    // rest keep their order. Escapes are decoded: a name written a%20b comes out as "a b".
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path == nullptr) continue;
    paths.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  return paths;
}

// The dark preference wins over the theme's name. Without it the name decides, whatever its case:
// "Adwaita-dark" gives dark, "Adwaita" or no name gives light.
Theme theme_of(GtkSettings* settings) {
  gboolean prefer_dark = FALSE;
  char* name = nullptr;
  // g_object_get hands back a newly allocated copy of the string, which is why it is put under an
  // owner right after.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  GCharPtr owned(name);
  if (prefer_dark) return Theme::dark;
  std::string lowered = name != nullptr ? name : "";
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered.find("dark") != std::string::npos ? Theme::dark : Theme::light;
}

}  // namespace

NativeWindow::NativeWindow(WindowOwner& owner, const WindowOptions& settings,
                           const Image& default_icon, WindowEvents events)
    : owner_(owner),
      label_(settings.label),
      events_(std::move(events)),
      drag_drop_(settings.drag_drop) {
  // GTK owns toplevels; the extra reference keeps the object valid until this wrapper goes,
  // even after the toolkit has destroyed the window.
  widget_ = GObjectPtr<GtkWidget>::ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  toolkit_settings_ = GObjectPtr<GtkSettings>::ref(gtk_widget_get_settings(widget_.get()));
  layout_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  content_ = gtk_overlay_new();
  // Packed from the end with expand and fill, so the page area takes all the height that a menu
  // bar above it leaves.
  gtk_box_pack_end(GTK_BOX(layout_), content_, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(widget_.get()), layout_);
  // Shown now, so a window created hidden and shown later shows its page too (show() shows
  // only the toplevel).
  gtk_widget_show(content_);
  gtk_widget_show(layout_);
  init_command_state(settings);
  apply_settings(settings, default_icon);

  GtkWidget* w = widget_.get();
  // Connected after the settings are applied, when the members the handlers read are in place.
  // Each passes `this` as data, which is what the disconnect calls in on_destroy and the
  // destructor match on.
  g_signal_connect(w, "delete-event", G_CALLBACK(&NativeWindow::on_delete), this);
  g_signal_connect(w, "configure-event", G_CALLBACK(&NativeWindow::on_configure), this);
  g_signal_connect_after(w, "size-allocate", G_CALLBACK(&NativeWindow::on_allocate), this);
  g_signal_connect(w, "map-event", G_CALLBACK(&NativeWindow::on_map), this);
  g_signal_connect(w, "destroy", G_CALLBACK(&NativeWindow::on_destroy), this);
  g_signal_connect(w, "notify::is-active", G_CALLBACK(&NativeWindow::on_active), this);
  g_signal_connect(w, "notify::scale-factor", G_CALLBACK(&NativeWindow::on_scale), this);
  // Set before the two theme signals are connected, so on_theme has a value to compare its first
  // notification with.
  last_theme_ = theme_of(toolkit_settings_.get());
  // The settings object is shared and outlives this window, so destroying the widget does not end
  // these connections. They have to be cut by hand, or a later theme change would call into a
  // freed wrapper.
  g_signal_connect(toolkit_settings_.get(), "notify::gtk-theme-name",
                   G_CALLBACK(&NativeWindow::on_theme), this);
  g_signal_connect(toolkit_settings_.get(), "notify::gtk-application-prefer-dark-theme",
                   G_CALLBACK(&NativeWindow::on_theme), this);
}

NativeWindow::~NativeWindow() {
  // A pending idle callback holds a raw pointer to this object and would run after it is gone.
  if (drag_leave_source_ != 0) g_source_remove(drag_leave_source_);
  for (auto& webview : webviews_) g_signal_handlers_disconnect_by_data(webview->widget(), this);
  if (toolkit_settings_) g_signal_handlers_disconnect_by_data(toolkit_settings_.get(), this);
  if (widget_) {
    // Torn down with the backend: the core is going too, so nobody hears about it.
    g_signal_handlers_disconnect_by_data(widget_.get(), this);
    // With the handlers cut, on_destroy will not run for the destroy call below, so its cleanup is
    // done here. The web views go first, while their toplevel still exists.
    drop_menus();
    webviews_.clear();
    gtk_widget_destroy(widget_.get());
  }
}

void NativeWindow::apply_settings(const WindowOptions& s, const Image& default_icon) {
  GtkWindow* window = gtk_window();
  gtk_window_set_title(window, s.title.c_str());
  const int width = logical(s.width);
  const int height = logical(s.height);
  gtk_window_set_default_size(window, width, height);
  // A window that cannot be resized takes its size from its request, not its default size.
  if (!s.resizable) gtk_widget_set_size_request(widget_.get(), width, height);
  gtk_window_set_resizable(window, s.resizable);

  GdkGeometry geometry{};
  int hints = 0;
  // GTK takes each limit as a pair, so an axis without a setting needs a value that does not
  // restrict it: 1 for the minimum, G_MAXINT for the maximum. A minimum width of 400 alone becomes
  // 400 by 1; a maximum height of 600 alone becomes G_MAXINT by 600.
  if (s.min_width || s.min_height) {
    geometry.min_width = logical(s.min_width.value_or(1));
    geometry.min_height = logical(s.min_height.value_or(1));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (s.max_width || s.max_height) {
    geometry.max_width = s.max_width ? logical(*s.max_width) : G_MAXINT;
    geometry.max_height = s.max_height ? logical(*s.max_height) : G_MAXINT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) {
    gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }

  gtk_window_set_decorated(window, s.decorations);
  gtk_window_set_deletable(window, s.closable);
  gtk_window_set_accept_focus(window, s.focusable);
  gtk_window_set_focus_on_map(window, s.focus);
  gtk_window_set_keep_above(window, s.always_on_top);
  gtk_window_set_keep_below(window, s.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, s.skip_taskbar);
  if (s.visible_on_all_workspaces) gtk_window_stick(window);
  if (s.maximized) gtk_window_maximize(window);
  if (s.fullscreen) gtk_window_fullscreen(window);

  // Centring wins over a given position, and a position counts when both coordinates are set. With
  // just one of them the placement is left to the window manager.
  if (s.center) {
    centre_on_monitor(width, height);
  } else if (s.x && s.y) {
    gtk_window_move(window, application_pixels(*s.x, 1), application_pixels(*s.y, 1));
  }

  if (s.background) set_background_color(s.background);
  // Windows created from settings have no icon of their own, so they all show the product's.
  if (auto icon = pixbuf_from_image(default_icon)) gtk_window_set_icon(window, icon.get());

  // Just noted here; show_if_wanted acts on it later.
  want_visible_ = s.visible;
}

void NativeWindow::set_icon(const Image& icon) {
  if (!widget_) return;
  // An image that yields no pixbuf leaves the current icon in place.
  if (auto pixbuf = pixbuf_from_image(icon)) gtk_window_set_icon(gtk_window(), pixbuf.get());
}

// Not every display names a primary monitor; the first one then stands in, and null comes back
// when there is none. widget_ must be set, which centre_frame makes sure of by asking for
// gdk_window() first.
GdkMonitor* NativeWindow::target_monitor() const {
  GdkDisplay* display = gtk_widget_get_display(widget_.get());
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return monitor;
}

void NativeWindow::centre_on_monitor(int width, int height) {
  GdkMonitor* monitor = target_monitor();
  if (monitor == nullptr) {
    gtk_window_set_position(gtk_window(), GTK_WIN_POS_CENTER);
    return;
  }
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // The work area leaves out panels and may start away from 0. For an area of 1920 by 1040 at (0,
  // 40), a window of 800 by 600 goes to x = 560 and y = 40 + 220 = 260. A window larger than the
  // area gets a negative offset and sticks out equally on both sides.
  gtk_window_move(gtk_window(), area.x + (area.width - width) / 2,
                  area.y + (area.height - height) / 2);
  // The window manager's title bar and borders are unknown until it has framed the window;
  // once they are, the frame as a whole is centred (see on_map).
  centre_after_map_ = true;
}

void NativeWindow::centre_frame() {
  GdkWindow* gw = gdk_window();
  GdkMonitor* monitor = gw != nullptr ? target_monitor() : nullptr;
  if (monitor == nullptr) return;
  GdkRectangle area;
  GdkRectangle frame;
  gdk_monitor_get_workarea(monitor, &area);
  gdk_window_get_frame_extents(gw, &frame);
  // The same sum as in centre_on_monitor, now with the decorations counted. If a 30 pixel title
  // bar makes the 600 high window 630, y in that example moves from 260 to 40 + 205 = 245.
  const int frame_x = area.x + (area.width - frame.width) / 2;
  const int frame_y = area.y + (area.height - frame.height) / 2;
  if (frame_x == frame.x && frame_y == frame.y) return;
  // With the default north-west gravity gtk_window_move places the frame's corner.
  gtk_window_move(gtk_window(), frame_x, frame_y);
}

void NativeWindow::show_if_wanted() {
  if (!widget_) return;
  if (want_visible_) {
    gtk_widget_show_all(widget_.get());
  } else {
    // The toplevel stays hidden, but its web views are marked visible now, because a later show of
    // the toplevel alone would not reach them.
    for (auto& webview : webviews_) gtk_widget_show(webview->widget());
  }
}

void NativeWindow::adopt_webview(std::unique_ptr<NativeWebView> webview) {
  // With drag_drop_ off none of the handlers is connected, and the web view deals with dropped
  // files by itself.
  if (drag_drop_) handle_drops_of(webview->widget());
  webviews_.push_back(std::move(webview));
}

void NativeWindow::remove_webview(NativeWebView& webview) {
  auto it = std::find_if(webviews_.begin(), webviews_.end(),
                         [&](const auto& owned) { return owned.get() == &webview; });
  if (it == webviews_.end()) return;
  // Taken off the list before it is freed at the end of this function, so webviews() cannot hand
  // out a view that is being torn down. The drop handlers are cut while its widget is still valid.
  auto owned = std::move(*it);
  webviews_.erase(it);
  g_signal_handlers_disconnect_by_data(owned->widget(), this);
}

// The web view is a drop target of its own and would navigate to a dropped file. Handlers
// connected here run before its own and, for drags that carry files, stop them.
void NativeWindow::handle_drops_of(GtkWidget* webview) {
  g_signal_connect(webview, "drag-motion", G_CALLBACK(&NativeWindow::on_drag_motion), this);
  g_signal_connect(webview, "drag-drop", G_CALLBACK(&NativeWindow::on_drag_drop), this);
  g_signal_connect(webview, "drag-data-received", G_CALLBACK(&NativeWindow::on_drag_data), this);
  g_signal_connect(webview, "drag-leave", G_CALLBACK(&NativeWindow::on_drag_leave), this);
}

// Web views may sit anywhere in the page area: positions are reported in its terms.
DragPosition NativeWindow::drag_position(GtkWidget* webview, gint x, gint y) const {
  // The untranslated values stand in when the window is gone. Otherwise a pointer at (10, 20) in a
  // web view placed at (100, 50) becomes (110, 70), and (220, 140) at scale 2.
  int wx = x;
  int wy = y;
  if (widget_) gtk_widget_translate_coordinates(webview, content_, x, y, &wx, &wy);
  return {static_cast<double>(wx) * scale(), static_cast<double>(wy) * scale()};
}

// Raising the number makes requests still under way stale. drag_requests_ is deliberately kept:
// their answers still arrive, and on_drag_data needs an entry for each to tell them from the web
// view's own.
void NativeWindow::end_drag() {
  ++drag_;
  drag_asked_ = false;
  drag_entered_ = false;
  dropping_ = false;
}

gboolean NativeWindow::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                      guint time, gpointer self) {
  // Other drags (text or links within the page) stay the web view's.
  if (!carries_uri_list(context)) return FALSE;
  auto* window = static_cast<NativeWindow*>(self);
  // Back over a web view before the leave was reported: the drag never left the window.
  if (window->drag_leave_source_ != 0) {
    g_source_remove(window->drag_leave_source_);
    window->drag_leave_source_ = 0;
  }
  window->drag_position_ = window->drag_position(widget, x, y);
  // The paths are asked for once per drag. Until the answer comes, further motion just updates
  // drag_position_, so drag_entered reports the latest position and no drag_moved comes before it.
  if (!window->drag_asked_) {
    window->drag_asked_ = true;
    window->drag_requests_.push_back({DragAsk::enter, window->drag_});
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else if (window->drag_entered_ && window->events_.drag_moved) {
    window->events_.drag_moved(window->drag_position_);
  }
  // Returning TRUE claims the drag and keeps the web view's handler from running, so the source
  // has to be told the accepted action here.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean NativeWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                    guint time, gpointer self) {
  if (!carries_uri_list(context)) return FALSE;
  auto* window = static_cast<NativeWindow*>(self);
  // Tells an on_drag_left already queued by the leave before this drop that the drag has not gone
  // away.
  window->dropping_ = true;
  window->drag_position_ = window->drag_position(widget, x, y);
  // The paths from the first answer were not stored, so the drop asks again. If that first answer
  // is still due, the queue keeps the two in order.
  window->drag_requests_.push_back({DragAsk::drop, window->drag_});
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void NativeWindow::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                GtkSelectionData* data, guint, guint time, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  // Answers to the web view's own requests are its business.
  if (window->drag_requests_.empty()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  // Answers carry no mark of their request, so they are matched in order, oldest first. A request
  // made during drag 3 and answered after end_drag has moved drag_ to 4 is taken off the queue and
  // then ignored.
  const DragRequest request = window->drag_requests_.front();
  window->drag_requests_.pop_front();
  const bool current = request.drag == window->drag_;
  // Each drop has to be finished or the source keeps waiting, so this comes before the check for
  // stale answers, which are reported as failed. FALSE tells the source not to delete its files.
  if (request.ask == DragAsk::drop) gtk_drag_finish(context, current, FALSE, time);
  if (!current) return;

  std::vector<std::string> paths = local_paths(data);
  const DragPosition position = window->drag_position_;
  // A drop may be answered before any enter request was; the drag is then announced first, so a
  // listener gets drag_entered ahead of dropped.
  if (!window->drag_entered_) {
    window->drag_entered_ = true;
    if (window->events_.drag_entered) window->events_.drag_entered(paths, position);
  }
  if (request.ask == DragAsk::drop) {
    // Reset before the callback, so a new drag or a queued leave finds clean state even if the
    // handler runs the main loop. The position was copied above for the same reason.
    window->end_drag();
    if (window->events_.dropped) window->events_.dropped(std::move(paths), position);
  }
}

void NativeWindow::on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer self) {
  if (!carries_uri_list(context)) return;
  auto* window = static_cast<NativeWindow*>(self);
  // GTK also sends a leave just before a drop: whether the drag really left is known once the
  // events of this moment have been handled.
  if (window->drag_leave_source_ == 0) {
    window->drag_leave_source_ = g_idle_add(&NativeWindow::on_drag_left, self);
  }
}

gboolean NativeWindow::on_drag_left(gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  // Returning G_SOURCE_REMOVE ends this source, so its number is forgotten first; otherwise it
  // would later be removed a second time.
  window->drag_leave_source_ = 0;
  if (window->dropping_) return G_SOURCE_REMOVE;
  // Read before end_drag clears it. A drag that left before its paths were known was never
  // announced, so its leaving is not reported either.
  const bool entered = window->drag_entered_;
  window->end_drag();
  if (entered && window->events_.drag_left) window->events_.drag_left();
  return G_SOURCE_REMOVE;
}

// Null before the widget is realized as well as after it is destroyed; callers need a fallback for
// both.
GdkWindow* NativeWindow::gdk_window() const {
  return widget_ ? gtk_widget_get_window(widget_.get()) : nullptr;
}

int NativeWindow::scale() const {
  return widget_ ? std::max(gtk_widget_get_scale_factor(widget_.get()), 1) : 1;
}

std::string NativeWindow::title() const {
  if (!widget_) return {};
  const char* t = gtk_window_get_title(gtk_window());
  return t != nullptr ? t : "";
}

void NativeWindow::set_title(std::string_view title) {
  if (widget_) gtk_window_set_title(gtk_window(), std::string(title).c_str());
}

double NativeWindow::scale_factor() const {
  return scale();
}

PhysicalSize NativeWindow::inner_size() const {
  if (!widget_) return {};
  int w = 0;
  int h = 0;
  gtk_window_get_size(gtk_window(), &w, &h);
  // GTK's size includes the menu bar, which is not part of the page area. A height of 640 with a
  // 30 pixel bar at scale 2 gives (640 - 30) * 2 = 1220.
  return {to_physical(w, scale()), to_physical(h - menu_bar_height(), scale())};
}

PhysicalSize NativeWindow::outer_size() const {
  GdkWindow* gw = gdk_window();
  // There is no frame to measure before the window is realized, so the inner size stands in.
  if (gw == nullptr) return inner_size();
  GdkRectangle frame;
  gdk_window_get_frame_extents(gw, &frame);
  return {to_physical(frame.width, scale()), to_physical(frame.height, scale())};
}

PhysicalPosition NativeWindow::inner_position() const {
  GdkWindow* gw = gdk_window();
  int x = 0;
  int y = 0;
  if (gw != nullptr) {
    gdk_window_get_origin(gw, &x, &y);
  } else if (widget_) {
    gtk_window_get_position(gtk_window(), &x, &y);
  }
  // The origin is that of the client area, so the bar's height is added to reach the page area,
  // matching what inner_size subtracts.
  return {x * scale(), (y + menu_bar_height()) * scale()};
}

PhysicalPosition NativeWindow::outer_position() const {
  GdkWindow* gw = gdk_window();
  if (gw == nullptr) return inner_position();
  GdkRectangle frame;
  gdk_window_get_frame_extents(gw, &frame);
  return {frame.x * scale(), frame.y * scale()};
}

bool NativeWindow::is_visible() const {
  return widget_ && gtk_widget_get_visible(widget_.get());
}

bool NativeWindow::is_focused() const {
  return widget_ && gtk_window_is_active(gtk_window());
}

bool NativeWindow::is_maximized() const {
  return widget_ && gtk_window_is_maximized(gtk_window());
}

bool NativeWindow::is_minimized() const {
  GdkWindow* gw = gdk_window();
  return gw != nullptr && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool NativeWindow::is_fullscreen() const {
  if (fullscreen_asked_) return *fullscreen_asked_;
  GdkWindow* gw = gdk_window();
  return gw != nullptr && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

bool NativeWindow::is_resizable() const {
  return widget_ && gtk_window_get_resizable(gtk_window());
}

Theme NativeWindow::theme() const {
  if (forced_theme_) return *forced_theme_;
  return toolkit_settings_ ? theme_of(toolkit_settings_.get()) : Theme::light;
}

// The pointers are borrowed and in order of adoption. One stops being valid when remove_webview
// frees its view or the window wrapper goes.
std::vector<WebView*> NativeWindow::webviews() {
  std::vector<WebView*> out;
  for (auto& webview : webviews_) out.push_back(webview.get());
  return out;
}

void NativeWindow::close() {
  if (!widget_) return;
  // Goes through delete-event like the title bar's close button, so close_requested decides.
  if (gtk_widget_get_realized(widget_.get())) {
    gtk_window_close(gtk_window());
    return;
  }
  // GTK ignores the request for a window not yet on screen; the answer must not depend on that.
  const bool keep_open = events_.close_requested && events_.close_requested();
  // widget_ is tested again because the close_requested handler may itself have destroyed the
  // window.
  if (!keep_open && widget_) gtk_widget_destroy(widget_.get());
}

void NativeWindow::destroy() {
  if (widget_) gtk_widget_destroy(widget_.get());
}

gboolean NativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  const bool keep_open = window->events_.close_requested && window->events_.close_requested();
  // TRUE stops GTK there; FALSE lets it go on to destroy the window, which leads to on_destroy.
  // Without a handler the window closes.
  return keep_open ? TRUE : FALSE;
}

gboolean NativeWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  window->report_geometry();
  // FALSE lets GTK's own handling of the event run, which it needs to follow the new size.
  return FALSE;
}

void NativeWindow::on_allocate(GtkWidget*, GdkRectangle*, gpointer self) {
  // GTK does not allocate after every configure, nor configure before every allocation; the
  // two together see every change.
  static_cast<NativeWindow*>(self)->report_geometry();
}

void NativeWindow::report_geometry() {
  const auto size = inner_size();
  if (!(size == last_size_)) {
    // Stored before the callback, so a handler that causes another report does not get the same
    // size twice. Since sizes are physical, an unchanged 800 logical pixels still counts as a
    // change when the scale goes from 1 to 2.
    last_size_ = size;
    if (events_.resized) events_.resized(size);
  }
  // The handler above may have destroyed the window.
  if (destroyed()) return;
  const auto position = outer_position();
  if (!(position == last_position_)) {
    last_position_ = position;
    if (events_.moved) events_.moved(position);
  }
}

gboolean NativeWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  if (window->centre_after_map_) {
    // Cleared so that hiding and showing the window again does not pull it back from where the
    // user moved it.
    window->centre_after_map_ = false;
    window->centre_frame();
  }
  return FALSE;
}

void NativeWindow::on_destroy(GtkWidget* widget, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  // Cut first, so nothing done below can come back in through this window's signals.
  g_signal_handlers_disconnect_by_data(widget, self);
  if (window->toolkit_settings_) {
    g_signal_handlers_disconnect_by_data(window->toolkit_settings_.get(), self);
  }
  if (window->drag_leave_source_ != 0) {
    g_source_remove(window->drag_leave_source_);
    window->drag_leave_source_ = 0;
  }
  for (auto& webview : window->webviews_) {
    g_signal_handlers_disconnect_by_data(webview->widget(), self);
    // Detached but not freed: the destroy may have started in a callback of one of these views, so
    // they stay until the wrapper itself goes.
    webview->detach();
  }
  window->drop_menus();
  // Queries after this point answer as for a closed window; the GObject itself stays valid
  // until the wrapper is freed.
  auto keep = std::move(window->widget_);
  // Saved before events_ is emptied, which silences everything else. The owner hears first, so the
  // callback runs when the owner has already been told about the window.
  auto destroyed = std::move(window->events_.destroyed);
  window->events_ = {};
  window->owner_.window_destroyed(*window);
  if (destroyed) destroyed();
}

void NativeWindow::on_active(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  if (window->events_.focus_changed) window->events_.focus_changed(window->is_focused());
}

void NativeWindow::on_scale(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  if (window->events_.scale_factor_changed) {
    window->events_.scale_factor_changed(window->scale_factor());
  }
}

void NativeWindow::on_theme(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  // One switch of theme can change both watched properties; comparing the outcome reports it once.
  // While forced_theme_ is set, theme() returns it, so changes of the desktop's theme make no
  // difference here.
  const Theme now = window->theme();
  if (now == window->last_theme_) return;
  window->last_theme_ = now;
  if (window->events_.theme_changed) window->events_.theme_changed(now);
}

}  // namespace ovu::platform::gtk
