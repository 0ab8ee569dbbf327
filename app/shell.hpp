#pragma once

// Start-up after the configuration exists: the command bridge, the configured windows with
// their web views, and the end of the process when the last window is gone.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/context.hpp"
#include "platform/platform.hpp"

namespace ovu {

namespace bridge {
class Bridge;
}

// What the backend needs of a window's settings to open it.
platform::WindowOptions window_options(const WindowSettings& settings);

class Shell {
 public:
  Shell(platform::Backend& backend, const AppContext& context, std::string invoke_key);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the event loop until the last window closes; the setup step runs once the loop does,
  // and its failure is fatal. Returns the loop's exit code.
  int run();

  // Creates every configured window whose create flag is set, in list order.
  Status setup();

  // One window and, unless told otherwise, its web view with the same label, as the setup step
  // and window creation by pages do it. Main thread.
  Result<platform::Window*> create_window(const WindowSettings& settings, bool with_webview = true);

  bridge::Bridge& bridge() { return *bridge_; }

 private:
  std::string webview_address(const WindowSettings& settings) const;
  bool has_webview(const std::string& label) const;
  // The web view of a window, equipped with the bridge.
  Result<platform::WebViewSpec> webview_spec(const WindowSettings& settings);
  void window_destroyed(const std::string& label);

  // Sizes and positions arrive faster than pages can run scripts during a live resize or move:
  // only the latest of each is kept per window, and one posted task emits them once the burst
  // of window-system events has been handled.
  struct Pending {
    std::optional<platform::PhysicalSize> size;
    std::optional<platform::PhysicalPosition> position;
    bool flush_posted = false;
  };
  void schedule_flush(const std::string& label);
  void flush(const std::string& label);
  void emit_window_event(const std::string& label, const std::string& event,
                         const std::string& payload);

  platform::Backend& backend_;
  const AppContext& context_;
  std::unique_ptr<bridge::Bridge> bridge_;
  std::map<std::string, platform::Window*> open_windows_;
  std::map<std::string, Pending> pending_;
  // Tasks posted to the main queue may outlive the shell; they find this gone.
  std::shared_ptr<bool> alive_;
};

}  // namespace ovu
