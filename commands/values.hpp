/*
 * Plain value types that carry page-given settings, with readers that turn JSON into a value or a
 * message. Only the forward declarations of nlohmann::json are included, so code that builds or
 * inspects the JSON must include the full header itself.
 */
#pragma once

// Value encodings shared by window settings and the window, web view and menu command groups.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/result.hpp"

namespace ovu {

struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  // Opaque by default: a default-constructed Color is opaque black, (0, 0, 0, 255).
  std::uint8_t alpha = 255;
  bool operator==(const Color&) const = default;
};

enum class Theme { light, dark };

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

// Unset options stay distinct from zero values, so a radius of 0 differs from no radius. Equality
// also depends on the order of `effects`: {mica, blur} is not equal to {blur, mica}.
struct WindowEffectsConfig {
  std::vector<WindowEffect> effects;
  std::optional<WindowEffectState> state;
  std::optional<double> radius;
  std::optional<Color> color;
  bool operator==(const WindowEffectsConfig&) const = default;
};

// Readers: each returns the decoding message a page sees inside the argument error.
Result<Color> read_color(const nlohmann::json& value);
Result<Theme> read_theme(const nlohmann::json& value);
Result<TitleBarStyle> read_title_bar_style(const nlohmann::json& value);
Result<WindowEffectsConfig> read_window_effects(const nlohmann::json& value);

}  // namespace ovu
