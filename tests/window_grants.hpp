#pragma once

// For tests that show the window commands at work: the application's capability plus every
// command of the window group, for pages in any window. The product's table grants far less.

#include <string>

#include "model/permissions.hpp"

namespace ovu::testing {

inline Capability whole_window_group_capability() {
  Capability capability = application_capability();
  capability.windows = {"*"};
  // Held in a variable: a range over a member of a temporary would outlive the temporary.
  const auto catalogue = build_permission_catalogue();
  for (const auto& [identifier, permission] : catalogue.at("core:window").permissions) {
    if (identifier.starts_with("allow-")) {
      capability.permissions.push_back("core:window:" + identifier);
    }
  }
  return capability;
}

}  // namespace ovu::testing
