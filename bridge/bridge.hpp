#pragma once

// The page bridge as start-up code uses it: one object that equips every new web view with the
// init scripts, the content scheme, the invoke endpoint and the message fallback, and routes
// their invocations through the access check to the command groups.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/access.hpp"
#include "bridge/channel.hpp"
#include "bridge/command.hpp"
#include "bridge/content_scheme.hpp"
#include "bridge/events.hpp"
#include "bridge/invoke.hpp"
#include "bridge/registry.hpp"
#include "bridge/webview_ref.hpp"
#include "model/config.hpp"
#include "model/permissions.hpp"
#include "platform/platform.hpp"

namespace ovu::bridge {

// Settings the product leaves at their defaults; tests set them.
struct BridgeOptions {
  std::vector<std::string> registered_schemes;            // the shell's custom-scheme registry
  std::optional<ContentSchemeSettings> content_settings;  // default: from the security config
  NonceSource nonce = random_nonce;
};

// How many entries the bridge's tables hold, for a long-running benchmark to watch; nothing of
// it reaches a page.
struct TableSizes {
  std::size_t listeners = 0;  // page and native event listeners
  std::size_t resources = 0;  // objects in every resource table
  std::size_t channels = 0;   // channels alive
  std::size_t parked = 0;     // channel messages waiting for their fetch
  std::size_t menus = 0;      // activation channels and shown menu bars
  std::size_t webviews = 0;   // web views prepared or alive
};

class Bridge {
 public:
  // `groups`: the command groups pages can reach; the bridge adds its channel group.
  Bridge(platform::Backend& backend, const AppConfig& config, const PermissionTable& table,
         const AssetTable& assets, std::string invoke_key, Registry groups);
  Bridge(platform::Backend& backend, const AppConfig& config, AccessTables tables,
         const AssetTable& assets, std::string invoke_key, Registry groups, BridgeOptions options);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  ~Bridge();

  // Adds the init scripts, the content scheme and the invoke endpoint (in that order) and the
  // message handler to a web view about to be created in the window `window_label`, with the
  // web view's https-scheme setting.
  Status prepare_webview(platform::WebViewSpec& spec, std::string_view window_label,
                         bool use_https_scheme = false);
  void webview_created(platform::WebView& webview);  // after Backend::create_webview
  // Requests then answer 500 or are ignored; its parked channel data is dropped.
  void webview_destroyed(platform::WebView& webview);

  // Tests add groups here, before the first web view is prepared.
  Registry& registry();
  Services& services();
  ChannelDataQueue& channel_data();
  // The listener table: the shell emits its window events and listens here.
  Events& events();
  const std::string& invoke_transport() const;
  // Main thread.
  TableSizes table_sizes() const;

 private:
  // What the web views' handlers reach. The platform may hold those handlers past the
  // bridge's end, so they keep only a weak reference and find nothing once the bridge is gone.
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace ovu::bridge
