#pragma once

// The page bridge as start-up code uses it: one object that equips every new web view with the
// init scripts, the content scheme, the invoke endpoint and the message fallback, and routes
// their invocations through the access check to the command groups.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "app/permissions.hpp"
#include "bridge/access.hpp"
#include "bridge/command.hpp"
#include "bridge/content_scheme.hpp"
#include "bridge/invoke.hpp"
#include "bridge/registry.hpp"
#include "bridge/webview_ref.hpp"
#include "platform/platform.hpp"

namespace ovu::bridge {

// Settings the product leaves at their defaults; tests set them.
struct BridgeOptions {
  std::vector<std::string> registered_schemes;            // the shell's custom-scheme registry
  std::optional<ContentSchemeSettings> content_settings;  // default: from the security config
  NonceSource nonce = random_nonce;
};

class Bridge {
 public:
  Bridge(platform::Backend& backend, const AppConfig& config, const PermissionTable& table,
         const AssetTable& assets, std::string invoke_key);
  Bridge(platform::Backend& backend, const AppConfig& config, AccessTables tables,
         const AssetTable& assets, std::string invoke_key, BridgeOptions options);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  ~Bridge();

  // Adds the init scripts, the content scheme and the invoke endpoint (in that order) and the
  // message handler to a web view about to be created in the window `window_label`, with the
  // web view's https-scheme setting.
  Status prepare_webview(platform::WebViewSpec& spec, std::string_view window_label,
                         bool use_https_scheme = false);
  void webview_created(platform::WebView& webview);    // after Backend::create_webview
  void webview_destroyed(platform::WebView& webview);  // requests then answer 500 / are ignored

  // Later groups replace the empty ones here, before the first web view is prepared.
  Registry& registry() { return registry_; }
  SharedState& shared() { return shared_; }
  const std::string& invoke_transport() const { return invoke_transport_; }

 private:
  platform::Backend& backend_;
  const AppConfig& config_;
  SharedState shared_;
  Registry registry_;
  Dispatcher dispatcher_;
  InvokeHandler invoke_;
  ContentScheme content_;
  std::string invoke_transport_;
  // Prepared but not created yet, and live web views.
  std::vector<std::shared_ptr<WebViewRef>> pending_;
  std::map<platform::WebView*, std::shared_ptr<WebViewRef>> live_;
};

}  // namespace ovu::bridge
