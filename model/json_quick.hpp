#pragma once

// A second, faster JSON reader for the texts pages send on every call. nlohmann's reader, which
// stays the definition of what a page's JSON means, spends most of a small message's time
// keeping the context of an error that a well-formed message never has.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ovu {

// The value nlohmann reads from `text`, exact in every type and number, or none when this
// reader declines the text: always when nlohmann would refuse it, and for the few forms it
// leaves to nlohmann (a byte order mark, a number that is not finite, nesting deeper than
// kMaxJsonDepth). Callers then ask nlohmann, for its value or its error.
std::optional<nlohmann::json> read_json_quickly(std::string_view text);

// The same for a text followed in memory by a NUL byte (text.data()[text.size()] is '\0', as in
// a std::string), which lets the reader scan strings many bytes at a time: a string of megabytes
// is read several times faster.
std::optional<nlohmann::json> read_terminated_json_quickly(std::string_view text);

// The same for the `size` bytes at `text`, followed by a NUL, which the caller lets the reader
// change: a text without escapes has its strings read where they lie, not through a copy of
// each (a third less memory touched for a string of megabytes). When it returns none, the text
// is as it was.
std::optional<nlohmann::json> read_json_quickly_in_place(char* text, std::size_t size);

}  // namespace ovu
