#include "platform/win32/win32_backend.hpp"

#include <windows.h>

#include <ole2.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32/com.hpp"
#include "platform/win32/directories.hpp"
#include "platform/win32/monitors.hpp"
#include "platform/win32/native_webview.hpp"
#include "platform/win32/native_window.hpp"
#include "platform/win32/webview2_environment.hpp"
#include "platform/win32/webview2_runtime.hpp"
#include "platform/win32/wide.hpp"

namespace ovu::platform::win32 {

namespace {

// Posted to the queue's message-only window: run what the main queue holds.
constexpr UINT kWakeMessage = WM_APP + 1;

// A window class registered for the backend's life. One the process already has (a second
// backend at the same time) is used as it is and left registered.
class WindowClass {
 public:
  WindowClass() = default;
  WindowClass(const WindowClass&) = delete;
  WindowClass& operator=(const WindowClass&) = delete;
  ~WindowClass() {
    if (registered_) UnregisterClassW(name_.c_str(), GetModuleHandleW(nullptr));
  }

  Status register_class(std::wstring name, WNDPROC procedure, UINT style) {
    name_ = std::move(name);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // No brush: the windows paint their background themselves, in the colour the page chose.
    wc.lpszClassName = name_.c_str();
    if (RegisterClassExW(&wc) != 0) {
      registered_ = true;
      return ok_status();
    }
    if (GetLastError() == ERROR_CLASS_ALREADY_EXISTS) return ok_status();
    return error("runtime error: the window class could not be registered (" +
                 std::to_string(GetLastError()) + ")");
  }
  const std::wstring& name() const { return name_; }

 private:
  std::wstring name_;
  bool registered_ = false;
};

// OLE for the thread's life with the backend: COM in a single-threaded apartment, as WebView2
// and the taskbar want, and drag and drop.
class OleApartment {
 public:
  OleApartment() = default;
  OleApartment(const OleApartment&) = delete;
  OleApartment& operator=(const OleApartment&) = delete;
  ~OleApartment() {
    if (started_) OleUninitialize();
  }
  Status start() {
    const HRESULT hr = OleInitialize(nullptr);
    if (FAILED(hr)) {
      return error("runtime error: OLE could not start on the main thread (" + hresult_text(hr) +
                   "): the thread already uses COM in a multithreaded apartment");
    }
    started_ = true;
    return ok_status();
  }

 private:
  bool started_ = false;
};

class NativeBackend final : public Backend, public WindowHost, public WebViewHost {
 public:
  explicit NativeBackend(bool automation) : automation_(automation) {}

