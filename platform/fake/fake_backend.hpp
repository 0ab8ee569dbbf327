#pragma once

// An in-memory backend for tests: windows with bounds, states and titles, monitors, and web
// views that keep their WebViewSpec, record evaluated scripts and let a test play the page (feed
// scheme requests and messages). Runs either profile. Tests drive the loop themselves: `post`
// only queues, `run_pending` runs what is queued.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

namespace ovu::platform::fake {

class FakeBackend;
class FakeWindow;

class FakeDirectories final : public DirectorySource {
 public:
  std::map<std::string, std::string, std::less<>> known_folders;  // "LocalAppData" -> path
  std::map<std::string, std::string, std::less<>> env_vars;
  std::map<std::string, std::string, std::less<>> user_dirs;  // "XDG_MUSIC_DIR" -> path
  std::optional<std::string> home;
  std::optional<std::string> temp;
  std::optional<std::string> executable;
  Result<std::string> current = std::string("/");

  // A plausible user on each profile: C:\Users\<user>\... or /home/<user>/...
  static FakeDirectories typical(Profile profile, std::string_view user = "tester");

  std::optional<std::string> known_folder(std::string_view name) const override;
  std::optional<std::string> env(std::string_view name) const override;
  std::optional<std::string> user_dir(std::string_view key) const override;
  std::optional<std::string> home_dir() const override { return home; }
  std::optional<std::string> temp_dir() const override { return temp; }
  std::optional<std::string> executable_dir() const override { return executable; }
  Result<std::string> current_dir() const override { return current; }
};

class FakeWebView final : public WebView {
 public:
  FakeWebView(FakeBackend& backend, FakeWindow& window, WebViewSpec spec);

  const std::string& label() const override { return spec_.label; }
  Window& window() override;
  std::string url() const override { return url_; }
  void navigate(std::string_view url) override { url_ = std::string(url); }
  void evaluate_script(std::string_view script) override { evaluated_.emplace_back(script); }
  PhysicalPosition position() const override { return position_; }
  PhysicalSize size() const override;
  void set_position(PhysicalPosition position) override { position_ = position; }
  void set_size(PhysicalSize size) override { size_ = size; }
  void set_auto_resize(bool on) override { auto_resize_ = on; }
  void focus() override { focused_ = true; }
  void set_zoom(double factor) override { zoom_ = factor; }
  void set_background(Color color) override { background_ = color; }
  void set_visible(bool visible) override { visible_ = visible; }
  void clear_browsing_data(std::function<void(Status)> done) override;
  void close() override;

  const WebViewSpec& spec() const { return spec_; }
  bool auto_resize() const { return auto_resize_; }
  bool focused() const { return focused_; }
  double zoom() const { return zoom_; }
  std::optional<Color> background() const { return background_; }
  bool visible() const { return visible_; }
  int data_clears() const { return data_clears_; }
  const std::vector<std::string>& evaluated() const { return evaluated_; }
  // Returns the scripts evaluated so far and forgets them.
  std::vector<std::string> take_evaluated();
  bool destroyed() const { return destroyed_; }

  // Plays the page: sends a request to the custom scheme `scheme` (as registered, "ipc" or
  // "orvek"), runs the pending main-thread tasks and returns the answer, or none when the
  // request was not answered.
  std::optional<SchemeResponse> request(std::string_view scheme, SchemeRequest request);
  // The same without running tasks: the slot fills in when the handler replies.
  std::shared_ptr<std::optional<SchemeResponse>> send_request(std::string_view scheme,
                                                              SchemeRequest request);
  // Posts a text through the message channel from a document at `document_url` and runs the
  // pending tasks.
  void post_message(std::string text, std::string document_url);
  // The same without running tasks, as a page that sends several messages in a row.
  void send_message(std::string text, std::string document_url);
  // Plays a navigation that has committed a new document at `url`.
  void commit_document(std::string url);

