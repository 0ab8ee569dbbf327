#pragma once

// What the core needs of a desktop shell. A backend (GTK, fake, later Win32) implements these;
// the core never touches a toolkit directly.
//
// Threading: every method of Backend, Window and WebView runs on the main thread, except
// Backend::post, which any thread may call to get there.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "platform/image.hpp"
#include "platform/main_queue.hpp"
#include "platform/menu.hpp"
#include "platform/profile.hpp"

namespace ovu::platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// 8-bit channels, alpha 255 opaque.
struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  bool operator==(const Color&) const = default;
};

enum class Theme { light, dark };

// Cursor shapes a page can ask for, in this order.
enum class CursorIcon {
  default_,
  crosshair,
  hand,
  arrow,
  move,
  text,
  wait,
  help,
  progress,
  not_allowed,
  context_menu,
  cell,
  vertical_text,
  alias,
  copy,
  no_drop,
  grab,
  grabbing,
  all_scroll,
  zoom_in,
  zoom_out,
  e_resize,
  n_resize,
  ne_resize,
  nw_resize,
  s_resize,
  se_resize,
  sw_resize,
  w_resize,
  ew_resize,
  ns_resize,
  nesw_resize,
  nwse_resize,
  col_resize,
  row_resize
};

// The edge or corner a resize drag starts from.
enum class ResizeDirection {
  east,
  north,
  north_east,
  north_west,
  south,
  south_east,
  south_west,
  west
};

enum class UserAttention { critical, informational };

enum class EditCommand { copy, cut, paste, select_all, undo, redo };

// What a taskbar button shows of a window's progress.
enum class ProgressState { none, normal, indeterminate, paused, error };

// What a backend needs to open a window. Sizes and positions are logical pixels; the shell
// derives this from the window's settings.
struct WindowOptions {
  std::string label;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool resizable = true;
  bool closable = true;
  bool decorations = true;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool visible_on_all_workspaces = false;
  std::optional<Theme> theme;  // none: follow the desktop
  std::optional<Color> background;
  // Raise the drag events for files dragged onto the window, instead of leaving drops to the
  // web view.
  bool drag_drop = true;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

// A point in physical pixels, relative to the window's client area.
struct DragPosition {
  double x = 0;
  double y = 0;
  bool operator==(const DragPosition&) const = default;
};

// Limits of the client area in device pixels; none: no limit on that side.
struct SizeConstraints {
  std::optional<std::uint32_t> min_width;
  std::optional<std::uint32_t> min_height;
  std::optional<std::uint32_t> max_width;
  std::optional<std::uint32_t> max_height;
  bool operator==(const SizeConstraints&) const = default;
};

struct Monitor {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

// A point on the screen in device pixels, not necessarily whole.
struct ScreenPoint {
  double x = 0;
  double y = 0;
};

// The most a backend reads of a custom-scheme request's body: 64 MiB. A page must not be able
// to make the shell buffer without end.
inline constexpr std::size_t kMaxSchemeBodyBytes = std::size_t{64} << 20;

// A request to a custom scheme, as the engine hands it over.
struct SchemeRequest {
  std::string method;
  std::string uri;
  HeaderList headers;
  Bytes body;
  // The body was longer than kMaxSchemeBodyBytes; `body` then holds nothing useful.
  bool body_too_large = false;
};

// A response body as its maker built it, bytes or text. The engine is handed it without a
// copy: answers may be megabytes, and most are made as text.
class ResponseBody {
 public:
  ResponseBody() = default;
  ResponseBody(Bytes bytes) : held_(std::move(bytes)) {}
  ResponseBody(std::string text) : held_(std::move(text)) {}

  const std::uint8_t* data() const {
    return std::visit(
        [](const auto& held) { return reinterpret_cast<const std::uint8_t*>(held.data()); }, held_);
  }
  std::size_t size() const {
    return std::visit([](const auto& held) { return held.size(); }, held_);
  }
  bool empty() const { return size() == 0; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size(); }
  std::string_view text() const { return {reinterpret_cast<const char*>(data()), size()}; }

