#pragma once

// The per-process key every invocation must carry. Held in memory only: never logged, shown
// or written anywhere.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace ovu {

inline constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Z85: every 4 bytes, read big-endian, become 5 characters. `bytes.size()` must be a multiple
// of 4.
std::string z85_encode(std::span<const std::uint8_t> bytes);

// 16 bytes from the system's random source, Z85-encoded: 20 characters.
Result<std::string> make_invoke_key();

}  // namespace ovu
