/*
 * Turns JSON values into colours, themes, title bar styles and window effects, and words the
 * messages for values that do not fit. Each public reader checks the JSON type before it takes the
 * value out, so a mismatch comes back as an Error and not as an exception from the JSON library.
 * Enumerated names are looked up in tables whose index is cast straight to the enum, which ties
 * the order of table and enum together. The window effects reader sends both its object form and
 * its array form through one function that reads a field by its index.
 */
#include "model/values.hpp"
#include "base/text.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include <nlohmann/json.hpp>

namespace ovu {

using nlohmann::json;

namespace {

constexpr std::string_view kColorLengthMessage =
    "Invalid hex color length, must be either 3, 6 or 8, for example: #fff, #ffffff, or "
    "#ffffffff";
// Given for any character that is not a hex digit, once the length has been accepted.
constexpr std::string_view kColorDigitMessage = "invalid digit found in string";
// The single message for a colour that is not a string and does not fit the array or object form;
// it does not say which channel was at fault.
constexpr std::string_view kColorVariantMessage =
    "data did not match any variant of untagged enum InnerColor";

// Declaration order of WindowEffect; names are matched exactly.
constexpr std::array<std::string_view, 27> kWindowEffectNames = {
    "appearanceBased",
    "light",
    "dark",
    "mediumLight",
    "ultraDark",
    "titlebar",
    "selection",
    "menu",
    "popover",
    "sidebar",
    "headerView",
    "sheet",
    "windowBackground",
    "hudWindow",
    "fullScreenUI",
    "tooltip",
    "contentBackground",
    "underWindowBackground",
    "underPageBackground",
    "mica",
    "micaDark",
    "micaLight",
    "tabbed",
    "tabbedDark",
    "tabbedLight",
    "blur",
    "acrylic",
};
// Same order as WindowEffectState, since the index found here is cast to the enum.
constexpr std::array<std::string_view, 3> kWindowEffectStateNames = {"followsWindowActiveState",
                                                                     "active", "inactive"};

std::string quoted_names(const std::vector<std::string_view>& names, std::size_t first,
                         std::string_view separator) {
  std::string out;
  for (std::size_t i = first; i < names.size(); ++i) {
    if (i > first) out += separator;
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that is_hex_digit accepts: anything outside 0-9 and a-f is taken as A-F, so
// other input would give a meaningless number.
std::uint8_t hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return static_cast<std::uint8_t>(c - 'A' + 10);
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Brings each accepted form to eight digits before decoding, so there is one decoding path. "#1af"
// becomes "11aaffff", which gives red 17, green 170, blue 255 and alpha 255.
Result<Color> color_from_text(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  // Only one "#" is removed. A second one counts towards the length, so "##fff" has four
  // characters and fails with the length message.
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);

  std::string digits;
  if (text.size() == 3) {
    for (char c : text) digits.append(2, c);
    digits += "ff";
  } else if (text.size() == 6) {
    digits = std::string(text) + "ff";
  } else if (text.size() == 8) {
    digits = std::string(text);
  } else {
    return error(std::string(kColorLengthMessage));
  }
  // Must run before the channels are decoded, because hex_value does not check its input.
  for (char c : digits) {
    if (!is_hex_digit(c)) return error(std::string(kColorDigitMessage));
  }
  // Channel i is made of the digits at 2i and 2i + 1; the highest pair, "ff", gives 15 * 16 + 15 =
  // 255, so the cast loses nothing.
  auto channel = [&](std::size_t i) {
    return static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
  };
  return Color{channel(0), channel(1), channel(2), channel(3)};
}

// An integer 0..255. Floats are refused even when whole: channels are integers.
std::optional<std::uint8_t> channel_value(const json& value) {
  // The unsigned kind is tested first because is_number_integer is also true for it. The signed
  // branch serves negative numbers and values built in code from a signed integer.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= 255) return static_cast<std::uint8_t>(v);
  } else if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0 && v <= 255) return static_cast<std::uint8_t>(v);
  }
  return std::nullopt;
}

