// Label patterns: the wildcard matcher against the C library's fnmatch (no flags), the matcher
// it replaced. ASCII inputs are compared in the C locale, valid UTF-8 in C.UTF-8 (character by
// character, as the matcher reads them), anything else byte by byte in the C locale, as fnmatch
// falls back to then. Input: the first byte is the pattern's length, the rest pattern then text.

#include <fnmatch.h>
#include <locale.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "base/wildcard.hpp"
#include "fuzz_check.hpp"

using namespace ovu;

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// fnmatch backtracks from every star, which takes exponential time on patterns of many stars;
// the matcher itself is run on every input.
bool fnmatch_is_quick(std::string_view pattern, std::string_view text) {
  return std::count(pattern.begin(), pattern.end(), '*') <= 6 && text.size() <= 256;
}

bool fnmatch_in(locale_t locale, std::string_view pattern, std::string_view text) {
  const locale_t previous = uselocale(locale);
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

  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  static const locale_t utf8_locale = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
  fuzz::check(c_locale != nullptr && utf8_locale != nullptr, "locales missing");
  // fnmatch reads a malformed "[=" or "[." inside a set one way when an earlier member of the
  // set held the character and another way when none did; the matcher has one reading. Such
  // patterns are not compared.
  if (pattern.find("[=") != std::string_view::npos ||
      pattern.find("[.") != std::string_view::npos || names_unknown_class(pattern)) {
    return 0;
  }
  const bool unicode =
      is_valid_utf8(pattern) && is_valid_utf8(text) && !(is_ascii(pattern) && is_ascii(text));
  // In C.UTF-8 the classes know every script; the matcher's know ASCII.
  if (unicode && pattern.find("[:") != std::string_view::npos) return 0;
  const bool expected = fnmatch_in(unicode ? utf8_locale : c_locale, pattern, text);
  fuzz::check(matched == expected, matched ? "matched, fnmatch did not" : "fnmatch matched", input);
  return 0;
}
