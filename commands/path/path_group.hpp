#pragma once

// The "path" command group: base directories and text operations on paths, by profile.

#include <string>

#include "bridge/command.hpp"
#include "platform/profile.hpp"

namespace ovu::commands {

bridge::CommandGroup path_group(platform::Profile profile);

// The group's page script (unwrapped): `plugins.path` with the profile's separators.
std::string path_page_script(platform::Profile profile);

}  // namespace ovu::commands
