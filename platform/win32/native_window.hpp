#pragma once

// A top-level Win32 window: the frame, its state and its notifications. window_commands.cpp
// holds what pages read and change through the window commands; window_menus.cpp the menu bar,
// popups and accelerators; drop_target.cpp the files dragged onto the window.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "platform/win32/win_handle.hpp"

namespace ovu::platform::win32 {

class DropTarget;
class NativeWebView;
class NativeWindow;
class WindowMenus;  // native_menu.hpp

// What a window needs of the backend that made it.
class WindowHost {
 public:
  virtual MainQueue& queue() = 0;
  // The class every NativeWindow is made of, registered by the host for the process.
  virtual const std::wstring& window_class() const = 0;
  // The user activated `item` in one of `window`'s menus (a click or an accelerator). Called
  // inside the window procedure; the host tells the core on a later turn, with the item kept
  // alive until then, since the core may replace menus or close the window in its answer.
  virtual void menu_activated(std::shared_ptr<MenuNode> item, NativeWindow& window) = 0;
  // Windows has destroyed `window`: take it off the list of open windows and free it once
  // nothing on the stack can still use it.
  virtual void window_destroyed(NativeWindow& window) = 0;

 protected:
  ~WindowHost() = default;
};

// What the desktop asks apps to look like (AppsUseLightTheme; light when the value is absent).
Theme system_theme();
// An RGBA image as an icon (32-bit colour with its alpha); empty when its size and data disagree.
IconHandle icon_from_image(const Image& image);

class NativeWindow final : public Window {
 public:
  // Creates the native window, hidden; the host shows it with show_if_wanted().
  static Result<std::unique_ptr<NativeWindow>> create(WindowHost& host,
                                                      const WindowOptions& options,
                                                      const Image& default_icon,
                                                      WindowEvents events);
  // The window procedure of the class the host registers.
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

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
  bool is_fullscreen() const override { return hwnd_ && fullscreen_.has_value(); }
  bool is_resizable() const override { return hwnd_ && resizable_; }
  Theme theme() const override;
  std::vector<WebView*> webviews() override;
  void close() override;
  void destroy() override;

  // ---- what pages read and change through the window commands (window_commands.cpp)
  bool is_decorated() const override { return hwnd_ && decorated_; }
  bool is_maximizable() const override { return hwnd_ && maximizable_; }
  bool is_minimizable() const override { return hwnd_ && minimizable_; }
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
  SizeConstraints size_constraints() const override { return constraints_; }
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

  // Effects only Windows has among the desktops. Failures are tolerated, as the taskbar and the
  // display affinity may be missing.
  void set_progress(std::optional<ProgressState> state,
                    std::optional<std::uint64_t> percent) override;
  // Taskbar progress: state as the ITaskbarList3 flags (TBPF_*), value out of 100 when given.
  void set_taskbar_progress(std::optional<int> state, std::optional<std::uint64_t> percent);
  void set_overlay_icon(const std::optional<Image>& icon) override;
  void set_content_protected(bool protect) override { (void)protect_content(protect); }
  // Kept out of screen captures (WDA_EXCLUDEFROMCAPTURE, or WDA_MONITOR on older systems).
  // False when the system refused.
  bool protect_content(bool protect);

  // ---- menus (window_menus.cpp)
  Status set_menu(std::shared_ptr<MenuNode> menu) override;
  void popup_menu(std::shared_ptr<MenuNode> menu, std::optional<PhysicalPosition> at) override;
  void edit(EditCommand command) override;
  void show_about(const AboutDialog& about) override;
  // WM_COMMAND from a menu or an accelerator: true when `id` was one of the window's items.
  bool menu_command(UINT id);
  // The message loop offers every message for this window (or its children) before
  // dispatching it: true when it was one of the window's accelerators, which then consumed it.
  bool translate_accelerator(MSG& msg);
  // `node` changed: the bar and the open popups follow.
  void menu_changed(const MenuNode& node, MenuChange change);

  // ---- for the backend
  HWND hwnd() const { return hwnd_.get(); }
  bool destroyed() const { return !hwnd_; }
  // Expires when the wrapper is freed.
  std::weak_ptr<void> alive() const { return alive_; }
  // Shows the window once its content is in place, if its options ask for it.
  void show_if_wanted();
  // The backend is going with the core: from now on nothing the window does reaches the core.
  void silence() { events_ = {}; }
  // The dots per inch the window is drawn at (96 is a scale factor of 1).
  UINT dpi() const;
  // The window's web views, which it owns; removing one frees it.
  void add_webview(std::unique_ptr<NativeWebView> webview);
  void remove_webview(NativeWebView& webview);

 private:
  NativeWindow(WindowHost& host, const WindowOptions& options, WindowEvents events);
  Status create_native(const WindowOptions& options, const Image& default_icon);
  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  // The styles the flags below call for, keeping the state bits Windows owns.
  DWORD frame_style() const;
  DWORD frame_ex_style() const;
  void apply_styles();
  // The outer size for a client area of `client`, with the window's current frame (a menu bar
  // included) at `dpi`.
  SIZE outer_for_client(SIZE client, UINT dpi) const;
  void fill_min_max(MINMAXINFO& info) const;
  void clamp_to_limits(WINDOWPOS& pos) const;
  void report_size();
  void report_position();
  void report_focus(bool focused);
  void report_theme();
  void on_dpi_changed(UINT dpi, const RECT& suggested);
  void on_destroy(HWND hwnd);
  void apply_theme_frame();
  // False when Windows refused to confine the cursor.
  bool apply_cursor_clip();
  void apply_cursor();
  void apply_closable();
  void apply_taskbar_tab();
  void erase_background(HDC dc);
  void place_initially(const WindowOptions& options);
  void centre_in(const RECT& work_area);
  Status start_frame_drag(WPARAM hit);

  WindowHost& host_;
  std::string label_;
  WindowEvents events_;
  WindowHandle hwnd_;
  std::shared_ptr<int> alive_ = std::make_shared<int>();

  // The frame the page asked for; the window's styles are made from these.
  bool resizable_ = true;
  bool maximizable_ = true;
  bool minimizable_ = true;
  bool decorated_ = true;
  bool focusable_ = true;
  bool always_on_bottom_ = false;
  bool skip_taskbar_ = false;
  bool want_visible_ = true;
  bool focus_on_show_ = true;
  bool shown_once_ = false;
  bool closable_ = true;
  bool want_maximized_ = false;
  bool created_ = false;  // events are raised once creation is over
  // While full screen: where to go back to (the styles follow the flags above).
  struct Restore {
    WINDOWPLACEMENT placement{};
    bool maximized = false;
  };
  std::optional<Restore> fullscreen_;
  SizeConstraints constraints_;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;

  bool cursor_visible_ = true;
  bool cursor_grabbed_ = false;
  bool ignore_cursor_events_ = false;
  CursorIcon cursor_icon_ = CursorIcon::default_;
  std::optional<Color> background_;
  std::optional<Theme> forced_theme_;  // none: the desktop's
  IconHandle icon_;
  IconHandle overlay_icon_;

  // Reported values, so an event goes out only for a change.
  PhysicalSize last_size_;
  PhysicalPosition last_position_;
  std::optional<bool> last_focus_;
  Theme last_theme_ = Theme::light;

  ComPtr<DropTarget> drop_target_;
  std::unique_ptr<WindowMenus> menus_;
  std::vector<std::unique_ptr<NativeWebView>> webviews_;
};

}  // namespace ovu::platform::win32