std::optional<Color> color_from_array(const json& value) {
  if (value.size() != 3 && value.size() != 4) return std::nullopt;
  // Alpha starts at 255, so a colour of three channels is opaque.
  std::array<std::uint8_t, 4> channels{0, 0, 0, 255};
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto c = channel_value(value[i]);
    if (!c) return std::nullopt;
    channels[i] = *c;
  }
  return Color{channels[0], channels[1], channels[2], channels[3]};
}

// Keys other than the four channels are ignored, as for any record that does not say otherwise.
std::optional<Color> color_from_object(const json& value) {
  std::array<std::uint8_t, 4> channels{0, 0, 0, 255};
  constexpr std::array<const char*, 4> keys = {"red", "green", "blue", "alpha"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto it = value.find(keys[i]);
    if (it == value.end()) {
      // Only alpha, the last key, may be missing. A null alpha is present but not an integer, so
      // it fails.
      if (i < 3) return std::nullopt;
      continue;
    }
    auto c = channel_value(*it);
    if (!c) return std::nullopt;
    channels[i] = *c;
  }
  return Color{channels[0], channels[1], channels[2], channels[3]};
}

template <std::size_t N>
std::vector<std::string_view> as_vector(const std::array<std::string_view, N>& names) {
  return {names.begin(), names.end()};
}

// Returns the position of the name in the table, which callers cast to the matching enum. The
// match is exact, so "Mica" fails where "mica" is found, and the error lists the names in table
// order.
template <std::size_t N>
Result<std::size_t> read_name(const json& value, const std::array<std::string_view, N>& names,
                              std::string_view expected) {
  if (!value.is_string()) return type_error(value, expected);
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return i;
  }
  return unknown_variant(text, as_vector(names));
}

// Keeps the given order and any repeated names. An empty array is a valid list, and the first bad
// item fails the whole list.
Result<std::vector<WindowEffect>> read_effect_list(const json& value) {
  if (!value.is_array()) return type_error(value, "an array of window effect names");
  std::vector<WindowEffect> effects;
  effects.reserve(value.size());
  for (const auto& item : value) {
    auto index = read_name(item, kWindowEffectNames, "a window effect name");
    if (!index) return Error{index.error()};
    effects.push_back(static_cast<WindowEffect>(*index));
  }
  return effects;
}

// One optional field of the effects record; null is the same as absent.
Status read_effects_field(std::size_t field, const json& value, WindowEffectsConfig& out) {
  // The number is the field's position in kWindowEffectsFields, so a change in that table needs
  // the same change in these cases.
  switch (field) {
    case 0: {
      // Unlike the other three fields, effects has no null check: null reaches read_effect_list
      // and fails as a wrong type.
      auto effects = read_effect_list(value);
      if (!effects) return Error{effects.error()};
      out.effects = std::move(*effects);
      return ok_status();
    }
    case 1: {
      if (value.is_null()) return ok_status();
      auto index = read_name(value, kWindowEffectStateNames, "a window effect state");
      if (!index) return Error{index.error()};
      out.state = static_cast<WindowEffectState>(*index);
      return ok_status();
    }
    case 2:
      if (value.is_null()) return ok_status();
      if (!value.is_number()) return type_error(value, "a number or null");
      out.radius = value.get<double>();
      return ok_status();
    // This is color, index 3. Both callers keep the index below the table size, so no other value
    // arrives here.
    default: {
      if (value.is_null()) return ok_status();
      auto color = read_color(value);
      if (!color) return Error{color.error()};
      out.color = *color;
      return ok_status();
    }
  }
}

// The order serves three purposes: the positions of the array form, the case numbers in
// read_effects_field and the list in the unknown-field message.
constexpr std::array<std::string_view, 4> kWindowEffectsFields = {"effects", "state", "radius",
                                                                  "color"};

}  // namespace

std::string describe_json_type(const json& got) {
  switch (got.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return got.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    // Signed and unsigned are storage kinds of the library, not something a page can see, so both
    // are called integers.
    case json::value_t::number_unsigned:
      return "integer `" + got.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + got.dump() + "`";
    case json::value_t::string:
      // Replacing invalid UTF-8 keeps the describer from throwing on a value built in code.
      return "string " + got.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      break;
  }
  return "unknown value";
}

