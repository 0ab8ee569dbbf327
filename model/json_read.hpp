#pragma once

// Reading JSON values with error texts in one voice: "invalid type: string \"x\", expected
// u32", "invalid value: integer `70000`, expected u16". Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "model/values.hpp"

namespace ovu {

// The shell's wording for a failure of the JSON reader or writer: "parse error at line 1,
// column 2: unexpected character", "parse error: number out of range", ... The library's own
// texts never reach a page or a user.
std::string json_error_text(const std::exception& e);

// How deeply a JSON text from a page may nest its arrays and objects. The JSON library parses,
// copies, compares and writes values recursively, so an unbounded depth would let one message
// overflow the main thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 128;
inline constexpr std::string_view kJsonTooDeepMessage =
    "parse error: arrays and objects nested deeper than 128 levels";

// Whether the brackets of `text` outside its strings nest deeper than `max_depth`. Linear, no
// allocation: cheap enough to run before any parse.
bool json_nests_deeper_than(std::string_view text, std::size_t max_depth);

// Parses a JSON text from a page, refusing texts nested deeper than kMaxJsonDepth.
Result<nlohmann::json> parse_page_json(std::string_view text);

// The same for a text followed in memory by a NUL byte (text.data()[text.size()] is '\0', as in
// a std::string): read several times faster when it holds long strings.
Result<nlohmann::json> parse_terminated_page_json(std::string_view text);

// The same for the `size` bytes at `text`, followed by a NUL, which the reader may change (see
// read_json_quickly_in_place): a body the caller is done with once it is read.
Result<nlohmann::json> parse_page_json_in_place(char* text, std::size_t size);

// Empties `value` from its leaves up, below kMaxJsonDepth (deeper members are left to the
// library). nlohmann destroys an array or object by first moving each member onto a stack of
// its own: 0.45 s for the 16 million numbers a page sends as 16 MiB of bytes on the fallback,
// where emptied this way they go in 0.1 s.
void release_json(nlohmann::json& value, std::size_t depth = 0);

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
}

// An integral JSON number that fits T; floats are refused as the wrong type.
template <class T>
Result<T> read_integer(const nlohmann::json& value) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (!std::in_range<T>(n)) return value_error(value, integer_name<T>());
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    // Also holds non-negative numbers that were written from signed values.
    const auto n = value.get<std::int64_t>();
    if (!std::in_range<T>(n)) return value_error(value, integer_name<T>());
    return static_cast<T>(n);
  }
  return type_error(value, integer_name<T>());
}

Result<bool> read_bool(const nlohmann::json& value);
Result<double> read_double(const nlohmann::json& value);
Result<std::string> read_string(const nlohmann::json& value);

}  // namespace ovu
