#pragma once

#include <string_view>

namespace ovu::platform {

// The operating-system conventions a page can observe. Every profile-dependent rule in the
// core is a function of this value.
enum class Profile { windows, linux };

constexpr std::string_view platform_name(Profile p) {
  return p == Profile::windows ? "windows" : "linux";
}

}  // namespace ovu::platform
