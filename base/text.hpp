#pragma once

// Byte-level text rules shared by every layer: protocol names compare in ASCII case only, and
// only valid UTF-8 can travel to a page as a JSON string.

#include <string>
#include <string_view>

namespace ovu {

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Whether every byte is printable ASCII or DEL, other than '"' and '\\': a JSON string holds
// such a text as it is, with nothing escaped.
bool is_plain_json_text(std::string_view bytes);

}  // namespace ovu
