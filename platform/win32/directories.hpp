#pragma once

#include "platform/platform.hpp"

namespace ovu::platform::win32 {

// The user's and the process's directories as Windows defines them: known folders, the
// environment, the temporary folder and the module's own path, all as UTF-8.
class WindowsDirectories final : public DirectorySource {
 public:
  // The names without the FOLDERID_ prefix; a name the table does not hold, or a folder the
  // system cannot give, is none.
  std::optional<std::string> known_folder(std::string_view name) const override;
  std::optional<std::string> env(std::string_view name) const override;
  // Windows has no XDG user directories.
  std::optional<std::string> user_dir(std::string_view key) const override;
  // The profile folder (FOLDERID_Profile).
  std::optional<std::string> home_dir() const override;
  // With the system's trailing backslash.
  std::optional<std::string> temp_dir() const override;
  std::optional<std::string> executable_dir() const override;
  Result<std::string> current_dir() const override;
};

}  // namespace ovu::platform::win32
