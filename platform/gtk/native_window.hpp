#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/native_menu.hpp"
#include "platform/platform.hpp"

namespace ovu::platform::gtk {

class NativeWebView;
class NativeWindow;

// What a window needs of the backend that made it.
class WindowOwner {
 public:
  // The toolkit has destroyed `window`: take it off the list of open windows and free it once
  // nothing on the stack can still use it.
  virtual void window_destroyed(NativeWindow& window) = 0;
  virtual MainQueue& queue() = 0;
  // The user activated `item` in one of `window`'s menus. Called inside the toolkit's signal;
  // the owner tells the core on a later turn.
  virtual void menu_item_activated(std::shared_ptr<MenuNode> item, NativeWindow& window) = 0;

 protected:
  ~WindowOwner() = default;
};

// The largest extent and coordinate the X protocol carries, in device pixels. Values a page
// sends are clamped to it before any arithmetic: no sum with an origin or a menu bar overflows,
// and the server is never asked for a size it refuses.
inline constexpr int kMaxDevicePixels = 32767;
// Device pixels as GTK's application pixels at a window's scale factor, clamped to what
// kMaxDevicePixels is at that scale.
int application_pixels(double device, int scale);
// A sum of two such values (an offset and an origin), clamped to the same range.
int application_sum(int a, int b, int scale);
// The pointer of `widget`'s display, if it has one.
GdkDevice* pointer_of(GtkWidget* widget);

class NativeWindow final : public Window {
 public:
  NativeWindow(WindowOwner& owner, const WindowOptions& settings, const Image& default_icon,
               WindowEvents events);
  ~NativeWindow() override;
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  const std::string& label() const override { return label_; }
  std::string title() const override;
  void set_title(std::string_view title) override;
  double scale_factor() const override;
  PhysicalSize inner_size() const override;
  PhysicalSize outer_size() const override;
  PhysicalPosition inner_position() const override;
  PhysicalPosition outer_position() const override;
  bool is_visible() const override;
  bool is_focused() const override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  bool is_fullscreen() const override;
  bool is_resizable() const override;
  Theme theme() const override;
  std::vector<WebView*> webviews() override;
  void close() override;
  void destroy() override;

  // ---- what pages read and change through the window commands (window_commands.cpp)
  bool is_decorated() const override;
  bool is_maximizable() const override;
  bool is_minimizable() const override;
  bool is_closable() const override;
  bool is_enabled() const override;
  bool is_always_on_top() const override;
  std::optional<Monitor> current_monitor() const override;
  void set_resizable(bool resizable) override;
  void set_maximizable(bool maximizable) override;
  void set_minimizable(bool minimizable) override;
  void set_closable(bool closable) override;
  void set_decorations(bool decorated) override;
  void set_always_on_top(bool on_top) override;
  void set_always_on_bottom(bool on_bottom) override;
  void set_fullscreen(bool fullscreen) override;
  void set_focusable(bool focusable) override;
  void set_skip_taskbar(bool skip) override;
  void set_visible_on_all_workspaces(bool all) override;
  void set_enabled(bool enabled) override;
  Status set_cursor_grab(bool grab) override;
  void set_cursor_visible(bool visible) override;
  void set_cursor_icon(CursorIcon icon) override;
  void set_icon(const Image& icon) override;
  void set_ignore_cursor_events(bool ignore) override;
  void set_cursor_position(PhysicalPosition position) override;
  void set_size(PhysicalSize inner) override;
  SizeConstraints size_constraints() const override;
  void set_size_constraints(const SizeConstraints& constraints) override;
  void set_position(PhysicalPosition outer) override;
  void center() override;
  void maximize() override;
  void unmaximize() override;
  void minimize() override;
  void unminimize() override;
  void show() override;
  void hide() override;
  void focus() override;
  void set_background_color(std::optional<Color> color) override;
  void set_theme(std::optional<Theme> theme) override;
  void request_user_attention(std::optional<UserAttention> kind) override;
  Status start_dragging() override;
  Status start_resize_dragging(ResizeDirection direction) override;
  Status set_menu(std::shared_ptr<MenuNode> menu) override;
  void popup_menu(std::shared_ptr<MenuNode> menu, std::optional<PhysicalPosition> at) override;
  void edit(EditCommand command) override;
  void show_about(const AboutDialog& about) override;

