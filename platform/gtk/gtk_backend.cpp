#include "platform/gtk/gtk_backend.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gtk/directories.hpp"
#include "platform/gtk/monitors.hpp"
#include "platform/gtk/native_webview.hpp"
#include "platform/gtk/native_window.hpp"
#include "platform/gtk/page_channel.hpp"
#include "platform/gtk/web_contexts.hpp"

namespace ovu::platform::gtk {

namespace {

struct MainLoopDeleter {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

class NativeBackend final : public Backend, public WindowOwner {
 public:
  NativeBackend(std::string extension_dir, bool automation)
      : queue_(std::make_shared<MainQueue>(std::this_thread::get_id(), &NativeBackend::wake)),
        automation_(automation),
        contexts_(std::move(extension_dir)) {
    if (automation_) contexts_.allow_automation([this] { return view_for_session(); });
  }

  ~NativeBackend() override {
    queue_->close();
    windows_.clear();
    closed_windows_.clear();
    contexts_.clear();
  }

  Profile profile() const override { return Profile::linux; }

  std::shared_ptr<MainQueue> main_queue() const override { return queue_; }

  int run(std::function<void()> ready) override {
    // A quit that came before the loop ran ends this run at once.
    if (!std::exchange(quit_requested_, false)) {
      loop_.reset(g_main_loop_new(nullptr, FALSE));
      // A termination request (a logout, a service manager) ends the program as an empty
      // desktop would: the loop ends, and everything is torn down in order, so the engine
      // writes the profile out. It does not ask the windows: a page must not be able to keep
      // the process alive against the system.
      const guint terminate = g_unix_signal_add(SIGTERM, &NativeBackend::on_terminate, this);
      if (ready) post(std::move(ready));
      g_main_loop_run(loop_.get());
      g_source_remove(terminate);
      loop_.reset();
      quit_requested_ = false;
    }
    return exit_code_;
  }

  void quit(int exit_code) override {
    OVU_ASSERT_MAIN_THREAD(*queue_);
    exit_code_ = exit_code;
    quit_requested_ = true;
    if (loop_) g_main_loop_quit(loop_.get());
  }

  Result<Window*> create_window(const WindowOptions& settings, const Image& default_icon,
                                WindowEvents events) override {
    OVU_ASSERT_MAIN_THREAD(*queue_);
    windows_.push_back(
        std::make_unique<NativeWindow>(*this, settings, default_icon, std::move(events)));
    NativeWindow* window = windows_.back().get();
    if (!settings.theme && app_theme_) window->set_theme(app_theme_);
    // A window without a web view is shown at once; one that gets a web view is shown when
    // the web view is in place, so it never appears empty.
    pending_show_.push_back(window);
    post([this, window] { show_pending(window); });
    return static_cast<Window*>(window);
  }

  Result<WebView*> create_webview(Window& window, WebViewSpec spec) override {
    OVU_ASSERT_MAIN_THREAD(*queue_);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const auto& w) { return w.get() == &window; });
    if (it == windows_.end()) return error("window not found");
    NativeWindow& native = **it;
    if (!native.webviews().empty()) return error("the window already holds a web view");
    if (spec.data_directory && spec.data_directory->empty()) spec.data_directory.reset();
    auto context = contexts_.context_for(spec);
    if (!context) return Error{context.error()};
    // Only the context that lets sessions in has them: a web view with a profile or proxy of
    // its own is not one a driver can reach.
    const bool automated = automation_ && webkit_web_context_is_automation_allowed(*context);
    auto webview =
        std::make_unique<NativeWebView>(native, *context, std::move(spec), queue_, automated);
    WebView* result = webview.get();
    native.adopt_webview(std::move(webview));
    show_pending(&native);
    return result;
  }

  std::vector<Window*> windows() override {
    OVU_ASSERT_MAIN_THREAD(*queue_);
    std::vector<Window*> out;
    for (auto& window : windows_) out.push_back(window.get());
    return out;
  }

  void set_app_theme(std::optional<Theme> theme) override {
    OVU_ASSERT_MAIN_THREAD(*queue_);
    // GTK's own preference too, so dialogs and anything else GTK draws follow the windows; the
    // desktop's value comes back once the application stops choosing.
    GtkSettings* settings = gtk_settings_get_default();
    if (settings != nullptr) {
      if (!desktop_prefers_dark_) {
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        desktop_prefers_dark_ = dark != FALSE;
      }
      const bool dark = theme ? *theme == Theme::dark : *desktop_prefers_dark_;
      g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    }
    app_theme_ = theme;
    for (auto& window : windows_) window->set_theme(theme);
  }

  void set_menu_activated(std::function<void(MenuNode&, Window&)> fn) override {
    OVU_ASSERT_MAIN_THREAD(*queue_);
    menu_activated_ = std::move(fn);
  }

  void menu_changed(const MenuNode& node, MenuChange change) override {
    OVU_ASSERT_MAIN_THREAD(*queue_);
    for (auto& window : windows_) window->menu_changed(node, change);
  }

