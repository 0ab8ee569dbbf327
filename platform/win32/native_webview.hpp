#pragma once

// A WebView2 web view: a controller on its window's client area and the browser behind it.
// Creation is asynchronous in WebView2; the backend waits for it (running the message loop but
// not the main queue), so the rest of the shell sees a web view that exists once made.

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "platform/win32/win_handle.hpp"

namespace ovu::platform::win32 {

class NativeWindow;

// What a web view needs of the backend that makes it.
class WebViewHost {
 public:
  virtual MainQueue& queue() = 0;
  // Runs the message loop, without the main queue's tasks, until `done` holds. Fails when the
  // loop is asked to end first; `what` names the awaited step in the error.
  virtual Status wait_for(const std::function<bool()>& done, std::string_view what) = 0;

 protected:
  ~WebViewHost() = default;
};

class NativeWebView final : public WebView {
 public:
  // Makes the web view on `window` in `environment`, applies the spec (settings, custom
  // schemes, init scripts) and starts the first navigation. `automated`: made for a WebDriver
  // session (BackendOptions::automation).
  static Result<std::unique_ptr<NativeWebView>> create(WebViewHost& host, NativeWindow& window,
                                                       ICoreWebView2Environment* environment,
                                                       WebViewSpec spec, bool automated);
  ~NativeWebView() override;
  NativeWebView(const NativeWebView&) = delete;
  NativeWebView& operator=(const NativeWebView&) = delete;

  const std::string& label() const override { return label_; }
  Window& window() override;
  std::string url() const override;
  void navigate(std::string_view url) override;
  void evaluate_script(std::string_view script) override;
  PhysicalPosition position() const override;
  PhysicalSize size() const override;
  void set_position(PhysicalPosition position) override;
  void set_size(PhysicalSize size) override;
  void set_auto_resize(bool on) override;
  void focus() override;
  void set_zoom(double factor) override;
  void set_background(Color color) override;
  void set_visible(bool visible) override;
  void clear_browsing_data(std::function<void(Status)> done) override;
  void close() override;

  // ---- for the window
  // The client area changed size: a web view that fills it, or follows it, follows.
  void window_resized();
  // The window moved on the screen; the browser places its own popups from it.
  void window_moved();
  bool has_focus() const;
  // Runs an editing command in the page, as its keyboard shortcut would.
  void edit(EditCommand command);
  // The window is going: from now on nothing reaches the page or the core.
  void detach();

 private:
  NativeWebView(WebViewHost& host, NativeWindow& window, WebViewSpec& spec, bool automated);
  Status start(ICoreWebView2Environment* environment, WebViewSpec& spec);
  Status make_controller(ICoreWebView2Environment* environment, bool incognito);
  void apply_settings(const WebViewSpec& spec);
  Status listen();
  Status add_scripts(const std::vector<InitScript>& scripts);
  void on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  void on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
  const SchemeHandler* handler_for(std::string_view uri) const;
  RECT client_rect() const;
  RECT current_bounds() const;
  void place(RECT bounds);

  WebViewHost& host_;
  NativeWindow& window_;
  std::string label_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  MessageHandler on_message_;
  std::function<void(std::string url)> on_document_committed_;
  std::function<void()> on_closed_;
  bool automated_ = false;

  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  // ExecuteScript's results are not wanted, but the call asks for a handler: one serves all.
  ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> ignore_result_;

  // Physical pixels inside the client area; none while the web view fills it.
  std::optional<RECT> bounds_;
  bool auto_resize_ = true;
  bool visible_ = true;       // as the core wants it
  bool minimized_ = false;    // the window is, so nothing is shown whatever the core wants
  SIZE last_client_{-1, -1};  // the client size at the last placement
  // Replies and completions that come after the web view has gone hold a weak reference.
  std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace ovu::platform::win32
