#pragma once

// The "resources" command group: a page releases an rid it was given.

#include "bridge/command.hpp"

namespace ovu::commands {

bridge::CommandGroup resources_group();

}  // namespace ovu::commands
