#pragma once

// The "app" command group: the application's identity and application-wide settings.

#include <optional>
#include <string>
#include <string_view>

#include "bridge/command.hpp"

namespace ovu::commands {

// What the group answers about the program; start-up fills it in.
struct AppIdentity {
  std::string name;
  std::string version;
  std::string identifier;
  // The packaging marker compiled into the executable; see bundle_kind.
  std::string bundle_marker;
  std::optional<platform::Image> default_icon;
};

// The shell's own version, which pages may compare against.
inline constexpr std::string_view kShellVersion = "2.11.2";
// A marker is this prefix and a three-letter kind; package builds patch or set the kind.
inline constexpr std::string_view kBundleMarkerPrefix = "__ORVEK_BUNDLE_TYPE_VAR_";

// "deb", "rpm", "appimage", "msi" or "nsis" from a packaging marker; none for any other text.
std::optional<std::string_view> bundle_kind(std::string_view marker);

bridge::CommandGroup app_group(AppIdentity identity);

}  // namespace ovu::commands
