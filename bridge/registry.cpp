#include "bridge/registry.hpp"

#include "bridge/channel.hpp"
#include "bridge/init_scripts.hpp"
#include "commands/path/path_group.hpp"

namespace ovu::bridge {

void Registry::add(std::unique_ptr<CommandGroup> group) {
  for (auto& existing : groups_) {
    if (existing->name() == group->name()) {
      existing = std::move(group);
      return;
    }
  }
  groups_.push_back(std::move(group));
}

CommandGroup* Registry::find(std::string_view name) const {
  for (const auto& group : groups_) {
    if (group->name() == name) return group.get();
  }
  return nullptr;
}

std::vector<std::string> Registry::page_scripts() const {
  std::vector<std::string> scripts;
  for (const auto& group : groups_) {
    if (auto script = group->page_script()) scripts.push_back(std::move(*script));
  }
  return scripts;
}

Registry make_shell_registry(platform::Profile profile) {
  Registry registry;
  registry.add(commands::make_path_group(profile));
  registry.add(std::make_unique<EmptyGroup>("event", event_group_script()));
  registry.add(std::make_unique<EmptyGroup>("window", drag_region_script(profile)));
  for (const char* name : {"webview", "app", "resources", "image", "menu"}) {
    registry.add(std::make_unique<EmptyGroup>(name));
  }
  registry.add(std::make_unique<ChannelGroup>());
  return registry;
}

}  // namespace ovu::bridge