  Status open(const ApplicationIdentity& identity) {
    if (auto started = ole_.start(); !started) return started;
    make_process_dpi_aware();
    // Named after the application, as the Linux shell names its windows' class.
    std::wstring name = widen(identity.id.empty() ? std::string("ovu.desktop") : identity.id);
    if (auto made = window_class_.register_class(name, &NativeWindow::window_proc,
                                                 CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS);
        !made) {
      return made;
    }
    if (auto made = queue_class_.register_class(name + L".queue", &NativeBackend::queue_proc, 0);
        !made) {
      return made;
    }
    queue_window_.reset(CreateWindowExW(0, queue_class_.name().c_str(), L"", 0, 0, 0, 0, 0,
                                        HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr));
    if (!queue_window_) {
      return error("runtime error: the message window could not be created (" +
                   std::to_string(GetLastError()) + ")");
    }
    HWND target = queue_window_.get();
    queue_ = std::make_shared<MainQueue>(std::this_thread::get_id(),
                                         [target](const std::shared_ptr<MainQueue>&) {
                                           // Any thread may post to a window of another.
                                           PostMessageW(target, kWakeMessage, 0, 0);
                                         });
    SetWindowLongPtrW(target, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Asked once: the answer decides for the whole run whether web views can be made.
    runtime_version_ = installed_runtime_version();
    return ok_status();
  }

  ~NativeBackend() override {
    if (queue_) queue_->close();
    // The core is gone or going: nothing a window does while the others close may reach it.
    for (auto& window : windows_) window->silence();
    windows_.clear();
    closed_windows_.clear();
    if (queue_window_) SetWindowLongPtrW(queue_window_.get(), GWLP_USERDATA, 0);
    queue_window_.reset();
  }

  Profile profile() const override { return Profile::windows; }

  std::shared_ptr<MainQueue> main_queue() const override { return queue_; }

  int run(std::function<void()> ready) override {
    OVU_ASSERT_MAIN_THREAD(*queue_);
    // A quit that came before the loop ran ends this run at once.
    if (std::exchange(quit_requested_, false)) return exit_code_;
    running_ = true;
    if (ready) post(std::move(ready));
    MSG msg{};
    while (true) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        exit_code_ = static_cast<int>(msg.wParam);
        break;
      }
      if (got == -1) break;  // only for a bad window filter, which this loop has not
      if (offer_to_accelerators(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    running_ = false;
    quit_requested_ = false;
    return exit_code_;
  }

  void quit(int exit_code) override {
    OVU_ASSERT_MAIN_THREAD(*queue_);
    exit_code_ = exit_code;
    if (running_) {
      PostQuitMessage(exit_code);
    } else {
      quit_requested_ = true;
    }
  }

  Result<Window*> create_window(const WindowOptions& options, const Image& default_icon,
                                WindowEvents events) override {
    OVU_ASSERT_MAIN_THREAD(*queue_);
    auto made = NativeWindow::create(*this, options, default_icon, std::move(events));
    if (!made) return Error{made.error()};
    NativeWindow* window = made->get();
    windows_.push_back(std::move(*made));
    if (!options.theme && app_theme_) window->set_theme(app_theme_);
    // A window without a web view is shown on the next turn; one that gets a web view in this
    // turn is shown when the web view is in place, so it never appears empty.
    pending_show_.push_back(window);
    post([this, window] { show_pending(window); });
    return static_cast<Window*>(window);
  }

  Result<WebView*> create_webview(Window& window, WebViewSpec spec) override {
    OVU_ASSERT_MAIN_THREAD(*queue_);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const auto& w) { return w.get() == &window; });
    if (it == windows_.end()) return error("window not found");
    NativeWindow* native = it->get();
    // Not shown behind the dialog below, nor empty after a failure.
    std::erase(pending_show_, native);
    if (!runtime_version_) {
      show_missing_runtime_dialog();
      return error(std::string(kMissingRuntimeError));
    }
    auto environment = environment_for(spec);
    if (!environment) return Error{environment.error()};
    auto made =
        NativeWebView::create(*this, *native, environment->get(), std::move(spec), automation_);
    if (!made) return Error{made.error()};
    NativeWebView* webview = made->get();
    native->add_webview(std::move(*made));
    native->show_if_wanted();
    return static_cast<WebView*>(webview);
  }

  std::vector<Window*> windows() override {
    OVU_ASSERT_MAIN_THREAD(*queue_);
    std::vector<Window*> out;
    for (auto& window : windows_) out.push_back(window.get());
    return out;
  }

  void set_app_theme(std::optional<Theme> theme) override {
    OVU_ASSERT_MAIN_THREAD(*queue_);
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

  std::vector<Monitor> monitors() override { return all_monitors(); }

  std::optional<Monitor> primary_monitor() override { return win32::primary_monitor(); }

  std::optional<ScreenPoint> cursor_position() override { return win32::cursor_position(); }

  const DirectorySource& directories() const override { return directories_; }

 private:
  // ---- WindowHost, WebViewHost
  MainQueue& queue() override { return *queue_; }

  // WebView2 answers through the message loop. The main queue waits meanwhile: its tasks were
  // sent after the one waiting here and must not run before it has finished.
  Status wait_for(const std::function<bool()>& done, std::string_view what) override {
    ++queue_holds_;
    Status outcome = ok_status();
    MSG msg{};
    while (!done()) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        // The outer loop must see the quit too.
        PostQuitMessage(static_cast<int>(msg.wParam));
        outcome =
            error("runtime error: the shell is ending while waiting for " + std::string(what));
        break;
      }
      if (got == -1) break;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (--queue_holds_ == 0 && std::exchange(wake_missed_, false))
      PostMessageW(queue_window_.get(), kWakeMessage, 0, 0);
    return outcome;
  }

  const std::wstring& window_class() const override { return window_class_.name(); }

  // The callback may replace menus, change nodes or close the window: it runs on its own turn,
  // with the item kept alive by the task.
  void menu_activated(std::shared_ptr<MenuNode> item, NativeWindow& window) override {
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
    // Freed on the next turn: Windows is still inside the window's procedure, and the core is
    // about to hear about it through the same object.
    closed_windows_.push_back(std::move(*it));
    windows_.erase(it);
    post([this] { closed_windows_.clear(); });
  }

