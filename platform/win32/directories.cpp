#include "platform/win32/directories.hpp"

#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <utility>

#include "platform/win32/wide.hpp"
#include "platform/win32/win_handle.hpp"

namespace ovu::platform::win32 {

namespace {

struct KnownFolder {
  std::string_view name;
  const KNOWNFOLDERID* id;
};

// Every folder the core asks for by name.
const KnownFolder kKnownFolders[] = {
    {"Desktop", &FOLDERID_Desktop},
    {"Documents", &FOLDERID_Documents},
    {"Downloads", &FOLDERID_Downloads},
    {"LocalAppData", &FOLDERID_LocalAppData},
    {"Music", &FOLDERID_Music},
    {"Pictures", &FOLDERID_Pictures},
    {"Profile", &FOLDERID_Profile},
    {"Public", &FOLDERID_Public},
    {"RoamingAppData", &FOLDERID_RoamingAppData},
    {"Templates", &FOLDERID_Templates},
    {"Videos", &FOLDERID_Videos},
};

std::string last_error_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD size = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (size != 0 && text != nullptr) {
    std::wstring_view view(text, size);
    // The system ends its texts with a line break (and often a full stop before it).
    while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ')) {
      view.remove_suffix(1);
    }
    message = narrow(view);
  }
  if (text != nullptr) ::LocalFree(text);
  if (message.empty()) message = "system error " + std::to_string(code);
  return message + " (os error " + std::to_string(code) + ")";
}

// Calls `fill(buffer, capacity)` until the answer fits; `fill` returns the length written, or
// the capacity needed when it did not fit, or 0 on failure.
template <class Fill>
std::optional<std::wstring> read_wide(Fill fill) {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(static_cast<std::size_t>(length) + 1);
  }
}

std::optional<std::string> non_empty(std::optional<std::wstring> value) {
  if (!value || value->empty()) return std::nullopt;
  return narrow(*value);
}

}  // namespace

std::optional<std::string> WindowsDirectories::known_folder(std::string_view name) const {
  for (const auto& folder : kKnownFolders) {
    if (folder.name != name) continue;
    PWSTR raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(*folder.id, KF_FLAG_DEFAULT, nullptr, &raw);
    // The path is the caller's to free even when the call fails.
    const CoTaskMemPtr<wchar_t> path(raw);
    if (FAILED(result) || path == nullptr || *path == L'\0') return std::nullopt;
    return narrow(path.get());
  }
  return std::nullopt;
}

std::optional<std::string> WindowsDirectories::env(std::string_view name) const {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::wstring wide_name = widen(name);
  ::SetLastError(ERROR_SUCCESS);
  std::wstring buffer(64, L'\0');
  for (;;) {
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                                   static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      // Set to the empty text, or not set at all.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return narrow(buffer);
    }
    buffer.resize(length);
  }
}

std::optional<std::string> WindowsDirectories::user_dir(std::string_view) const {
  return std::nullopt;
}

std::optional<std::string> WindowsDirectories::home_dir() const {
  return known_folder("Profile");
}

std::optional<std::string> WindowsDirectories::temp_dir() const {
  // GetTempPath2W (Windows 11, and updated Windows 10) gives SYSTEM processes a folder of their
  // own; older systems and Wine have only GetTempPathW.
  using GetTempPath2Function = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Function>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  return non_empty(read_wide([](wchar_t* buffer, DWORD capacity) {
    return get_temp_path2 != nullptr ? get_temp_path2(capacity, buffer)
                                     : ::GetTempPathW(capacity, buffer);
  }));
}

std::optional<std::string> WindowsDirectories::executable_dir() const {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A cut path fills the buffer exactly; try again with more room.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    if (buffer.size() >= 32768) return std::nullopt;  // longer than any Windows path
    buffer.resize(buffer.size() * 2);
  }
  const auto slash = buffer.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::nullopt;
  // The folder of a file at a drive's root keeps its separator ("C:\").
  const bool drive_root = slash == 2 && buffer[1] == L':';
  buffer.resize(drive_root ? slash + 1 : slash);
  return non_empty(std::move(buffer));
}

Result<std::string> WindowsDirectories::current_dir() const {
  auto folder = read_wide(
      [](wchar_t* buffer, DWORD capacity) { return ::GetCurrentDirectoryW(capacity, buffer); });
  if (!folder) return error(last_error_text(::GetLastError()));
  return narrow(*folder);
}

}  // namespace ovu::platform::win32