  bool destroyed() const { return !widget_; }
  // Expires when the wrapper is freed.
  std::weak_ptr<void> alive() const { return alive_; }
  // `node` changed: the bar and the open popups follow.
  void menu_changed(const MenuNode& node, MenuChange change);
  GtkWindow* gtk_window() const { return GTK_WINDOW(widget_.get()); }
  // Shows the window once its content is in place, if its settings ask for it.
  void show_if_wanted();
  void adopt_webview(std::unique_ptr<NativeWebView> webview);
  // Frees a web view that closed on its own; the window stays.
  void remove_webview(NativeWebView& webview);
  // Holds the web views, each placed where its bounds say (GtkOverlay: children do not widen the
  // window, and each one's allocation is decided when the window's is). It is the page area:
  // the client area below the menu bar.
  GtkOverlay* content() const { return GTK_OVERLAY(content_); }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static void on_allocate(GtkWidget*, GdkRectangle*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_active(GObject*, GParamSpec*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static void on_theme(GObject*, GParamSpec*, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time,
                                 gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time,
                               gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*,
                           guint info, guint time, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static gboolean on_drag_left(gpointer self);
  static void on_popup_closed(GtkMenuShell* menu, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);

  // Logical pixels the menu bar takes above the page area.
  int menu_bar_height() const;
  void remove_menu_bar();
  void drop_menus();
  MenuView::Activated menu_activation();

  void apply_settings(const WindowOptions& settings, const Image& default_icon);
  void centre_on_monitor(int width, int height);
  void centre_frame();
  void report_geometry();
  GdkMonitor* target_monitor() const;
  GdkWindow* gdk_window() const;
  int scale() const;
  void handle_drops_of(GtkWidget* webview);
  DragPosition drag_position(GtkWidget* webview, gint x, gint y) const;
  void end_drag();

  // window_commands.cpp: state of the window commands that X11 cannot hand back, and applying
  // what needs the native window once it exists.
  void init_command_state(const WindowOptions& settings);
  static void on_realize_commands(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  void apply_functions();
  void apply_cursor();
  void apply_input_shape();
  void apply_theme_variant();
  void apply_size_constraints();

  // In application pixels: the limits keep their meaning when the scale factor changes, and
  // are never divided by it twice.
  SizeConstraints limits_;
  // Full screen as last asked, until the window manager has acted on it: a page that asks and
  // then reads gets its own request back, not the state from before it.
  std::optional<bool> fullscreen_asked_;
  bool maximizable_ = true;
  bool minimizable_ = true;
  bool always_on_top_ = false;
  bool cursor_visible_ = true;
  bool ignore_cursor_events_ = false;
  bool cursor_grabbed_ = false;
  CursorIcon cursor_icon_ = CursorIcon::default_;
  std::optional<Theme> forced_theme_;
  GObjectPtr<GtkCssProvider> background_provider_;

  WindowOwner& owner_;
  std::string label_;
  WindowEvents events_;
  GObjectPtr<GtkWidget> widget_;
  GObjectPtr<GtkSettings> toolkit_settings_;
  GtkWidget* layout_ = nullptr;   // the menu bar above the content; owned by the window widget
  GtkWidget* content_ = nullptr;  // owned by the window widget
  std::unique_ptr<MenuView> menu_bar_;
  GObjectPtr<GtkAccelGroup> menu_accelerators_;
  std::vector<std::unique_ptr<MenuView>> popups_;  // shown, or closed and not yet freed
  std::shared_ptr<int> alive_ = std::make_shared<int>();
  std::vector<std::unique_ptr<NativeWebView>> webviews_;
  bool want_visible_ = true;
  bool centre_after_map_ = false;
  PhysicalSize last_size_;
  PhysicalPosition last_position_;
  Theme last_theme_ = Theme::light;

  // A drag of files over one of the window's web views. The paths are only known once the
  // source has answered a request for them, so "entered" waits for the first answer.
  enum class DragAsk { enter, drop };
  struct DragRequest {
    DragAsk ask;
    std::uint64_t drag;  // which drag asked: answers for a drag that ended are dropped
  };
  bool drag_drop_ = true;
  std::uint64_t drag_ = 0;
  bool drag_asked_ = false;
  bool drag_entered_ = false;
  bool dropping_ = false;
  DragPosition drag_position_;
  std::deque<DragRequest> drag_requests_;
  guint drag_leave_source_ = 0;
};

}  // namespace ovu::platform::gtk