  void show_pending(NativeWindow* window) {
    auto it = std::find(pending_show_.begin(), pending_show_.end(), window);
    if (it == pending_show_.end()) return;
    pending_show_.erase(it);
    window->show_if_wanted();
  }

  // Drains the main queue, unless a wait for WebView2 holds it. A modal loop of Windows' own (a
  // menu, a dialog, the user moving the window) dispatches posted messages too, so work from
  // other threads is not held up by one.
  static LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != kWakeMessage) return DefWindowProcW(hwnd, message, wparam, lparam);
    auto* backend = reinterpret_cast<NativeBackend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (backend == nullptr) return 0;
    if (backend->queue_holds_ > 0) {
      backend->wake_missed_ = true;
    } else {
      backend->queue_->run_pending();
    }
    return 0;
  }

  // The environment for the spec's data folder and browser arguments, made on first use. Web
  // views that differ in either never share one, so a web view with its own proxy or
  // arguments never changes another's.
  Result<ComPtr<ICoreWebView2Environment>> environment_for(const WebViewSpec& spec) {
    const std::wstring folder = spec.data_directory ? widen(*spec.data_directory) : L"";
    const std::wstring arguments = widen(spec.browser_args);
    for (const auto& known : environments_) {
      if (known.folder == folder && known.arguments == arguments) return known.environment;
    }
    if (!loader_) {
      auto loaded = WebView2Loader::load();
      if (!loaded) return Error{loaded.error()};
      loader_.emplace(std::move(*loaded));
    }
    auto creation =
        std::make_shared<std::pair<std::optional<HRESULT>, ComPtr<ICoreWebView2Environment>>>();
    auto completed = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [creation](HRESULT result, ICoreWebView2Environment* environment) {
          if (creation->first) return S_OK;
          creation->first = result;
          creation->second = ComPtr<ICoreWebView2Environment>::ref(environment);
          return S_OK;
        });
    const auto options = make_environment_options({spec.browser_args, "", false});
    if (auto asked = loader_->create_environment(folder, options.get(), completed.get()); !asked)
      return Error{asked.error()};
    if (auto waited =
            wait_for([&] { return creation->first.has_value(); }, "the WebView2 environment");
        !waited) {
      return Error{waited.error()};
    }
    if (auto failed = environment_error(*creation->first, folder);
        !failed.empty() || !creation->second) {
      return error(failed.empty() ? "runtime error: WebView2 made no environment" : failed);
    }
    environments_.push_back({folder, arguments, creation->second});
    return creation->second;
  }

  // Keys go to the menus' accelerators of the window they were typed in (the message's own
  // window may be a child, such as a web view's host) before anything else sees them.
  bool offer_to_accelerators(MSG& msg) {
    if (msg.hwnd == nullptr || msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST) return false;
    HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    for (auto& window : windows_) {
      if (window->hwnd() == root) return window->translate_accelerator(msg);
    }
    return false;
  }

  // Declared first, so it ends last: every window and COM object of the backend goes first.
  OleApartment ole_;
  WindowClass window_class_;
  WindowClass queue_class_;
  WindowHandle queue_window_;
  std::shared_ptr<MainQueue> queue_;
  bool automation_ = false;
  std::optional<std::string> runtime_version_;
  // Loaded with the first web view, and kept: the environments run code of it.
  std::optional<WebView2Loader> loader_;
  struct KnownEnvironment {
    std::wstring folder;
    std::wstring arguments;
    ComPtr<ICoreWebView2Environment> environment;
  };
  std::vector<KnownEnvironment> environments_;
  int queue_holds_ = 0;
  bool wake_missed_ = false;
  bool running_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;
  std::vector<std::unique_ptr<NativeWindow>> windows_;
  std::vector<std::unique_ptr<NativeWindow>> closed_windows_;
  std::vector<NativeWindow*> pending_show_;
  std::optional<Theme> app_theme_;
  std::function<void(MenuNode&, Window&)> menu_activated_;
  WindowsDirectories directories_;
};

}  // namespace

Result<std::unique_ptr<Backend>> create_backend(const BackendOptions& options,
                                                const ApplicationIdentity& identity) {
  auto backend = std::make_unique<NativeBackend>(options.automation);
  if (auto opened = backend->open(identity); !opened) return Error{opened.error()};
  return std::unique_ptr<Backend>(std::move(backend));
}

}  // namespace ovu::platform::win32
