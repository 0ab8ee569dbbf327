#pragma once

// The "image" command group: pages create images in their web view's resource table and read
// them back by rid.

#include "bridge/command.hpp"

namespace ovu::commands {

bridge::CommandGroup image_group();

}  // namespace ovu::commands