  std::vector<Monitor> monitors() override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return out;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      out.push_back(monitor_record(gdk_display_get_monitor(display, i)));
    }
    return out;
  }

  std::optional<Monitor> primary_monitor() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr) return std::nullopt;
    return monitor_record(monitor);
  }

  std::optional<ScreenPoint> cursor_position() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::nullopt;
    double x = 0;
    double y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y));
    const int scale = monitor != nullptr ? std::max(gdk_monitor_get_scale_factor(monitor), 1) : 1;
    return ScreenPoint{x * scale, y * scale};
  }

  const DirectorySource& directories() const override { return directories_; }

 private:
  // The idle source keeps the queue alive until it has run; g_idle_add_full is safe from any
  // thread and wakes the main context.
  static void wake(std::shared_ptr<MainQueue> queue) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](void* q) -> gboolean {
          (*static_cast<std::shared_ptr<MainQueue>*>(q))->run_pending();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<MainQueue>(std::move(queue)),
        [](void* q) { delete static_cast<std::shared_ptr<MainQueue>*>(q); });
  }

  static gboolean on_terminate(gpointer self) {
    static_cast<NativeBackend*>(self)->quit(0);
    return G_SOURCE_CONTINUE;
  }

  // A driver's session starts on the oldest open web view that no session has had yet: the
  // first window's. Pages cannot open windows of their own, so a session's requests for more
  // are refused.
  WebKitWebView* view_for_session() {
    OVU_ASSERT_MAIN_THREAD(*queue_);
    for (auto& window : windows_) {
      for (WebView* webview : window->webviews()) {
        auto* native = static_cast<NativeWebView*>(webview);
        if (native->handed_to_session()) continue;
        native->hand_to_session();
        return native->view();
      }
    }
    return nullptr;
  }

  void show_pending(NativeWindow* window) {
    auto it = std::find(pending_show_.begin(), pending_show_.end(), window);
    if (it == pending_show_.end()) return;
    pending_show_.erase(it);
    window->show_if_wanted();
  }

  MainQueue& queue() override { return *queue_; }

  // The callback may replace menus, change nodes or close the window: it runs on its own turn,
  // with the item kept alive by the task.
  void menu_item_activated(std::shared_ptr<MenuNode> item, NativeWindow& window) override {
    post([this, item = std::move(item), window = &window, alive = window.alive()] {
      if (alive.expired() || window->destroyed() || !menu_activated_) return;
      menu_activated_(*item, *window);
    });
  }

  void window_destroyed(NativeWindow& window) override {
    std::erase(pending_show_, &window);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const auto& w) { return w.get() == &window; });
    if (it == windows_.end()) return;
    // Freed on the next turn of the loop: the toolkit is still inside the window's destroy
    // handlers and the core is about to hear about it through the same wrapper.
    closed_windows_.push_back(std::move(*it));
    windows_.erase(it);
    post([this] { closed_windows_.clear(); });
  }

  std::shared_ptr<MainQueue> queue_;
  bool automation_ = false;
  std::unique_ptr<GMainLoop, MainLoopDeleter> loop_;
  int exit_code_ = 0;
  bool quit_requested_ = false;
  std::vector<std::unique_ptr<NativeWindow>> windows_;
  std::optional<Theme> app_theme_;
  std::function<void(MenuNode&, Window&)> menu_activated_;
  // What the desktop said before the application first chose a theme.
  std::optional<bool> desktop_prefers_dark_;
  std::vector<std::unique_ptr<NativeWindow>> closed_windows_;
  std::vector<NativeWindow*> pending_show_;
  WebContexts contexts_;
  LinuxDirectories directories_;
};

Result<std::string> find_extension_dir(const BackendOptions& options) {
  std::vector<std::string> candidates;
  if (options.web_extension_dir) {
    candidates.push_back(*options.web_extension_dir);
  } else {
    if (auto exe = LinuxDirectories().executable_dir()) {
      candidates.push_back(*exe + "/web-extensions");
      // An installed tree moved as a whole (a package unpacked under another root) keeps the
      // extension where it was relative to the executable.
      candidates.push_back(*exe + "/" OVU_WEB_EXTENSION_FROM_EXECUTABLE);
    }
    candidates.emplace_back(OVU_WEB_EXTENSION_INSTALL_DIR);
  }
  std::string tried;
  for (const auto& dir : candidates) {
    GCharPtr library(g_build_filename(dir.c_str(), kPageChannelLibrary, nullptr));
    if (g_file_test(library.get(), G_FILE_TEST_IS_REGULAR)) return dir;
    tried += (tried.empty() ? "" : ", ") + dir;
  }
  return error(std::string("the web process extension ") + kPageChannelLibrary +
               " is in none of: " + tried);
}

Result<std::unique_ptr<Backend>> open_backend(const BackendOptions& options,
                                              const ApplicationIdentity* identity) {
  // Before the display opens: GDK reads the program name as it connects.
  if (identity != nullptr) {
    g_set_prgname(identity->id.c_str());
    g_set_application_name(identity->name.c_str());
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name = g_getenv("DISPLAY");
    std::string message = "failed to open display";
    if (name != nullptr && *name != '\0') message += std::string(" \"") + name + "\"";
    return error(std::move(message));
  }
  // GDK would otherwise capitalise the program name for the class part of WM_CLASS, and the
  // desktop entry's StartupWMClass names the identifier as it is.
  if (identity != nullptr) gdk_set_program_class(identity->id.c_str());
  auto extension_dir = find_extension_dir(options);
  if (!extension_dir) return Error{extension_dir.error()};
  return std::unique_ptr<Backend>(
      std::make_unique<NativeBackend>(std::move(*extension_dir), options.automation));
}

}  // namespace

Result<std::unique_ptr<Backend>> create_backend(const BackendOptions& options) {
  return open_backend(options, nullptr);
}

Result<std::unique_ptr<Backend>> create_backend(const BackendOptions& options,
                                                const ApplicationIdentity& identity) {
  return open_backend(options, &identity);
}

}  // namespace ovu::platform::gtk
