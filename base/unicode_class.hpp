#pragma once

// Unicode character classes from a table generated at build time, so no ICU is needed at run
// time (there is none on Windows).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ovu::unicode {

struct CodePointRange {
  char32_t first;
  char32_t last;  // inclusive
};

// Sorted, disjoint.
extern const CodePointRange kLetterOrNumber[];
extern const std::size_t kLetterOrNumberCount;

// General category L* (letter) or N* (number).
bool is_letter_or_number(char32_t c);

// The text allowed in event names and window labels: letters and numbers of any script, and
// "-", "/", ":", "_". Malformed UTF-8 is not allowed.
bool is_label_text(std::string_view text);

}  // namespace ovu::unicode
