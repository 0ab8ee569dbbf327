#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/platform.hpp"

namespace ovu::platform::gtk {

// WebKit keeps custom schemes, the network session (its proxy included) and the profile per web
// context, so web views share one context when they share a data folder and a proxy. A proxy
// is never set on a context other web views use: a web view with a proxy gets a context, and a
// profile, of its own for that proxy.
class WebContexts {
 public:
  // Every context loads the web process extension from `extension_dir`.
  explicit WebContexts(std::string extension_dir) : extension_dir_(std::move(extension_dir)) {}
  ~WebContexts() { clear(); }
  WebContexts(const WebContexts&) = delete;
  WebContexts& operator=(const WebContexts&) = delete;

  // Lets WebDriver sessions in. WebKit allows them on one context of a process, so the first
  // context made from now on takes them: the one of the first web view. A session that asks
  // for a web view to start on gets what `session_view` answers (none makes it fail).
  void allow_automation(std::function<WebKitWebView*()> session_view) {
    session_view_ = std::move(session_view);
  }

  // The context for a new web view, with the view's schemes registered on it.
  Result<WebKitWebContext*> context_for(const WebViewSpec& spec);
  void clear();

 private:
  struct Entry {
    GObjectPtr<WebKitWebContext> context;
    std::set<std::string> schemes;
  };
  Result<Entry*> entry_for(const WebViewSpec& spec);
  Result<GObjectPtr<WebKitWebsiteDataManager>> data_manager_for(const WebViewSpec& spec);
  void open_to_automation(WebKitWebContext* context);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_session_wants_view(WebKitAutomationSession*, gpointer self);

  std::string extension_dir_;
  // By kind of profile (ephemeral, engine default, data folder), folder and proxy.
  std::map<std::string, Entry> contexts_;
  std::function<WebKitWebView*()> session_view_;
  bool automation_opened_ = false;
  GObjectPtr<WebKitAutomationSession> session_;
};

}  // namespace ovu::platform::gtk
