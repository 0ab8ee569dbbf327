/*
 * Keeps the command groups in one vector and finds them by a linear scan on the name, so replacing
 * a group never changes its position.
 */
#include "bridge/registry.hpp"

namespace ovu::bridge {

void Registry::add(CommandGroup group) {
  for (auto& existing : groups_) {
    if (existing.name() == group.name()) {
      existing = std::move(group);
      return;
    }
  }
  groups_.push_back(std::move(group));
}

// The pointer aims into the vector, so a later add may invalidate it.
const CommandGroup* Registry::find(std::string_view name) const {
  for (const auto& group : groups_) {
    if (group.name() == name) return &group;
  }
  return nullptr;
}

std::vector<std::string> Registry::page_scripts() const {
  std::vector<std::string> scripts;
  for (const auto& group : groups_) {
    if (group.page_script()) scripts.push_back(*group.page_script());
  }
  return scripts;
}

}  // namespace ovu::bridge