 private:
  friend class FakeBackend;
  void release();
  FakeBackend& backend_;
  FakeWindow& window_;
  WebViewSpec spec_;
  std::string url_;
  std::vector<std::string> evaluated_;
  bool destroyed_ = false;
  PhysicalPosition position_;
  std::optional<PhysicalSize> size_;  // none: the window's inner size
  bool auto_resize_ = true;
  bool focused_ = false;
  double zoom_ = 1.0;
  std::optional<Color> background_;
  bool visible_ = true;
  int data_clears_ = 0;
};

class FakeWindow final : public Window {
 public:
  FakeWindow(FakeBackend& backend, const WindowOptions& settings, WindowEvents events);

  const std::string& label() const override { return label_; }
  std::string title() const override { return title_; }
  void set_title(std::string_view title) override { title_ = std::string(title); }
  double scale_factor() const override { return scale_factor_; }
  PhysicalSize inner_size() const override { return inner_size_; }
  PhysicalSize outer_size() const override { return outer_size_; }
  PhysicalPosition inner_position() const override { return inner_position_; }
  PhysicalPosition outer_position() const override { return outer_position_; }
  bool is_visible() const override { return visible_; }
  bool is_focused() const override { return focused_; }
  bool is_maximized() const override { return maximized_; }
  bool is_minimized() const override { return minimized_; }
  bool is_fullscreen() const override { return fullscreen_; }
  bool is_resizable() const override { return resizable_; }
  Theme theme() const override { return state_.forced_theme.value_or(theme_); }
  std::vector<WebView*> webviews() override;
  void close() override;
  void destroy() override;

  bool is_decorated() const override { return state_.decorated; }
  bool is_maximizable() const override { return state_.maximizable; }
  bool is_minimizable() const override { return state_.minimizable; }
  bool is_closable() const override { return state_.closable; }
  bool is_enabled() const override { return state_.enabled; }
  bool is_always_on_top() const override { return state_.always_on_top; }
  std::optional<Monitor> current_monitor() const override;
  void set_resizable(bool resizable) override { resizable_ = resizable; }
  void set_maximizable(bool value) override { state_.maximizable = value; }
  void set_minimizable(bool value) override { state_.minimizable = value; }
  void set_closable(bool value) override { state_.closable = value; }
  void set_decorations(bool value) override { state_.decorated = value; }
  void set_always_on_top(bool value) override { state_.always_on_top = value; }
  void set_always_on_bottom(bool value) override { state_.always_on_bottom = value; }
  void set_fullscreen(bool fullscreen) override { fullscreen_ = fullscreen; }
  void set_focusable(bool value) override { state_.focusable = value; }
  void set_skip_taskbar(bool value) override { state_.skip_taskbar = value; }
  void set_visible_on_all_workspaces(bool value) override { state_.all_workspaces = value; }
  void set_enabled(bool value) override { state_.enabled = value; }
  Status set_cursor_grab(bool grab) override;
  void set_cursor_visible(bool value) override { state_.cursor_visible = value; }
  void set_cursor_icon(CursorIcon icon) override { state_.cursor_icon = icon; }
  void set_icon(const Image& icon) override { state_.icon = icon; }
  void set_ignore_cursor_events(bool value) override { state_.ignore_cursor_events = value; }
  void set_cursor_position(PhysicalPosition position) override;
  void set_size(PhysicalSize inner) override { resize(inner); }
  SizeConstraints size_constraints() const override { return state_.constraints; }
  void set_size_constraints(const SizeConstraints& c) override { state_.constraints = c; }
  void set_position(PhysicalPosition outer) override { move(outer); }
  void center() override;
  void maximize() override { maximized_ = true; }
  void unmaximize() override { maximized_ = false; }
  void minimize() override { minimized_ = true; }
  void unminimize() override { minimized_ = false; }
  void show() override { visible_ = true; }
  void hide() override { visible_ = false; }
  void focus() override { set_focused(true); }
  void set_background_color(std::optional<Color> color) override { state_.background = color; }
  void set_theme(std::optional<Theme> theme) override;
  void request_user_attention(std::optional<UserAttention> kind) override;
  Status start_dragging() override;
  Status start_resize_dragging(ResizeDirection direction) override;
  void set_progress(std::optional<ProgressState> state,
                    std::optional<std::uint64_t> percent) override {
    if (state) state_.progress_state = state;
    if (percent) state_.progress_percent = percent;
  }
  void set_overlay_icon(const std::optional<Image>& icon) override { state_.overlay = icon; }
  void set_content_protected(bool protect) override { state_.content_protected = protect; }
  // The windows profile answers the Windows menu system's refusals; the linux profile takes
  // any bar.
  Status set_menu(std::shared_ptr<MenuNode> menu) override;
  void popup_menu(std::shared_ptr<MenuNode> menu, std::optional<PhysicalPosition> at) override;
  void edit(EditCommand command) override { edits_.push_back(command); }
  void show_about(const AboutDialog& about) override { abouts_.push_back(about); }

