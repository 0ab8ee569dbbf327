/*
 * Tests whether text holds only letters, numbers and four punctuation marks. The label check and
 * the decoder share one byte index, which the decoder moves past each character; the decoded value
 * is then looked up by binary search in the sorted range table.
 */
#include "base/unicode_class.hpp"

#include <algorithm>
#include <optional>

namespace ovu::unicode {

namespace {

// Decodes one UTF-8 sequence at `i`; none for a malformed one.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  int extra = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    c = lead & 0x07;
  } else {
    // Failure leaves i unmoved, so a caller must stop instead of retrying.
    return std::nullopt;
  }
  if (i + extra >= text.size()) return std::nullopt;
  for (int k = 1; k <= extra; ++k) {
    const auto byte = static_cast<unsigned char>(text[i + k]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte & 0x3F);
  }
  i += extra + 1;
  return c;
}

}  // namespace

bool is_letter_or_number(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  const CodePointRange* end = kLetterOrNumber + kLetterOrNumberCount;
  // Finds the first range starting after c, so only the one before it can hold c: with ranges
  // 10-20 and 30-40, 25 finds 30-40 and then fails against 20.
  const CodePointRange* it = std::upper_bound(
      kLetterOrNumber, end, c, [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return it != kLetterOrNumber && c <= (it - 1)->last;
}

bool is_label_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char ascii = text[i];
    if (ascii == '-' || ascii == '/' || ascii == ':' || ascii == '_') {
      ++i;
      continue;
    }
    auto c = next_code_point(text, i);
    if (!c || !is_letter_or_number(*c)) return false;
  }
  // Empty text skips the loop and is accepted.
  return true;
}

}  // namespace ovu::unicode
