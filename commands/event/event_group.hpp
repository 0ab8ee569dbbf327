#pragma once

// The "event" command group: pages listen for, unlisten from and emit events.

#include <string>

#include "bridge/command.hpp"

namespace ovu::commands {

bridge::CommandGroup event_group();

// The group's page script (unwrapped): the helper pages use to drop their listeners.
std::string event_page_script();

}  // namespace ovu::commands
