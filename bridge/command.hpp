#pragma once

// What a command group sees of one invocation, and the interface every group implements.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "app/permissions.hpp"  // CommandGrant
#include "bridge/invoke.hpp"
#include "bridge/webview_ref.hpp"
#include "platform/platform.hpp"

namespace ovu::bridge {

// State every group may use; lives as long as the bridge.
struct SharedState {
  platform::Backend& backend;
  const AppConfig& config;
  platform::Profile profile;
};

struct Invocation {
  // The command name piece for a group ("title" of "plugin:window|title"); the whole command
  // text for an application command.
  std::string command;
  InvokeRequest request;
  Responder responder;
  std::shared_ptr<WebViewRef> webview;  // the calling web view
  // The grants that let this call through, in table order; empty when none was needed.
  std::vector<CommandGrant> access;
  SharedState& shared;

  const std::string& webview_label() const { return webview->label(); }
  const std::string& window_label() const { return webview->window_label(); }
};

class CommandGroup {
 public:
  virtual ~CommandGroup() = default;
  virtual std::string_view name() const = 0;
  // The group's script for every document, unwrapped; none for most groups.
  virtual std::optional<std::string> page_script() const { return std::nullopt; }
  // Runs on the main thread. Returns false, leaving the invocation untouched, for a command
  // the group does not know. Otherwise the group owns the responder from here on; it may move
  // it to another thread and answer later.
  virtual bool handle(Invocation& invocation) = 0;
};

}  // namespace ovu::bridge
