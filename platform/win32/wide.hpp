#pragma once

// The core speaks UTF-8; Win32's wide functions speak UTF-16.

#include <string>
#include <string_view>

namespace ovu::platform::win32 {

// Invalid UTF-8 becomes U+FFFD, as MultiByteToWideChar does without MB_ERR_INVALID_CHARS.
std::wstring widen(std::string_view utf8);
// Lone surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace ovu::platform::win32
