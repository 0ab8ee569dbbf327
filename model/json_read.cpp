/*
 * Turns JSON text from pages into values and JSON failures into the shell's own wording. Each
 * parse entry point tries a fast reader first; when that yields nothing, the nesting depth is
 * checked and nlohmann parses the text again, supplying either the value or the exception to be
 * reworded. The read functions then check a value's type before extracting it, so a mismatch comes
 * back as an error result instead of an exception.
 */
#include "model/json_read.hpp"

#include <optional>

#include "model/json_quick.hpp"

namespace ovu {

using Json = nlohmann::json;

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// "line L, column C" of nlohmann's "... at line L, column C: ..."; empty when absent.
std::string_view parse_position(std::string_view what) {
  std::size_t start = what.find("at line ");
  if (start == std::string_view::npos) return {};
  start += 3;
  std::size_t end = what.find(':', start);
  if (end == std::string_view::npos) return {};
  return what.substr(start, end - start);
}

std::string parse_error_text(std::string_view what) {
  std::string text = "parse error";
  if (auto position = parse_position(what); !position.empty()) {
    text += " at ";
    text += position;
  }
  // Must be tested before "expected end of input", which is also a substring of "unexpected end of
  // input"; in the other order a truncated text would be reported as having extra text.
  if (contains(what, "unexpected end of input")) {
    text += ": unexpected end of input";
  } else if (contains(what, "invalid string") || contains(what, "UTF-8")) {
    text += ": invalid string";
  } else if (contains(what, "invalid number")) {
    text += ": invalid number";
  } else if (contains(what, "expected end of input")) {
    text += ": unexpected text after the value";
  } else {
    text += ": unexpected character";
  }
  return text;
}

}  // namespace

std::string json_error_text(const std::exception& e) {
  const std::string_view what = e.what();
  if (const auto* parse = dynamic_cast<const Json::parse_error*>(&e)) {
    return parse_error_text(parse->what());
  }
  if (const auto* json_error = dynamic_cast<const Json::exception*>(&e)) {
    switch (json_error->id) {
      case 406:
        return "parse error: number out of range";
      case 316:
        return "text is not valid UTF-8";
      default:
        // Ids 300 to 399 are nlohmann's type errors: 302 gives "unexpected JSON type", 403 gives
        // "invalid JSON value".
        return json_error->id >= 300 && json_error->id < 400 ? "unexpected JSON type"
                                                             : "invalid JSON value";
    }
  }
  if (what.starts_with("[json.exception.")) return "invalid JSON value";
  return std::string(what);
}

bool json_nests_deeper_than(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string and expose its
        // brackets to the count.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 128, the 128th open bracket passes and the 129th returns true.
      if (++depth > max_depth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

namespace {

// What a fast reader left: the fast readers take no text nested deeper than the limit, so only
// these texts need the scan.
Result<Json> parse_slowly(std::string_view text) {
  // Has to precede the parse, which recurses.
  if (json_nests_deeper_than(text, kMaxJsonDepth)) return error(std::string(kJsonTooDeepMessage));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return error(json_error_text(e));
  }
}

Result<Json> parse_with(std::string_view text, std::optional<Json> (*quick)(std::string_view)) {
  if (auto value = quick(text)) return std::move(*value);
  return parse_slowly(text);
}

}  // namespace

Result<Json> parse_page_json(std::string_view text) {
  return parse_with(text, read_json_quickly);
}

Result<Json> parse_terminated_page_json(std::string_view text) {
  return parse_with(text, read_terminated_json_quickly);
}

Result<Json> parse_page_json_in_place(char* text, std::size_t size) {
  if (auto value = read_json_quickly_in_place(text, size)) return std::move(*value);
  // Reads the same buffer again, so it relies on the fast reader having restored the bytes it
  // changed.
  return parse_slowly({text, size});
}

void release_json(Json& value, std::size_t depth) {
  if (depth >= kMaxJsonDepth) return;
  if (value.is_array()) {
    auto& items = value.get_ref<Json::array_t&>();
    for (Json& item : items) {
      if (item.is_structured()) release_json(item, depth + 1);
    }
    // Nested containers are already empty here, down to the depth limit: for [[1,2],3] the inner
    // array is cleared first, then the outer one drops an empty array and a number.
    items.clear();
  } else if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    for (auto& [name, member] : members) {
      if (member.is_structured()) release_json(member, depth + 1);
    }
    members.clear();
  }
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return type_error(value, "a boolean");
  return value.get<bool>();
}

Result<double> read_double(const Json& value) {
  // Integers pass too, so 5 reads as 5.0; those beyond 2^53 may be rounded.
  if (!value.is_number()) return type_error(value, "f64");
  return value.get<double>();
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return type_error(value, "a string");
  return value.get<std::string>();
}

}  // namespace ovu
