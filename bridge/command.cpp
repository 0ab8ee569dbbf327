/*
 * Builds a group's table from command name to handler once, then dispatches invocations through it
 * by exact name.
 */
#include "bridge/command.hpp"

namespace ovu::bridge {

CommandGroup::CommandGroup(std::string name, std::vector<Command> commands,
                           std::optional<std::string> page_script)
    : name_(std::move(name)), page_script_(std::move(page_script)) {
  // A later command with the same name replaces the earlier handler.
  for (auto& command : commands) commands_.insert_or_assign(command.name, std::move(command.run));
}

std::vector<std::string_view> CommandGroup::command_names() const {
  std::vector<std::string_view> names;
  names.reserve(commands_.size());
  // The views point into the map's keys and die with the group.
  for (const auto& [name, handler] : commands_) names.push_back(name);
  return names;
}

bool CommandGroup::handle(Invocation& invocation) const {
  auto it = commands_.find(invocation.command);
  if (it == commands_.end()) return false;
  it->second(invocation);
  return true;
}

}  // namespace ovu::bridge
