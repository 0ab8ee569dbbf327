#include "base/wildcard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ovu {
namespace {

struct Case {
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

void expect_cases(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches)
        << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
  }
}

TEST(Wildcard, StarsQuestionMarksAndPlainCharacters) {
  expect_cases({
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"**", "abc", true},
      {"a*", "a", true},
      {"*a", "ba", true},
      {"*a", "ab", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXcYb", false},
      {"*ab*ab", "abab", true},
      {"*ab*ab", "aab", false},
      {"?", "", false},
      {"??", "ab", true},
      {"?", "ab", false},
      {"a?c", "a/c", true},
      {"*", ".hidden", true},
      {"?x", ".x", true},
      {"a*", "A", false},
  });
}

TEST(Wildcard, BackslashMakesTheNextCharacterPlain) {
  expect_cases({
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"\\?", "?", true},
      {"\\?", "a", false},
      {"\\[a]", "[a]", true},
      {"\\a", "a", true},
      {"\\\\", "\\", true},
      // A pattern ending in a lone backslash is malformed and matches nothing.
      {"a\\", "a\\", false},
      {"a\\", "a", false},
      {"*\\", "x\\", false},
  });
}

TEST(Wildcard, SetsRangesNegationAndClasses) {
  expect_cases({
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[c-a]", "b", false},
      {"[!a-c]", "d", true},
      {"[!a-c]", "b", false},
      {"[^a-c]", "d", true},
      {"[]]", "]", true},
      {"[]a]", "a", true},
      {"[!]]", "]", false},
      {"[!]]", "a", true},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[a\\]]", "]", true},
      {"[\\!a]", "!", true},
      {"[[:digit:]]", "7", true},
      {"[[:digit:]]", "x", false},
      {"[[:alpha:][:digit:]]", "Q", true},
      {"[![:space:]]", " ", false},
      {"[[:upper:]]", "a", false},
      {"[[:xdigit:]]x", "Fx", true},
      {"[[=a=]]", "a", true},
      {"[[.-.]]", "-", true},
      // An unknown class makes the pattern malformed.
      {"[[:letter:]]", "a", false},
      {"[[:letter:]]", "[", false},
      // An unclosed set is an ordinary "[" where the set would not have held the character.
      {"[", "[", true},
      {"[ab", "[ab", true},
      {"a[", "a[", true},
      {"[!", "[!", true},
      // So is one that ends in a range without its end (where glibc's fnmatch matches nothing).
      {"[a-", "[a-", true},
      {"*[!a-", "x[!a-", true},
  });
}

TEST(Wildcard, CharactersAreUtf8CodePoints) {
  expect_cases({
      {"?", "\xC3\xA9", true},  // é is one character, two bytes
      {"??", "\xC3\xA9", false},
      {"?", "\xF0\x9F\x98\x80", true},            // U+1F600, four bytes
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},  // à-ÿ holds é
      // Ranges go by code point, where glibc's fnmatch misreads those beyond ASCII.
      {"[\xC3\xA0-\xCA\xAF]", "\xC3\xA9", true},  // à-ʯ holds é
      {"[\xC4\x81-\xC4\x81]", "\xC4\x81", true},  // ā-ā holds ā
      {"[\xCE\xB1-\xCF\x89]", "\xCE\xB2", true},  // α-ω holds β
      {"[\xCE\xB1-\xCF\x89]", "\xC3\xA9", false},
      {"[\xC3\xA0-\xC3\xBF]?", "\xC3\x97", false},  // × is one character, outside à-ÿ
      {"[!\xC3\xA9]", "\xC3\xA8", true},
      {"[!\xC3\xA9]", "\xC3\xA9", false},
      {"*\xE5\x8C\x97", "x\xE5\x8C\x97", true},
      // Not UTF-8: byte by byte.
      {"??", "\xC3\xA9\xFF", false},
      {"???", "\xC3\xA9\xFF", true},
  });
}

TEST(Wildcard, NulInTextOrPatternMatchesNothing) {
  using namespace std::string_view_literals;
  expect_cases({
      {"main"sv, "main\0x"sv, false},
      {"main*"sv, "main\0x"sv, false},
      {"*"sv, "\0"sv, false},
      {"main\0x"sv, "main"sv, false},
      {"main\0*"sv, "main\0x"sv, false},
  });
}

// Patterns that make a backtracking matcher take exponential time finish at once here; the
// test's timeout is the check.
TEST(Wildcard, ManyStarsStayCheap) {
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "*b";
  const std::string text(20000, 'a');
  EXPECT_FALSE(wildcard_match(pattern, text));
  EXPECT_TRUE(wildcard_match(pattern, text + "b"));
}

}  // namespace
}  // namespace ovu
