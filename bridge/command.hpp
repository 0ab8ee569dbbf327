#pragma once

// What a command group sees of one invocation, the services groups share, and the command
// table every group is built from.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "bridge/invoke.hpp"
#include "bridge/resources.hpp"
#include "bridge/webview_ref.hpp"
#include "model/config.hpp"
#include "model/permissions.hpp"  // CommandGrant
#include "platform/platform.hpp"

namespace ovu::bridge {

class ChannelDataQueue;
class Events;
class Menus;

// What the groups share, owned by the bridge and alive as long as it. Groups reach the
// platform and the configuration through here, never through start-up code.
struct Services {
  platform::Backend& backend;
  std::shared_ptr<platform::MainQueue> main;
  const AppConfig& config;
  platform::Profile profile;
  std::shared_ptr<ChannelDataQueue> channel_data;
  // The listener table; none in tests that build services by hand.
  std::shared_ptr<Events> events = nullptr;
  // Main thread: opens a window from its settings, with its web view or without one. Windows
  // belong to the shell above the groups, which installs this; none in tests that build
  // services by hand.
  std::function<Status(const WindowSettings& settings, bool with_webview)> create_window = nullptr;
  // The windows' and the application's resource tables (web views hold their own).
  std::shared_ptr<SharedResources> resources = std::make_shared<SharedResources>();
  // Menu bars, the application menu and the activation channels; none in tests that build
  // services by hand.
  std::shared_ptr<Menus> menus = nullptr;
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
  Services& services;

  const std::string& webview_label() const { return webview->label(); }
  const std::string& window_label() const { return webview->window_label(); }
};

// Runs one command. It owns the invocation's responder from then on and may move it to
// another thread and answer later.
using Handler = std::function<void(Invocation&)>;

struct Command {
  std::string name;
  Handler run;
};

// A group: its name, its command table and the script it adds to every document.
class CommandGroup {
 public:
  CommandGroup(std::string name, std::vector<Command> commands,
               std::optional<std::string> page_script = std::nullopt);

  std::string_view name() const { return name_; }
  // Unwrapped; none for most groups.
  const std::optional<std::string>& page_script() const { return page_script_; }
  std::vector<std::string_view> command_names() const;

  // Returns false, leaving the invocation untouched, for a command the group does not know.
  bool handle(Invocation& invocation) const;

 private:
  std::string name_;
  std::map<std::string, Handler, std::less<>> commands_;
  std::optional<std::string> page_script_;
};

}  // namespace ovu::bridge
