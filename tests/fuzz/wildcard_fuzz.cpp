// Label patterns: the wildcard matcher against the C library's fnmatch (no flags), the matcher
// it replaced, in the C locale. ASCII inputs are compared as they are, valid UTF-8 with each
// character made one byte (so that fnmatch reads it character by character, as the matcher does;
// one_byte_each), anything else byte by byte, as the matcher reads it then. Input: the first byte
// is the pattern's length, the rest pattern then text.

#include <fnmatch.h>
#include <locale.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "base/wildcard.hpp"
#include "fuzz_check.hpp"

using namespace ovu;

namespace {

// fnmatch backtracks from every star, which takes exponential time on patterns of many stars;
// the matcher itself is run on every input.
bool fnmatch_is_quick(std::string_view pattern, std::string_view text) {
  return std::count(pattern.begin(), pattern.end(), '*') <= 6 && text.size() <= 256;
}

bool fnmatch_in_c_locale(std::string_view pattern, std::string_view text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  fuzz::check(c_locale != nullptr, "locale missing");
  const locale_t previous = uselocale(c_locale);
  const bool matched = fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), 0) == 0;
  uselocale(previous);
  return matched;
}

// Whether a "[:name:]" names no class. fnmatch matches such a set when an earlier member held
// the character and fails the pattern when none did, as with "[=" and "[." below.
bool names_unknown_class(std::string_view pattern) {
  static constexpr std::string_view kClasses[] = {"alnum", "alpha", "blank", "cntrl",
                                                  "digit", "graph", "lower", "print",
                                                  "punct", "space", "upper", "xdigit"};
  for (std::size_t at = pattern.find("[:"); at != std::string_view::npos;
       at = pattern.find("[:", at + 1)) {
    const std::size_t end = pattern.find(":]", at + 2);
    if (end == std::string_view::npos) return false;
    const std::string_view name = pattern.substr(at + 2, end - at - 2);
    if (std::find(std::begin(kClasses), std::end(kClasses), name) == std::end(kClasses)) {
      return true;
    }
  }
  return false;
}

// Valid UTF-8 with every character beyond ASCII made one byte from 0x80 on, the same byte for
// the same character in `pattern` and `text`, in code point order; none when they hold more
// than 128 such characters. In the C locale fnmatch then reads each character as the matcher
// does, ranges included. (It cannot be asked in C.UTF-8: glibc 2.36 as Debian ships it here
// matches "??" against "é", one character, and "[à-ʯ]" against "é" not at all.)
std::optional<std::pair<std::string, std::string>> one_byte_each(std::string_view pattern,
                                                                 std::string_view text) {
  const auto decode = [](std::string_view utf8) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
      const auto lead = static_cast<unsigned char>(utf8[i]);
      const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      char32_t point = length == 1 ? lead : lead & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k) {
        point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      }
      out.push_back(point);
      i += length;
    }
    return out;
  };
  const std::vector<char32_t> pattern_points = decode(pattern);
  const std::vector<char32_t> text_points = decode(text);
  std::vector<char32_t> wide;
  for (const auto* points : {&pattern_points, &text_points}) {
    std::copy_if(points->begin(), points->end(), std::back_inserter(wide),
                 [](char32_t c) { return c >= 0x80; });
  }
  std::sort(wide.begin(), wide.end());
  wide.erase(std::unique(wide.begin(), wide.end()), wide.end());
  if (wide.size() > 128) return std::nullopt;
  const auto narrow = [&](const std::vector<char32_t>& points) {
    std::string out;
    for (const char32_t c : points) {
      const auto rank = std::lower_bound(wide.begin(), wide.end(), c) - wide.begin();
      out.push_back(static_cast<char>(c < 0x80 ? c : 0x80 + rank));
    }
    return out;
  };
  return std::pair{narrow(pattern_points), narrow(text_points)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  const std::size_t split = std::min<std::size_t>(bytes[0], input.size());
  const std::string_view pattern = input.substr(0, split);
  const std::string_view text = input.substr(split);

  const bool matched = wildcard_match(pattern, text);
  if (pattern.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos) {
    fuzz::check(!matched, "a text or pattern with NUL matched", input);
    return 0;
  }
  if (!fnmatch_is_quick(pattern, text)) return 0;

  // fnmatch reads a malformed "[=" or "[." inside a set one way when an earlier member of the
  // set held the character and another way when none did; the matcher has one reading. Such
  // patterns are not compared.
  if (pattern.find("[=") != std::string_view::npos ||
      pattern.find("[.") != std::string_view::npos || names_unknown_class(pattern)) {
    return 0;
  }
  // A set left open at a range without its end ("[a-" at the end of the pattern) matches
  // nothing in fnmatch; the matcher reads the "[" as an ordinary character, as for any unclosed
  // set. Such patterns are not compared.
  if (pattern.ends_with('-') && pattern.find('[') != std::string_view::npos) return 0;
  // The C locale's classes hold no byte from 0x80 on, as the matcher's hold no character
  // beyond ASCII.
  std::optional<std::pair<std::string, std::string>> narrow;
  if (is_valid_utf8(pattern) && is_valid_utf8(text)) {
    narrow = one_byte_each(pattern, text);
    if (!narrow) return 0;
  }
  const bool expected = narrow ? fnmatch_in_c_locale(narrow->first, narrow->second)
                               : fnmatch_in_c_locale(pattern, text);
  fuzz::check(matched == expected, matched ? "matched, fnmatch did not" : "fnmatch matched", input);
  return 0;
}