 private:
  std::variant<std::string, Bytes> held_;
};

struct SchemeResponse {
  int status = 200;
  HeaderList headers;  // Content-Type travels here, like any other header
  ResponseBody body;
};

// Finishes one scheme request. Call it at most once, on the main thread; a reply that is
// dropped without being called leaves the request unanswered.
using SchemeReply = std::function<void(SchemeResponse)>;
// Called on the main thread, for each web view and scheme in the order the page sent the
// requests, whatever order their bodies arrive in.
using SchemeHandler = std::function<void(SchemeRequest, SchemeReply)>;
// A text posted by a page through the message channel, with the posting document's address.
using MessageHandler = std::function<void(std::string text, std::string document_url)>;

struct InitScript {
  std::string source;
  bool main_frame_only = true;
};

struct WebViewSpec {
  std::string label;
  std::string url;                       // first navigation
  std::vector<InitScript> init_scripts;  // run, in order, at the start of every document
  // Custom schemes, registered in this order. The names are bare ("ipc", "orvek").
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  MessageHandler on_message;
  // The web view was closed on its own (its window stays open). Not raised when it goes with
  // its window.
  std::function<void()> on_closed;
  // The web view has committed a new document (not a navigation within the same document), with
  // its address. Messages posted by the previous document may still arrive after this.
  std::function<void(std::string url)> on_document_committed;
  // Persistent profile; the backend creates it with its parents before the engine starts on
  // it. None: the engine's default.
  std::optional<std::string> data_directory;
  std::optional<Color> background;
  std::optional<std::string> user_agent;
  // Checked and reduced to "scheme://host:port", scheme http or socks5. Web views with different
  // proxies never share a network session.
  std::optional<std::string> proxy_url;
  bool autoplay_without_gesture = true;
  bool incognito = false;
  bool javascript_disabled = false;
  std::optional<bool> devtools;
  bool zoom_hotkeys = false;
  std::string browser_args;  // the windows profile's engine arguments; others may ignore it
};

class Window;

class WebView {
 public:
  virtual ~WebView() = default;
  virtual const std::string& label() const = 0;
  virtual Window& window() = 0;
  virtual std::string url() const = 0;
  virtual void navigate(std::string_view url) = 0;
  // Fire and forget: the result of the script is not reported.
  virtual void evaluate_script(std::string_view script) = 0;

  // Bounds inside the window's client area, physical pixels. A web view starts filling its
  // window and following its size (auto-resize).
  virtual PhysicalPosition position() const = 0;
  virtual PhysicalSize size() const = 0;
  virtual void set_position(PhysicalPosition position) = 0;
  virtual void set_size(PhysicalSize size) = 0;
  // On: a change of the window's size changes the web view's size by as much.
  virtual void set_auto_resize(bool on) = 0;
  virtual void focus() = 0;
  virtual void set_zoom(double factor) = 0;  // 1.0 is 100 %
  virtual void set_background(Color color) = 0;
  virtual void set_visible(bool visible) = 0;
  // Clears cookies, caches, storage and history of the web view's profile; `done` runs on the
  // main thread when the engine has finished.
  virtual void clear_browsing_data(std::function<void(Status)> done) = 0;
  // Closes the web view (raising on_closed) and frees it; its window stays open. The object
  // is gone when this returns.
  virtual void close() = 0;
};

// Notifications a window raises; every callback runs on the main thread.
struct WindowEvents {
  std::function<void(PhysicalSize)> resized;
  std::function<void(PhysicalPosition)> moved;
  // Return true to keep the window open.
  std::function<bool()> close_requested;
  // Runs while the window and its web views still exist, just before they go.
  std::function<void()> destroyed;
  std::function<void(bool focused)> focus_changed;
  std::function<void(double scale_factor)> scale_factor_changed;
  std::function<void(Theme)> theme_changed;
  // Files dragged over the window (local paths), while the window handles drops. Every enter
  // ends in either a drop or a leave.
  std::function<void(std::vector<std::string> paths, DragPosition)> drag_entered;
  std::function<void(DragPosition)> drag_moved;
  std::function<void(std::vector<std::string> paths, DragPosition)> dropped;
  std::function<void()> drag_left;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual std::string title() const = 0;
  virtual void set_title(std::string_view title) = 0;
  virtual double scale_factor() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual PhysicalSize outer_size() const = 0;
  virtual PhysicalPosition inner_position() const = 0;
  virtual PhysicalPosition outer_position() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_resizable() const = 0;
  virtual Theme theme() const = 0;
  virtual std::vector<WebView*> webviews() = 0;
  // As the user's close button: raises close_requested, which may keep the window open.
  virtual void close() = 0;
  // Closes at once, without close_requested.
  virtual void destroy() = 0;

