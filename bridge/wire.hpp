#pragma once

// Small text rules shared by the invoke endpoint, the message fallback, channels and the
// content scheme: header lookup, percent-decoding, UTF-8 repair, decimal ids, script quoting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace ovu::bridge {

bool iequals(std::string_view a, std::string_view b);

// First header of that name, names compared without regard to case.
std::optional<std::string_view> find_header(const platform::HeaderList& headers,
                                            std::string_view name);

// Every byte is a tab or in 32..126.
bool is_visible_ascii(std::string_view value);

// One optional leading "+", then at least one digit and nothing else, at most 4294967295.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

// Replaces each ill-formed UTF-8 sequence by U+FFFD (one per maximal ill-formed subpart).
std::string utf8_lossy(std::string_view bytes);

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is. The result is
// repaired with utf8_lossy.
std::string percent_decode_lossy(std::string_view text);

// A JavaScript expression that yields the value of `json_text`: JSON.parse('...') with every
// backslash and single quote escaped by one backslash.
std::string json_parse_expression(std::string_view json_text);
// The same, appended to `out`; its length is json_parse_expression_size(json_text).
void append_json_parse_expression(std::string& out, std::string_view json_text);
std::size_t json_parse_expression_size(std::string_view json_text);

// A JSON array of the byte values: [1,2,3].
std::string bytes_to_json_array(const platform::Bytes& bytes);

// Header names and values as the HTTP rules accept them.
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

// Equal-length comparison whose running time does not depend on where the texts differ.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace ovu::bridge