  // ---- menus as the window shows them
  const std::shared_ptr<MenuNode>& menu() const { return menu_; }
  struct Popup {
    std::shared_ptr<MenuNode> menu;
    std::optional<PhysicalPosition> at;
  };
  const std::vector<Popup>& popups() const { return popups_; }
  const std::vector<EditCommand>& edits() const { return edits_; }
  const std::vector<AboutDialog>& abouts() const { return abouts_; }
  // The user activates `item` in this window's menu bar or one of its popups.
  void activate(MenuNode& item);

  // What the commands changed that the seam has no query for, for tests to read.
  struct State {
    bool decorated = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool enabled = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool focusable = true;
    bool skip_taskbar = false;
    bool all_workspaces = false;
    bool cursor_grabbed = false;
    bool cursor_visible = true;
    bool ignore_cursor_events = false;
    CursorIcon cursor_icon = CursorIcon::default_;
    std::optional<Image> icon;  // set by a command; the default icon is not recorded
    std::optional<PhysicalPosition> cursor_moved_to;  // in screen coordinates
    SizeConstraints constraints;
    std::optional<Color> background;
    std::optional<Theme> forced_theme;
    std::optional<UserAttention> attention;
    int attention_requests = 0;
    int drags = 0;
    std::optional<ResizeDirection> resize_drag;
    std::optional<ProgressState> progress_state;
    std::optional<std::uint64_t> progress_percent;  // as asked; the taskbar shows at most 100
    std::optional<Image> overlay;
    bool content_protected = false;
  };
  const State& state() const { return state_; }
  // The window system refuses the next pointer grab or drag with this text.
  void refuse_next(std::string message) { refusal_ = std::move(message); }

  // Test controls: change state as the window system would, raising the notifications.
  void resize(PhysicalSize inner);
  void move(PhysicalPosition outer);
  void set_focused(bool focused);
  // The desktop's theme changes; a theme the window was given stays in force.
  void set_system_theme(Theme theme);
  void set_scale_factor(double scale);
  void set_visible(bool visible) { visible_ = visible; }
  void set_maximized(bool maximized) { maximized_ = maximized; }
  void set_minimized(bool minimized) { minimized_ = minimized; }
  // A drag of files as the window system reports it; heard only while the window handles
  // drops, as the real backends do.
  void drag_enter(std::vector<std::string> paths, DragPosition position);
  void drag_over(DragPosition position);
  void drop(std::vector<std::string> paths, DragPosition position);
  void drag_leave();
  WindowEvents& events() { return events_; }
  bool destroyed() const { return destroyed_; }

