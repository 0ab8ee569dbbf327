#pragma once

// The command groups a page can reach, by name, in registration order. The order also decides
// the order of the groups' page scripts.

#include <memory>
#include <string_view>
#include <vector>

#include "bridge/command.hpp"

namespace ovu::bridge {

class Registry {
 public:
  // Adds the group, or replaces the group of the same name in its place.
  void add(std::unique_ptr<CommandGroup> group);
  CommandGroup* find(std::string_view name) const;
  const std::vector<std::unique_ptr<CommandGroup>>& groups() const { return groups_; }
  // Each group's page script, unwrapped, in group order.
  std::vector<std::string> page_scripts() const;

 private:
  std::vector<std::unique_ptr<CommandGroup>> groups_;
};

// A group whose commands are not built yet: it knows no command but still gives its script.
class EmptyGroup final : public CommandGroup {
 public:
  explicit EmptyGroup(std::string name, std::optional<std::string> script = std::nullopt)
      : name_(std::move(name)), script_(std::move(script)) {}
  std::string_view name() const override { return name_; }
  std::optional<std::string> page_script() const override { return script_; }
  bool handle(Invocation&) override { return false; }

 private:
  std::string name_;
  std::optional<std::string> script_;
};

// The shell's groups: path, event, window, webview, app, resources, image, menu and the
// channel group.
Registry make_shell_registry(platform::Profile profile);

}  // namespace ovu::bridge
