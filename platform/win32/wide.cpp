/*
 * Converts text between UTF-8 and UTF-16 in two passes: a call without a buffer measures, a second
 * fills a string of that length.
 */
#include "platform/win32/wide.hpp"

#include <windows.h>

#include <climits>

namespace ovu::platform::win32 {

std::wstring widen(std::string_view utf8) {
  // The API takes an int length and fails on 0.
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  // With an explicit length no terminator is needed or counted: the two bytes of "é" give 1.
  const int count = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(count), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), count);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf16.size());
  // CP_UTF8 requires the last two arguments to be null; "€", one unit, gives 3.
  const int count =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), count, nullptr, nullptr);
  return out;
}

}  // namespace ovu::platform::win32
