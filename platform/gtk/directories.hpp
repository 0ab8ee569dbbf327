#pragma once

#include "platform/platform.hpp"

namespace ovu::platform::gtk {

// The user's and the process's directories as a Linux desktop defines them: the environment,
// the XDG user-dirs configuration (through GLib) and /proc.
class LinuxDirectories final : public DirectorySource {
 public:
  std::optional<std::string> known_folder(std::string_view name) const override;
  std::optional<std::string> env(std::string_view name) const override;
  std::optional<std::string> user_dir(std::string_view key) const override;
  std::optional<std::string> home_dir() const override;
  std::optional<std::string> temp_dir() const override;
  std::optional<std::string> executable_dir() const override;
  Result<std::string> current_dir() const override;
};

}  // namespace ovu::platform::gtk
