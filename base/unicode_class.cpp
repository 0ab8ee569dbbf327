#include "base/unicode_class.hpp"

#include <algorithm>

namespace ovu::unicode {

bool is_letter_or_number(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  const CodePointRange* end = kLetterOrNumber + kLetterOrNumberCount;
  const CodePointRange* it = std::upper_bound(
      kLetterOrNumber, end, c, [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return it != kLetterOrNumber && c <= (it - 1)->last;
}

}  // namespace ovu::unicode
