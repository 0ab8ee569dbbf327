/*
 * Answers where the user's and the process's folders are, asking GLib for the configured ones and
 * the system for the rest. Lookups hold no state, so each call reflects what its source says at
 * that moment. A missing answer is an empty optional, while current_dir alone returns an error
 * with a reason.
 */
#include "platform/gtk/directories.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace ovu::platform::gtk {

namespace {

struct UserDirKey {
  std::string_view key;
  GUserDirectory directory;
};

constexpr UserDirKey kUserDirs[] = {
    {"XDG_DESKTOP_DIR", G_USER_DIRECTORY_DESKTOP},
    {"XDG_DOCUMENTS_DIR", G_USER_DIRECTORY_DOCUMENTS},
    {"XDG_DOWNLOAD_DIR", G_USER_DIRECTORY_DOWNLOAD},
    {"XDG_MUSIC_DIR", G_USER_DIRECTORY_MUSIC},
    {"XDG_PICTURES_DIR", G_USER_DIRECTORY_PICTURES},
    {"XDG_PUBLICSHARE_DIR", G_USER_DIRECTORY_PUBLIC_SHARE},
    {"XDG_TEMPLATES_DIR", G_USER_DIRECTORY_TEMPLATES},
    {"XDG_VIDEOS_DIR", G_USER_DIRECTORY_VIDEOS},
};

// Treats unset and empty alike, and copies the text so the result does not depend on storage owned
// by GLib or the environment.
std::optional<std::string> non_empty(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> LinuxDirectories::known_folder(std::string_view) const {
  return std::nullopt;
}

std::optional<std::string> LinuxDirectories::env(std::string_view name) const {
  // A string_view need not end in a null byte, which getenv requires, hence the temporary string.
  // Unlike non_empty, a variable set to nothing comes back as an empty string.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> LinuxDirectories::user_dir(std::string_view key) const {
  for (const auto& entry : kUserDirs) {
    if (entry.key != key) continue;
    auto dir = non_empty(g_get_user_special_dir(entry.directory));
    // xdg-user-dirs writes $HOME for a directory the user has switched off; GLib hands that
    // on, but it names no directory of that kind.
    if (!dir) return std::nullopt;
    auto home = home_dir();
    // Comparing as paths ignores doubled slashes: /home//u equals /home/u.
    if (home && std::filesystem::path(*dir) == std::filesystem::path(*home)) return std::nullopt;
    return dir;
  }
  return std::nullopt;
}

std::optional<std::string> LinuxDirectories::home_dir() const {
  return non_empty(g_get_home_dir());
}

std::optional<std::string> LinuxDirectories::temp_dir() const {
  if (auto tmp = non_empty(std::getenv("TMPDIR"))) return tmp;
  return std::string("/tmp");
}

std::optional<std::string> LinuxDirectories::executable_dir() const {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path().string();
}

Result<std::string> LinuxDirectories::current_dir() const {
  std::string buffer(256, '\0');
  while (true) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return error(std::strerror(errno));
    // ERANGE means the path and its null byte did not fit. A path of 300 characters fails at 256
    // and succeeds at 512.
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace ovu::platform::gtk
