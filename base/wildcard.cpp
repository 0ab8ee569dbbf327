#include "base/wildcard.hpp"

#include <cstddef>
#include <cstdint>

#include "base/text.hpp"

namespace ovu {

namespace {

// Characters as code points of valid UTF-8, or single bytes.
struct Reader {
  std::string_view text;
  bool unicode = false;

  bool at_end(std::size_t at) const { return at >= text.size(); }
  char byte(std::size_t at) const { return at < text.size() ? text[at] : '\0'; }

  // The character at `at`, and past it in `next`. Only called inside the text.
  char32_t read(std::size_t at, std::size_t& next) const {
    const auto b = static_cast<unsigned char>(text[at]);
    if (!unicode || b < 0x80) {
      next = at + 1;
      return b;
    }
    auto tail = [&](std::size_t i) { return static_cast<char32_t>(text[at + i] & 0x3F); };
    if (b < 0xE0) {
      next = at + 2;
      return (static_cast<char32_t>(b & 0x1F) << 6) | tail(1);
    }
    if (b < 0xF0) {
      next = at + 3;
      return (static_cast<char32_t>(b & 0x0F) << 12) | (tail(1) << 6) | tail(2);
    }
    next = at + 4;
    return (static_cast<char32_t>(b & 0x07) << 18) | (tail(1) << 12) | (tail(2) << 6) | tail(3);
  }
};

bool is_class_member(std::string_view name, char32_t c, bool& known) {
  known = true;
  // The classes know only ASCII, as in the C locale.
  const bool ascii = c < 0x80;
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  const bool digit = c >= '0' && c <= '9';
  const bool print = c >= 0x20 && c < 0x7F;
  if (name == "alpha") return upper || lower;
  if (name == "alnum") return upper || lower || digit;
  if (name == "digit") return digit;
  if (name == "upper") return upper;
  if (name == "lower") return lower;
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  if (name == "space") return c == ' ' || (c >= '\t' && c <= '\r');
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return ascii && !print;
  if (name == "print") return print;
  if (name == "graph") return print && c != ' ';
  if (name == "punct") return print && c != ' ' && !upper && !lower && !digit;
  known = false;
  return false;
}

// A collating symbol `[.x.]` at `at`: only the one-character names, the character itself, are
// known. Moves `at` past it.
bool read_symbol(const Reader& pattern, std::size_t& at, char32_t& named) {
  const std::size_t start = at + 2;
  const std::size_t end = pattern.text.find(".]", start);
  if (end == std::string_view::npos || end == start) return false;
  std::size_t after = 0;
  named = pattern.read(start, after);
  if (after != end) return false;
  at = end + 2;
  return true;
}

enum class Step { kMatch, kNoMatch, kInvalid, kUnclosed };

// The set `[...]` starting at `at` against character `c`; `next` is past its `]`.
Step match_set(const Reader& pattern, std::size_t at, char32_t c, std::size_t& next) {
  std::size_t i = at + 1;
  bool negate = false;
  if (pattern.byte(i) == '!' || pattern.byte(i) == '^') {
    negate = true;
    ++i;
  }
  bool found = false;
  for (bool first = true;; first = false) {
    if (pattern.at_end(i)) return Step::kUnclosed;  // the `[` was an ordinary character
    const char b = pattern.byte(i);
    if (b == ']' && !first) {
      next = i + 1;
      break;
    }
    char32_t low = 0;
    if (b == '\\') {
      if (pattern.at_end(i + 1)) return Step::kInvalid;
      low = pattern.read(i + 1, i);
    } else if (b == '[' && pattern.byte(i + 1) == ':') {
      // A class name is lower-case letters before ":]"; anything else makes the `[` ordinary.
      std::size_t end = i + 2;
      while (!pattern.at_end(end) && pattern.byte(end) >= 'a' && pattern.byte(end) < 'z') ++end;
      if (pattern.byte(end) == ':' && pattern.byte(end + 1) == ']') {
        bool known = false;
        if (is_class_member(pattern.text.substr(i + 2, end - i - 2), c, known)) found = true;
        if (!known) return Step::kInvalid;
        i = end + 2;
        continue;
      }
      low = '[';
      ++i;
    } else if (b == '[' && pattern.byte(i + 1) == '=' && !pattern.at_end(i + 2)) {
      // An equivalence class of one character: that character; otherwise the `[` is ordinary.
      std::size_t after = 0;
      const char32_t named = pattern.read(i + 2, after);
      if (pattern.byte(after) == '=' && pattern.byte(after + 1) == ']') {
        if (named == c) found = true;
        i = after + 2;
        continue;
      }
      low = '[';
      ++i;
    } else if (b == '[' && pattern.byte(i + 1) == '.') {
      if (!read_symbol(pattern, i, low)) return Step::kInvalid;
    } else {
      low = pattern.read(i, i);
    }
    // A range `low-high`; a `-` before the closing `]` is itself a member.
    if (pattern.byte(i) == '-' && !pattern.at_end(i + 1) && pattern.byte(i + 1) != ']') {
      std::size_t j = i + 1;
      char32_t high = 0;
      if (pattern.byte(j) == '\\') {
        if (pattern.at_end(j + 1)) return Step::kInvalid;
        high = pattern.read(j + 1, j);
      } else if (pattern.byte(j) == '[' && pattern.byte(j + 1) == '.') {
        if (!read_symbol(pattern, j, high)) return Step::kInvalid;
      } else {
        high = pattern.read(j, j);
      }
      if (low <= c && c <= high) found = true;
      i = j;
    } else if (low == c) {
      found = true;
    }
  }
  return found != negate ? Step::kMatch : Step::kNoMatch;
}

// The single-character element at `at` (anything but `*`) against `c`.
Step match_one(const Reader& pattern, std::size_t at, char32_t c, std::size_t& next) {
  const char b = pattern.byte(at);
  if (b == '?') {
    next = at + 1;
    return Step::kMatch;
  }
  if (b == '[') {
    const Step step = match_set(pattern, at, c, next);
    if (step != Step::kUnclosed) return step;
    next = at + 1;
    return c == '[' ? Step::kMatch : Step::kNoMatch;
  }
  if (b == '\\') {
    if (pattern.at_end(at + 1)) return Step::kInvalid;
    ++at;
  }
  return pattern.read(at, next) == c ? Step::kMatch : Step::kNoMatch;
}

}  // namespace

bool wildcard_match(std::string_view pattern_text, std::string_view text_bytes) {
  if (pattern_text.find('\0') != std::string_view::npos ||
      text_bytes.find('\0') != std::string_view::npos) {
    return false;
  }
  const bool unicode = is_valid_utf8(pattern_text) && is_valid_utf8(text_bytes);
  const Reader pattern{pattern_text, unicode};
  const Reader text{text_bytes, unicode};

  // Each element between stars is taken at the first place it fits; when one fails, only the
  // last star takes one more character. That is enough: a later place for an earlier run can
  // never let more of the text match, so no earlier star is ever revisited.
  std::size_t p = 0;
  std::size_t t = 0;
  constexpr std::size_t kNoStar = static_cast<std::size_t>(-1);
  std::size_t star_p = kNoStar;
  std::size_t star_t = 0;
  while (!text.at_end(t)) {
    if (pattern.byte(p) == '*' && !pattern.at_end(p)) {
      while (pattern.byte(p) == '*' && !pattern.at_end(p)) ++p;
      star_p = p;
      star_t = t;
      continue;
    }
    std::size_t t_next = 0;
    const char32_t c = text.read(t, t_next);
    std::size_t p_next = 0;
    const Step step = pattern.at_end(p) ? Step::kNoMatch : match_one(pattern, p, c, p_next);
    if (step == Step::kInvalid) return false;
    if (step == Step::kMatch) {
      p = p_next;
      t = t_next;
      continue;
    }
    if (star_p == kNoStar) return false;
    // The last star takes one more character.
    text.read(star_t, star_t);
    p = star_p;
    t = star_t;
  }
  while (!pattern.at_end(p) && pattern.byte(p) == '*') ++p;
  return pattern.at_end(p);
}

}  // namespace ovu
