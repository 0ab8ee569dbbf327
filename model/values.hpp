#pragma once

// Value encodings shared by window settings and the window, web view and menu command groups.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "platform/platform.hpp"

namespace ovu {

// The platform's own colour and theme: the records and the seam speak the same values.
using platform::Color;
using platform::Theme;

enum class TitleBarStyle { visible, transparent, overlay };

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

enum class WindowEffect {
  appearanceBased,
  light,
  dark,
  mediumLight,
  ultraDark,
  titlebar,
  selection,
  menu,
  popover,
  sidebar,
  headerView,
  sheet,
  windowBackground,
  hudWindow,
  fullScreenUI,
  tooltip,
  contentBackground,
  underWindowBackground,
  underPageBackground,
  mica,
  micaDark,
  micaLight,
  tabbed,
  tabbedDark,
  tabbedLight,
  blur,
  acrylic
};

enum class WindowEffectState { followsWindowActiveState, active, inactive };

struct WindowEffectsConfig {
  std::vector<WindowEffect> effects;
  std::optional<WindowEffectState> state;
  std::optional<double> radius;
  std::optional<Color> color;
  bool operator==(const WindowEffectsConfig&) const = default;
};

// Decoding messages. Every reader of page-supplied JSON words its failures with these, so that a
// page sees one style whichever command it called:
//   invalid type: string "x", expected a boolean
//   invalid value: integer `300`, expected an integer from 0 to 255
//   unknown field `foo`, expected one of `effects`, `state`, `radius`, `color`
//   unknown variant `foo`, expected `default` or `fluentOverlay`
//   missing field `effects`
//   duplicate field `minWidth`
//   invalid length 3, expected an array of 16 bytes
// `expected` is a noun phrase ("a boolean", "a string or null", "a colour").

// The kind of a JSON value and, for scalars, the value itself: `null`, `boolean `true``,
// `integer `5``, `floating point `1.5``, `string "x"` (JSON-escaped), `sequence`, `map`.
std::string describe_json_type(const nlohmann::json& got);
// "invalid type: {describe_json_type(got)}, expected {expected}"
Error type_error(const nlohmann::json& got, std::string_view expected);
// "invalid value: {describe_json_type(got)}, expected {expected}": right type, out of range.
Error value_error(const nlohmann::json& got, std::string_view expected);
// "invalid length {length}, expected {expected}"
Error length_error(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
// "unknown field `{key}`, expected {expected_names(fields)}"
Error unknown_field(std::string_view key, std::initializer_list<std::string_view> fields);
Error unknown_field(std::string_view key, const std::vector<std::string_view>& fields);
// "unknown variant `{name}`, expected {expected_names(variants)}"
Error unknown_variant(std::string_view name, std::initializer_list<std::string_view> variants);
Error unknown_variant(std::string_view name, const std::vector<std::string_view>& variants);
// "`a`" for one name, "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
std::string expected_names(const std::vector<std::string_view>& names);

// Value readers: each fails with the decoding message a page sees inside the argument error.

// A colour text ("#rgb", "#rrggbb", "#rrggbbaa", "#" optional), an array [r, g, b] or
// [r, g, b, a], or an object {red, green, blue, alpha?}; channels are integers 0 to 255.
Result<Color> read_color(const nlohmann::json& value);
// Any string: "dark" in any letter case is dark, everything else light. Null is not a theme
// here: where a command or setting allows "follow the system", the caller checks for null first.
Result<Theme> read_theme(const nlohmann::json& value);
// Any string: "overlay" and "transparent" in any letter case, everything else the visible bar.
Result<TitleBarStyle> read_title_bar_style(const nlohmann::json& value);
// {effects, state?, radius?, color?} or the same fields as an array in that order. Unlike most
// records, an undeclared key fails rather than being ignored.
Result<WindowEffectsConfig> read_window_effects(const nlohmann::json& value);

}  // namespace ovu
