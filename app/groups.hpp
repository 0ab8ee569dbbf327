#pragma once

// The command groups of the shell, in registration order (which is also the order of their
// page scripts).

#include "bridge/registry.hpp"
#include "platform/profile.hpp"

namespace ovu {

bridge::Registry shell_groups(platform::Profile profile);

}  // namespace ovu
