#pragma once

// What a backend lets through of a response header a handler wrote.

#include <array>
#include <string_view>

namespace ovu::platform {

// Header names are tokens and values are single lines; anything else would let a value smuggle
// further headers into the response, so the backends leave such a header out.
inline bool valid_header(std::string_view name, std::string_view value) {
  // Every response carries a few headers: a table is cheaper than a search per character.
  static constexpr auto token = [] {
    std::array<bool, 256> table{};
    for (int c = 33; c < 127; ++c) table[static_cast<std::size_t>(c)] = true;
    for (unsigned char c : std::string_view("()<>@,;:\\\"/[]?={}")) table[c] = false;
    return table;
  }();
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!token[c]) return false;
  }
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace ovu::platform
