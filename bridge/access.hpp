#pragma once

// Who may call what: the caller's origin, the grants of the permission table that match it,
// and the gate every decoded invocation passes on its way to a command group.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.hpp"
#include "bridge/registry.hpp"
#include "model/permissions.hpp"
#include "model/url.hpp"
#include "platform/profile.hpp"

namespace ovu::bridge {

struct CallerOrigin {
  bool local = false;
  Url url;  // the caller's URL
};

class OriginClassifier {
 public:
  // `frontend_url`: the configured web application address; empty when none is configured.
  // `registered_schemes`: custom schemes of the shell's scheme registry (none in the product).
  OriginClassifier(platform::Profile profile, std::string_view frontend_url,
                   std::vector<std::string> registered_schemes = {});

  CallerOrigin classify(const Url& caller) const;

 private:
  bool is_content_address(const Url& caller) const;
  bool is_registered_scheme(const Url& caller) const;

  platform::Profile profile_;
  std::optional<Url> frontend_;
  std::vector<std::string> registered_schemes_;
};

// The content scheme's base address for a web view: http(s)://orvek.localhost on the windows
// profile, orvek://localhost on linux.
std::string content_base_address(platform::Profile profile, bool use_https_scheme);

using GrantMap = ovu::GrantMap;

// What the check reads of the permission table.
struct AccessTables {
  const GrantMap& allowed;
  const GrantMap& denied;
  bool has_own_manifest = false;

  static AccessTables of(const PermissionTable& table) {
    return {table.allowed_table(), table.denied_table(), table.has_own_manifest()};
  }
};

// The grants that let this caller run the command, in table order; none when refused.
std::optional<std::vector<CommandGrant>> resolve_access(const AccessTables& tables,
                                                        std::string_view command,
                                                        std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const CallerOrigin& origin);

struct CommandSplit {
  bool is_group = false;  // "plugin:" prefix
  std::string group;
  std::string name;
};
CommandSplit split_command(std::string_view command);

class Dispatcher {
 public:
  // The tables are fixed before the first page loads and never written afterwards, so they
  // are read without a lock.
  Dispatcher(AccessTables tables, OriginClassifier classifier, const Registry& registry,
             Services& services);

  // Main thread: runs the access check and hands the invocation to its group, or answers the
  // refusal through the responder.
  void dispatch(InvokeRequest request, Responder responder,
                const std::shared_ptr<WebViewRef>& webview);

 private:
  AccessTables tables_;
  OriginClassifier classifier_;
  const Registry& registry_;
  Services& services_;
};

}  // namespace ovu::bridge
