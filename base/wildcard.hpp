#pragma once

// Shell-style wildcards, as window and web view label patterns use them.

#include <string_view>

namespace ovu {

// Whether `pattern` matches the whole of `text`, as POSIX fnmatch with no flags matches in a
// UTF-8 locale: `*` any run of characters, `?` one character, `[...]` one character of a set
// (ranges `a-z`, negation by a leading `!` or `^`, classes `[:alpha:]` and the like, which know
// only ASCII), `\` makes the next character plain. Case-sensitive; "/" and a leading "." are
// ordinary characters. Characters are UTF-8 code points; a text or pattern that is not UTF-8 is
// matched byte by byte. A text or pattern holding NUL matches nothing, and so does a malformed
// pattern (a trailing `\`, an unknown class). An unclosed `[` is an ordinary character.
// Time is at most proportional to the pattern's size times the text's, whatever the stars.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace ovu