Error type_error(const json& got, std::string_view expected) {
  return error("invalid type: " + describe_json_type(got) + ", expected " + std::string(expected));
}

Error value_error(const json& got, std::string_view expected) {
  return error("invalid value: " + describe_json_type(got) + ", expected " + std::string(expected));
}

Error length_error(std::size_t length, std::string_view expected) {
  return error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view key) {
  return error("missing field `" + std::string(key) + "`");
}

Error duplicate_field(std::string_view key) {
  return error("duplicate field `" + std::string(key) + "`");
}

std::string expected_names(const std::vector<std::string_view>& names) {
  switch (names.size()) {
    // An empty list still gives a complete sentence: "expected nothing".
    case 0:
      return "nothing";
    case 1:
      return quoted_names(names, 0, "");
    case 2:
      return quoted_names(names, 0, " or ");
    default:
      return "one of " + quoted_names(names, 0, ", ");
  }
}

Error unknown_field(std::string_view key, const std::vector<std::string_view>& fields) {
  return error("unknown field `" + std::string(key) + "`, expected " + expected_names(fields));
}

// Both overloads end in the vector version, so a list written in place and a table produce the
// same wording.
Error unknown_field(std::string_view key, std::initializer_list<std::string_view> fields) {
  return unknown_field(key, std::vector<std::string_view>(fields));
}

Error unknown_variant(std::string_view name, const std::vector<std::string_view>& variants) {
  return error("unknown variant `" + std::string(name) + "`, expected " + expected_names(variants));
}

Error unknown_variant(std::string_view name, std::initializer_list<std::string_view> variants) {
  return unknown_variant(name, std::vector<std::string_view>(variants));
}

Result<Color> read_color(const json& value) {
  // A string is settled here and keeps its precise length or digit message. Other types go on to
  // the common message below, which null and plain numbers also get because neither branch fills
  // color.
  if (value.is_string()) return color_from_text(value.get_ref<const std::string&>());
  std::optional<Color> color;
  if (value.is_array()) color = color_from_array(value);
  if (value.is_object()) color = color_from_object(value);
  if (!color) return error(std::string(kColorVariantMessage));
  return *color;
}

Result<Theme> read_theme(const json& value) {
  if (!value.is_string()) return type_error(value, "a theme string");
  return ascii_lower(value.get_ref<const std::string&>()) == "dark" ? Theme::dark : Theme::light;
}

Result<TitleBarStyle> read_title_bar_style(const json& value) {
  if (!value.is_string()) return type_error(value, "a title bar style string");
  auto name = ascii_lower(value.get_ref<const std::string&>());
  if (name == "overlay") return TitleBarStyle::overlay;
  if (name == "transparent") return TitleBarStyle::transparent;
  return TitleBarStyle::visible;
}

Result<WindowEffectsConfig> read_window_effects(const json& value) {
  WindowEffectsConfig config;
  if (value.is_array()) {
    // An empty array is refused because effects, the first position, is required.
    if (value.empty() || value.size() > kWindowEffectsFields.size()) {
      return length_error(value.size(), "an array of 1 to 4 window effects fields");
    }
    // Position decides the field, and null skips one: [["mica"], null, 8] sets the effects and a
    // radius of 8 and leaves the state empty.
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto status = read_effects_field(i, value[i], config); !status) {
        return Error{status.error()};
      }
    }
    return config;
  }
  if (!value.is_object()) return type_error(value, "a window effects record");

  // Records that the key was present. Testing config.effects for emptiness would wrongly refuse
  // {"effects": []}.
  bool has_effects = false;
  for (const auto& [key, field_value] : value.items()) {
    std::size_t field = 0;
    while (field < kWindowEffectsFields.size() && kWindowEffectsFields[field] != key) ++field;
    if (field == kWindowEffectsFields.size()) {
      return unknown_field(key, as_vector(kWindowEffectsFields));
    }
    if (auto status = read_effects_field(field, field_value, config); !status) {
      return Error{status.error()};
    }
    has_effects = has_effects || field == 0;
  }
  // Checked after the loop, so an unknown key or a bad value is reported ahead of a missing
  // effects field.
  if (!has_effects) return missing_field("effects");
  return config;
}

}  // namespace ovu
