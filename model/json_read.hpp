#pragma once

// Reading JSON values with error texts in one voice: "invalid type: string \"x\", expected
// u32", "invalid value: integer `70000`, expected u16". Nothing here throws.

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

// An exception's message without nlohmann's "[json.exception.…] " prefix.
std::string json_error_text(const std::exception& e);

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
