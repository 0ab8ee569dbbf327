#include "base/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ovu {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Whether any byte of `word` is below `limit` (at most 128): the usual test for a zero byte,
// shifted.
constexpr bool has_byte_below(std::uint64_t word, unsigned limit) {
  return ((word - kOnes * limit) & ~word & kHighBits) != 0;
}

constexpr bool has_byte(std::uint64_t word, unsigned char byte) {
  return has_byte_below(word ^ (kOnes * byte), 1);
}

constexpr bool is_plain_json_byte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Thirty-two bytes at a time while they are ASCII: strings of megabytes come this way.
    std::uint64_t words[4];
    if (s.size() - i >= sizeof words) {
      std::memcpy(words, s.data() + i, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) == 0) {
        i += sizeof words;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

bool is_plain_json_text(std::string_view s) {
  std::size_t i = 0;
  // Eight bytes at a time: a text of megabytes is checked at the speed of reading it.
  for (; s.size() - i >= 8; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, s.data() + i, sizeof word);
    if ((word & kHighBits) != 0 || has_byte_below(word, 0x20) || has_byte(word, '"') ||
        has_byte(word, '\\')) {
      return false;
    }
  }
  for (; i < s.size(); ++i) {
    if (!is_plain_json_byte(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace ovu
