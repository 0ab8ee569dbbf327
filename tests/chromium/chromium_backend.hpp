#pragma once

// A test backend with the windows profile whose web views are tabs of a headless Chromium,
// driven over the DevTools protocol. WebView2 is Chromium: what the windows profile's page side
// meets there (CORS preflights, header handling, trustworthy localhost origins, content
// policies) shows here. The windows themselves are those of another backend (the GTK one in the
// engine tests); only the web views are Chromium's. The product never links this.
//
// The web views give the seam the meanings the WebView2 web view gives it: window.ipc over the
// engine's own channel, registered first, then the init scripts in order before the first
// navigation; requests to http(s)://<scheme>.localhost/* answered by the scheme's handler;
// each message with the address of the document that posted it; a document commit per new
// main-frame document.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/platform.hpp"
#include "tests/chromium/cdp_pipe.hpp"

namespace ovu::chromium_test {

// One request a web view's scheme handler answered, as Chromium sent it and as it went back.
struct SchemeExchange {
  platform::SchemeRequest request;
  platform::SchemeResponse response;
};

struct ChromiumOptions {
  std::string executable = "/usr/bin/chromium";
  std::vector<std::string> args;
};

class ChromiumBackend : public platform::Backend {
 public:
  // `windows` provides the windows, the main loop and the queue; it must run the default GLib
  // main context.
  static Result<std::unique_ptr<ChromiumBackend>> create(std::unique_ptr<platform::Backend> windows,
                                                         const ChromiumOptions& options = {});
  ~ChromiumBackend() override;

  CdpPipe& cdp() { return *cdp_; }
  // Problems the web views met on the protocol (a refused command, a lost browser).
  const std::vector<std::string>& failures() const { return failures_; }
  // Every exchange of every web view's scheme handlers, in the order they were answered.
  const std::vector<SchemeExchange>& exchanges() const { return exchanges_; }
  // The pages' console messages ("warn: text ...") and uncaught exceptions ("exception: ..."),
  // in arrival order.
  const std::vector<std::string>& console() const { return console_; }
  // The document address each message of the pages was attributed to, in arrival order.
  const std::vector<std::string>& message_documents() const { return message_documents_; }
  // Every request Chromium paused for the schemes' hosts, answered or not yet.
  const std::vector<platform::SchemeRequest>& scheme_requests() const { return requests_; }

  // Evaluates `expression` in `webview`'s top document, awaiting a promise it gives; `done`
  // gets the value as JSON, or the failure (an exception's description) with a null value.
  using Evaluated = std::function<void(const nlohmann::json& value, const std::string& failure)>;
  void evaluate(platform::WebView& webview, const std::string& expression, Evaluated done);

  platform::Profile profile() const override { return platform::Profile::windows; }
  std::shared_ptr<platform::MainQueue> main_queue() const override;
  int run(std::function<void()> ready) override;
  void quit(int exit_code) override;
  Result<platform::Window*> create_window(const platform::WindowOptions& options,
                                          const platform::Image& default_icon,
                                          platform::WindowEvents events) override;
  Result<platform::WebView*> create_webview(platform::Window& window,
                                            platform::WebViewSpec spec) override;
  std::vector<platform::Window*> windows() override;
  void set_app_theme(std::optional<platform::Theme> theme) override;
  void set_menu_activated(
      std::function<void(platform::MenuNode& item, platform::Window& window)> fn) override;
  void menu_changed(const platform::MenuNode& node, platform::MenuChange change) override;
  std::vector<platform::Monitor> monitors() override;
  std::optional<platform::Monitor> primary_monitor() override;
  std::optional<platform::ScreenPoint> cursor_position() override;
  const platform::DirectorySource& directories() const override;

 private:
  class Window;
  class WebView;
  friend class Window;
  friend class WebView;

  ChromiumBackend() = default;
  void window_gone(Window* window);
  Window* wrapper_of(platform::Window& inner);
  // Remembers the origin of a document a web view showed, so clearing can name it.
  void saw_origin(const std::string& url);

  std::unique_ptr<platform::Backend> inner_;
  std::unique_ptr<CdpPipe> cdp_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::string> failures_;
  std::vector<SchemeExchange> exchanges_;
  std::vector<platform::SchemeRequest> requests_;
  std::vector<std::string> console_;
  std::vector<std::string> message_documents_;
  std::set<std::string> origins_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ovu::chromium_test