 private:
  friend class FakeBackend;
  FakeBackend& backend_;
  std::string label_;
  std::string title_;
  double scale_factor_ = 1.0;
  PhysicalSize inner_size_;
  PhysicalSize outer_size_;
  PhysicalPosition inner_position_;
  PhysicalPosition outer_position_;
  bool visible_ = true;
  bool focused_ = false;
  bool maximized_ = false;
  bool minimized_ = false;
  bool fullscreen_ = false;
  bool resizable_ = true;
  Theme theme_ = Theme::light;
  bool drag_drop_ = true;
  WindowEvents events_;
  State state_;
  std::optional<std::string> refusal_;
  std::vector<FakeWebView*> webviews_;
  bool destroyed_ = false;
  std::shared_ptr<MenuNode> menu_;
  std::vector<Popup> popups_;
  std::vector<EditCommand> edits_;
  std::vector<AboutDialog> abouts_;
};

class FakeBackend final : public Backend {
 public:
  explicit FakeBackend(Profile profile = Profile::windows);
  ~FakeBackend() override;

  Profile profile() const override { return profile_; }
  std::shared_ptr<MainQueue> main_queue() const override { return queue_; }
  // Runs `ready`, then the pending tasks, and returns the exit code set by quit (0 if none).
  int run(std::function<void()> ready) override;
  void quit(int exit_code) override { exit_code_ = exit_code; }

  Result<Window*> create_window(const WindowOptions& settings, const Image& default_icon,
                                WindowEvents events) override;
  Result<WebView*> create_webview(Window& window, WebViewSpec spec) override;
  std::vector<Window*> windows() override;
  void set_app_theme(std::optional<Theme> theme) override;
  void set_menu_activated(std::function<void(MenuNode&, Window&)> fn) override {
    menu_activated_ = std::move(fn);
  }
  void menu_changed(const MenuNode& node, MenuChange change) override;
  std::vector<Monitor> monitors() override { return monitors_; }
  // The first monitor stands for the primary one.
  std::optional<Monitor> primary_monitor() override;
  std::optional<ScreenPoint> cursor_position() override { return cursor_; }
  const DirectorySource& directories() const override { return directories_; }

  // ---- test controls
  // Runs queued tasks, including those they queue, until none is left; returns how many ran.
  std::size_t run_pending();
  std::size_t pending() const;
  FakeDirectories& fake_directories() { return directories_; }
  void set_monitors(std::vector<Monitor> monitors) { monitors_ = std::move(monitors); }
  // None: the window system cannot report the pointer.
  void set_cursor(std::optional<ScreenPoint> at) { cursor_ = at; }
  FakeWindow* window(std::string_view label);
  FakeWebView* webview(std::string_view label);
  // The next create_webview fails with this text.
  void fail_next_webview(std::string message) { next_webview_error_ = std::move(message); }
  std::optional<int> exit_code() const { return exit_code_; }
  std::optional<Theme> app_theme() const { return app_theme_; }
  struct MenuChangeRecord {
    const MenuNode* node;
    MenuChange change;
  };
  // Every change the core announced, in order.
  const std::vector<MenuChangeRecord>& menu_changes() const { return menu_changes_; }

 private:
  friend class FakeWindow;
  friend class FakeWebView;
  void retire(FakeWindow& window);
  void retire(FakeWebView& webview);

  Profile profile_;
  std::shared_ptr<MainQueue> queue_;
  std::optional<Theme> app_theme_;
  std::vector<std::unique_ptr<FakeWindow>> windows_;
  std::vector<std::unique_ptr<FakeWebView>> webviews_;
  // Destroyed objects stay allocated until the backend goes, so a test holding a pointer
  // reads a destroyed object rather than freed memory.
  std::vector<std::unique_ptr<FakeWindow>> retired_windows_;
  std::vector<std::unique_ptr<FakeWebView>> retired_webviews_;
  std::vector<Monitor> monitors_;
  std::optional<ScreenPoint> cursor_ = ScreenPoint{};
  FakeDirectories directories_;
  std::optional<std::string> next_webview_error_;
  std::optional<int> exit_code_;
  std::function<void(MenuNode&, Window&)> menu_activated_;
  std::vector<MenuChangeRecord> menu_changes_;
};

}  // namespace ovu::platform::fake
