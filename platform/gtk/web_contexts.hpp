#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/platform.hpp"

namespace ovu::platform::gtk {

// WebKit keeps custom schemes, the network session and the profile per web context, so web
// views that share a data folder share one context; web views without a persistent folder share
// one ephemeral context.
class WebContexts {
 public:
  // Every context loads the web process extension from `extension_dir`.
  explicit WebContexts(std::string extension_dir) : extension_dir_(std::move(extension_dir)) {}

  // The context for a new web view, with the view's schemes registered on it.
  Result<WebKitWebContext*> context_for(const WebViewSpec& spec);
  void clear() { contexts_.clear(); }

 private:
  struct Entry {
    GObjectPtr<WebKitWebContext> context;
    std::set<std::string> schemes;
  };
  Result<Entry*> entry_for(const std::optional<std::string>& folder);

  std::string extension_dir_;
  std::map<std::string, Entry> contexts_;  // by data folder; "" is the ephemeral one
};

}  // namespace ovu::platform::gtk
