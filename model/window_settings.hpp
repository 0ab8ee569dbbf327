#pragma once

// The settings of one window and its web view: the `main` window's compiled record, and the
// record a page sends to create a window or web view.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "model/values.hpp"

namespace ovu {

// "url": an address outside the application, or a path inside the application content.
struct WindowUrl {
  enum class Kind { app, external };
  Kind kind = Kind::app;
  std::string value = "index.html";
  bool operator==(const WindowUrl&) const = default;
};

struct OverflowMargin {
  double width = 0;
  double height = 0;
  bool operator==(const OverflowMargin&) const = default;
};
// none, a boolean, or a margin
using PreventOverflow = std::variant<bool, OverflowMargin>;

enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { standard, fluentOverlay };

inline constexpr std::string_view kDefaultWindowTitle = "Ovu PRO";

struct WindowSettings {
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = std::string(kDefaultWindowTitle);
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffectsConfig> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::standard;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;

  bool operator==(const WindowSettings&) const = default;
};

// Reads a JSON object; unknown keys, duplicate fields and wrongly typed values fail with the
// decoding message a page sees (the message helpers of model/values.hpp). Absent settings keep
// the defaults above; null is "none" for the optional ones and a type error for the others.
// - "url": a text that starts with a URL scheme ("https:", "about:") is external, any other text
//   a path inside the application content; the text is kept as written.
// - "theme" and "titleBarStyle" read like the window commands' values: letter case is ignored,
//   and an unrecognised string is light / the visible bar.
// - "preventOverflow", "trafficLightPosition" and "windowEffects" also take their records as
//   arrays of the fields in order. The settings object itself must be an object.
// A parsed object has lost repeated keys and its written order, so it is read in key order.
Result<WindowSettings> read_window_settings(const nlohmann::json& object);
// Same, from the object's text, read member by member in the written order: a key written twice
// at the top level fails as a duplicate, and the first fault in the text is the one reported.
Result<WindowSettings> read_window_settings(std::string_view json_text);

}  // namespace ovu
