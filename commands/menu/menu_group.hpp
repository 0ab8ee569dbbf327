#pragma once

// The "menu" command group: pages build native menus, change them, show them as a window's menu
// bar, the application menu or a context menu, and hear their items' activations on channels.

#include "bridge/command.hpp"

namespace ovu::commands {

bridge::CommandGroup menu_group();

}  // namespace ovu::commands
