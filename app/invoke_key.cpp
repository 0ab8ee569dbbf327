/*
 * Draws random bytes and spells them as printable text; a failure of the random source is passed
 * on instead of a key.
 */
#include "app/invoke_key.hpp"

#include "platform/os.hpp"

namespace ovu {

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t word = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                         (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // Filled from the back because the remainder is the lowest digit: a word of 85 gives "00010".
    for (int d = 4; d >= 0; --d) {
      group[d] = kZ85Alphabet[word % 85];
      word /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

Result<std::string> make_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto status = os::random_bytes(bytes); !status) return error(status.error());
  return z85_encode(bytes);
}

}  // namespace ovu