  // ---- state a page reads and changes through the window commands
  virtual bool is_decorated() const = 0;
  virtual bool is_maximizable() const = 0;
  virtual bool is_minimizable() const = 0;
  virtual bool is_closable() const = 0;
  virtual bool is_enabled() const = 0;
  virtual bool is_always_on_top() const = 0;
  // The monitor that holds most of the window, if any.
  virtual std::optional<Monitor> current_monitor() const = 0;

  virtual void set_resizable(bool resizable) = 0;
  virtual void set_maximizable(bool maximizable) = 0;
  virtual void set_minimizable(bool minimizable) = 0;
  virtual void set_closable(bool closable) = 0;
  virtual void set_decorations(bool decorated) = 0;
  virtual void set_always_on_top(bool on_top) = 0;
  virtual void set_always_on_bottom(bool on_bottom) = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
  virtual void set_focusable(bool focusable) = 0;
  virtual void set_skip_taskbar(bool skip) = 0;
  virtual void set_visible_on_all_workspaces(bool all) = 0;
  virtual void set_enabled(bool enabled) = 0;
  // Confines the pointer to the client area; fails when the window system refuses the grab.
  virtual Status set_cursor_grab(bool grab) = 0;
  virtual void set_cursor_visible(bool visible) = 0;
  virtual void set_cursor_icon(CursorIcon icon) = 0;
  // The title bar's and task switcher's icon; the image has passed the icon checks.
  virtual void set_icon(const Image& icon) = 0;
  // Mouse input passes through the window to what lies beneath.
  virtual void set_ignore_cursor_events(bool ignore) = 0;
  // Relative to the client area's top-left corner.
  virtual void set_cursor_position(PhysicalPosition position) = 0;

  virtual void set_size(PhysicalSize inner) = 0;
  virtual SizeConstraints size_constraints() const = 0;
  virtual void set_size_constraints(const SizeConstraints& constraints) = 0;
  // The outer (frame) top-left corner.
  virtual void set_position(PhysicalPosition outer) = 0;
  virtual void center() = 0;

  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;

  // none: the default background, or the desktop's theme.
  virtual void set_background_color(std::optional<Color> color) = 0;
  virtual void set_theme(std::optional<Theme> theme) = 0;
  // none: stop asking for attention.
  virtual void request_user_attention(std::optional<UserAttention> kind) = 0;
  // Starts a move or resize driven by the pressed mouse button, as the frame would.
  virtual Status start_dragging() = 0;
  virtual Status start_resize_dragging(ResizeDirection direction) = 0;

  // ---- effects only some desktops offer; where there is none, the request changes nothing.
  // The taskbar button's progress: a present state or value (percent, full above 100) replaces
  // the one shown, an absent one is kept.
  virtual void set_progress(std::optional<ProgressState> state,
                            std::optional<std::uint64_t> percent) {
    (void)state;
    (void)percent;
  }
  // A small image over the taskbar button; none removes it. The image has passed the icon checks.
  virtual void set_overlay_icon(const std::optional<Image>& icon) { (void)icon; }
  // Keeps the window's contents out of screen captures and recordings.
  virtual void set_content_protected(bool protect) { (void)protect; }

