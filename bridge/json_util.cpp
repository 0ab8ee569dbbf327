/*
 * Reads plain values out of JSON and words the errors when they do not fit. The readers test the
 * type before get, which would otherwise throw, and report a mismatch through describe_json as a
 * returned error.
 */
#include "bridge/json_util.hpp"

namespace ovu::bridge {

using Json = nlohmann::json;

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      // Backticks set the value off: 300 becomes "integer `300`".
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // The replace handler matters: by default dump throws on text that is not UTF-8, and
      // building an error message must not fail.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error invalid_type(const Json& value, std::string_view expected) {
  return error("invalid type: " + describe_json(value) + ", expected " + std::string(expected));
}

Error invalid_value(const Json& value, std::string_view expected) {
  return error("invalid value: " + describe_json(value) + ", expected " + std::string(expected));
}

// "[json.exception.parse_error.101] parse error" becomes "parse error"; text without that prefix
// is kept whole.
std::string json_error_text(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (std::size_t end = text.find("] "); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  return std::string(text);
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

// Integers are accepted too, so 3 reads as 3.0; those beyond 2^53 may be rounded.
Result<double> read_double(const Json& value) {
  if (!value.is_number()) return invalid_type(value, "f64");
  return value.get<double>();
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

}  // namespace ovu::bridge
