#pragma once

// The "window" command group: pages query and change native windows.

#include <string>

#include "bridge/command.hpp"
#include "platform/profile.hpp"

namespace ovu::commands {

bridge::CommandGroup window_group(platform::Profile profile);

// The group's page script (unwrapped): drag regions that move and maximise the window.
std::string drag_region_script(platform::Profile profile);

}  // namespace ovu::commands
