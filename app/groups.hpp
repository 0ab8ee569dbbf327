#pragma once

// The command groups of the shell, in registration order (which is also the order of their
// page scripts).

#include "bridge/registry.hpp"
#include "commands/app/app_group.hpp"
#include "platform/profile.hpp"

namespace ovu {

// `identity`: what the app group answers about the program (tests may leave it empty).
bridge::Registry shell_groups(platform::Profile profile, commands::AppIdentity identity = {});

// The packaging marker this build carries: the prefix and the OVU_BUNDLE_TYPE build setting.
std::string_view bundle_marker();

}  // namespace ovu
