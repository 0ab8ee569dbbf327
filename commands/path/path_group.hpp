#pragma once

// The "path" command group: base directories and text operations on paths, by profile.

#include <memory>

#include "bridge/command.hpp"
#include "platform/profile.hpp"

namespace ovu::commands {

std::unique_ptr<bridge::CommandGroup> make_path_group(platform::Profile profile);

}  // namespace ovu::commands