  // ---- menus
  // The window's menu bar, with its items' accelerators active while the window has the focus
  // (none: no bar). The bar sits above the web views: the inner size stays the part the web
  // views get. Fails, changing nothing, where the menu system refuses: the windows profile
  // refuses a bar the window already shows, and taking the bar off a window that shows none.
  virtual Status set_menu(std::shared_ptr<MenuNode> menu) = 0;
  // Shows `menu` as a context menu at `at` (physical pixels from the client area's top-left
  // corner), or at the pointer. Returns at once.
  virtual void popup_menu(std::shared_ptr<MenuNode> menu, std::optional<PhysicalPosition> at) = 0;
  // Runs an editing command in the web view that has the window's focus, if any.
  virtual void edit(EditCommand command) = 0;
  // A dialog of the window; returns at once.
  virtual void show_about(const AboutDialog& about) = 0;
};

// Where the directories of the user and the process come from. The windows profile asks known
// folders; the linux profile asks the XDG environment and user-dirs configuration.
class DirectorySource {
 public:
  virtual ~DirectorySource() = default;
  // Windows known folders, by name without the FOLDERID_ prefix ("LocalAppData", "Music", ...).
  virtual std::optional<std::string> known_folder(std::string_view name) const = 0;
  virtual std::optional<std::string> env(std::string_view name) const = 0;
  // XDG user directories by key ("XDG_MUSIC_DIR", ...), none when not configured.
  virtual std::optional<std::string> user_dir(std::string_view key) const = 0;
  virtual std::optional<std::string> home_dir() const = 0;
  virtual std::optional<std::string> temp_dir() const = 0;
  virtual std::optional<std::string> executable_dir() const = 0;
  virtual Result<std::string> current_dir() const = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Profile profile() const = 0;

  // The main thread's queue; holders keep it past the backend's end, when it is closed.
  virtual std::shared_ptr<MainQueue> main_queue() const = 0;
  // Any thread: queue `task` to run on the main thread. Dropped once the backend is gone.
  void post(std::function<void()> task) { main_queue()->post(std::move(task)); }
  bool is_main_thread() const { return main_queue()->on_main_thread(); }

  // Runs the event loop; `ready` runs on the main thread once the loop is running. Returns the
  // exit code once the loop ends.
  virtual int run(std::function<void()> ready) = 0;
  virtual void quit(int exit_code) = 0;

  virtual Result<Window*> create_window(const WindowOptions& options, const Image& default_icon,
                                        WindowEvents events) = 0;
  virtual Result<WebView*> create_webview(Window& window, WebViewSpec spec) = 0;
  virtual std::vector<Window*> windows() = 0;
  // The open window with that label, if any.
  Window* find_window(std::string_view label) {
    for (Window* window : windows()) {
      if (window->label() == label) return window;
    }
    return nullptr;
  }
  // The application's theme: every open window takes it (none: each follows the desktop again),
  // and so does every window opened later without a theme of its own.
  virtual void set_app_theme(std::optional<Theme> theme) = 0;
  // Runs when the user activates a menu item (a click, or an accelerator), with the window
  // whose menu bar or popup it was in.
  virtual void set_menu_activated(std::function<void(MenuNode& item, Window& window)> fn) = 0;
  // `node` changed: every menu bar and open popup that shows it follows.
  virtual void menu_changed(const MenuNode& node, MenuChange change) = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  // The mouse pointer on the screen; none when the window system cannot say.
  virtual std::optional<ScreenPoint> cursor_position() = 0;
  virtual const DirectorySource& directories() const = 0;
};

}  // namespace ovu::platform
