#pragma once

// The command groups a page can reach, by name, in registration order. The order also decides
// the order of the groups' page scripts.

#include <string_view>
#include <vector>

#include "bridge/command.hpp"

namespace ovu::bridge {

class Registry {
 public:
  // Adds the group, or replaces the group of the same name in its place.
  void add(CommandGroup group);
  const CommandGroup* find(std::string_view name) const;
  const std::vector<CommandGroup>& groups() const { return groups_; }
  // Each group's page script, unwrapped, in group order.
  std::vector<std::string> page_scripts() const;

 private:
  std::vector<CommandGroup> groups_;
};

}  // namespace ovu::bridge
