/*
 * Reads a window settings object from JSON, driven by a table that pairs each setting's accepted
 * spellings with a reader function. Both public overloads end in read_members, which looks up each
 * key, refuses unknown and repeated settings, and lets the reader check the value and store it in
 * a WindowSettings that starts with its defaults. The text overload collects the top-level members
 * during parsing, since a finished JSON object has already lost repeated keys and the written
 * order. Problems come back as an Error, and exceptions from the JSON library are turned into one
 * at the public functions.
 */
#include "model/window_settings.hpp"

#include <array>
#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_read.hpp"

namespace ovu {

using nlohmann::json;

namespace {

using WS = WindowSettings;
using Reader = Status (*)(const json&, WindowSettings&);

// The member pointer is a template argument, so each setting gets a plain function of type Reader
// that the table can hold. Null is refused, as the field has no empty state.
template <bool WS::*M>
Status boolean(const json& v, WS& s) {
  if (!v.is_boolean()) return type_error(v, "a boolean");
  s.*M = v.get<bool>();
  return ok_status();
}

// The optional readers treat null as if the key were absent: they succeed without touching the
// field.
template <std::optional<bool> WS::*M>
Status optional_boolean(const json& v, WS& s) {
  if (v.is_null()) return ok_status();
  if (!v.is_boolean()) return type_error(v, "a boolean or null");
  s.*M = v.get<bool>();
  return ok_status();
}

template <std::string WS::*M>
Status text(const json& v, WS& s) {
  if (!v.is_string()) return type_error(v, "a string");
  s.*M = v.get<std::string>();
  return ok_status();
}

// An empty string is a value and is stored; only null leaves the field alone.
template <std::optional<std::string> WS::*M>
Status optional_text(const json& v, WS& s) {
  if (v.is_null()) return ok_status();
  if (!v.is_string()) return type_error(v, "a string or null");
  s.*M = v.get<std::string>();
  return ok_status();
}

// Integers and floats are both accepted and stored as double, so 800 and 800.0 mean the same.
template <double WS::*M>
Status number(const json& v, WS& s) {
  if (!v.is_number()) return type_error(v, "a number");
  s.*M = v.get<double>();
  return ok_status();
}

template <std::optional<double> WS::*M>
Status optional_number(const json& v, WS& s) {
  if (v.is_null()) return ok_status();
  if (!v.is_number()) return type_error(v, "a number or null");
  s.*M = v.get<double>();
  return ok_status();
}

// A two-number record such as {"x", "y"}; like any record it may also come as an array of its
// fields, and keys it does not declare are ignored.
Result<std::pair<double, double>> number_pair(const json& v, std::string_view first,
                                              std::string_view second, std::string_view what) {
  // In an array the position decides: item 0 is the field named by first and item 1 the one named
  // by second. The length is checked before the items, so three strings are reported as a wrong
  // length.
  if (v.is_array()) {
    if (v.size() != 2) return length_error(v.size(), std::string(what) + " of 2 numbers");
    for (const auto& item : v) {
      if (!item.is_number()) return type_error(item, "a number");
    }
    return std::pair{v[0].get<double>(), v[1].get<double>()};
  }
  if (!v.is_object()) return type_error(v, what);
  std::array<double, 2> out{};
  const std::array<std::string_view, 2> keys{first, second};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto it = v.find(keys[i]);
    // The key named by first is looked up before the other, so an empty object reports that one. A
    // key that is present with null is a wrong type, not a missing field.
    if (it == v.end()) return missing_field(keys[i]);
    if (!it->is_number()) return type_error(*it, "a number");
    out[i] = it->get<double>();
  }
  return std::pair{out[0], out[1]};
}

// A text that starts with a URL scheme ("https:", "about:", "data:") is an address outside the
// application; anything else ("index.html", "/settings", "pages/a.html") is a path inside the
// application content. The text is kept as written.
bool has_url_scheme(std::string_view text) {
  // The first character must be a letter, and the scan stops at the first character a scheme
  // cannot contain. "about:blank" succeeds at its colon, while "a/b:c" fails at the slash before
  // the colon is reached.
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !alpha(text.front())) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return true;
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

Status read_url(const json& v, WS& s) {
  if (!v.is_string()) return type_error(v, "a URL or an application path");
  auto value = v.get<std::string>();
  // The kind has to be worked out before the next line moves the text away.
  s.url.kind = has_url_scheme(value) ? WindowUrl::Kind::external : WindowUrl::Kind::app;
  s.url.value = std::move(value);
  return ok_status();
}

Status read_prevent_overflow(const json& v, WS& s) {
  if (v.is_null()) return ok_status();
  if (v.is_boolean()) {
    s.prevent_overflow = v.get<bool>();
    return ok_status();
  }
  // Other types are refused here and not in number_pair, so that the message names the three
  // accepted forms and not just the margin.
  if (!v.is_object() && !v.is_array()) {
    return type_error(v, "a boolean, a margin {width, height} or null");
  }
  auto margin = number_pair(v, "width", "height", "a margin");
  if (!margin) return Error{margin.error()};
  s.prevent_overflow = OverflowMargin{margin->first, margin->second};
  return ok_status();
}

Status read_theme_setting(const json& v, WS& s) {
  // Null has to be caught here because read_theme refuses it as a wrong type; the theme setting is
  // then left as it was.
  if (v.is_null()) return ok_status();
  auto theme = read_theme(v);
  if (!theme) return Error{theme.error()};
  s.theme = *theme;
  return ok_status();
}

// Has no null check, so null fails, while a string is always accepted: unknown names become the
// visible style.
Status read_title_bar_style_setting(const json& v, WS& s) {
  auto style = read_title_bar_style(v);
  if (!style) return Error{style.error()};
  s.title_bar_style = *style;
  return ok_status();
}

Status read_traffic_light_position(const json& v, WS& s) {
  if (v.is_null()) return ok_status();
  auto position = number_pair(v, "x", "y", "a position {x, y}");
  if (!position) return Error{position.error()};
  s.traffic_light_position = LogicalPosition{position->first, position->second};
  return ok_status();
}

Status read_window_effects_setting(const json& v, WS& s) {
  // Null is accepted for the setting as a whole, although inside the record the effects list
  // itself may not be null.
  if (v.is_null()) return ok_status();
  auto effects = read_window_effects(v);
  if (!effects) return Error{effects.error()};
  s.window_effects = std::move(*effects);
  return ok_status();
}

Status read_background_color(const json& v, WS& s) {
  if (v.is_null()) return ok_status();
  auto color = read_color(v);
  if (!color) return Error{color.error()};
  s.background_color = *color;
  return ok_status();
}

Status read_background_throttling(const json& v, WS& s) {
  if (v.is_null()) return ok_status();
  if (!v.is_string()) return type_error(v, "a background throttling policy or null");
  // Compared exactly, unlike the theme and the title bar style: "Suspend" is an unknown variant
  // here. The reference points into v and avoids a copy.
  const auto& name = v.get_ref<const std::string&>();
  if (name == "disabled") {
    s.background_throttling = BackgroundThrottling::disabled;
  } else if (name == "suspend") {
    s.background_throttling = BackgroundThrottling::suspend;
  } else if (name == "throttle") {
    s.background_throttling = BackgroundThrottling::throttle;
  } else {
    return unknown_variant(name, {"disabled", "suspend", "throttle"});
  }
  return ok_status();
}

Status read_scroll_bar_style(const json& v, WS& s) {
  if (!v.is_string()) return type_error(v, "a scroll bar style");
  const auto& name = v.get_ref<const std::string&>();
  if (name == "default") {
    // The JSON name "default" is a reserved word in C++, so the enumerator has another name.
    s.scroll_bar_style = ScrollBarStyle::standard;
  } else if (name == "fluentOverlay") {
    s.scroll_bar_style = ScrollBarStyle::fluentOverlay;
  } else {
    return unknown_variant(name, {"default", "fluentOverlay"});
  }
  return ok_status();
}

Status read_data_store_identifier(const json& v, WS& s) {
  if (v.is_null()) return ok_status();
  constexpr std::string_view kExpected = "an array of 16 bytes";
  if (!v.is_array()) return type_error(v, kExpected);
  if (v.size() != 16) return length_error(v.size(), kExpected);
  // Filled as a local and assigned only after all 16 items have passed, so a bad item leaves the
  // setting untouched.
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto& item = v[i];
    // True for signed and unsigned integers but not for floats, so 1.0 is a wrong type while 300
    // goes on to the range check and becomes a value error.
    if (!item.is_number_integer()) return type_error(item, "an integer from 0 to 255");
    // The conditional binds more loosely than "||", so both signed comparisons belong to the last
    // branch. An unsigned item needs only the upper bound.
    if (item.is_number_unsigned()
            ? item.get<std::uint64_t>() > 255
            : item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255) {
      return value_error(item, "an integer from 0 to 255");
    }
    bytes[i] = static_cast<std::uint8_t>(item.get<std::int64_t>());
  }
  s.data_store_identifier = bytes;
  return ok_status();
}

// One row of the settings table. A spelling left empty does not exist for that setting, and
// accepted_keys skips it, so an empty key is not accepted by accident.
struct Setting {
  std::string_view key;  // named in the duplicate-field message
  std::string_view kebab;
  std::string_view snake;
  // Checks the JSON value and stores it; on failure its message is passed on unchanged.
  Reader read;
};

// The settings in declaration order; the accepted-key list of the undeclared-key message follows
// it, each setting's hyphenated form first, then the camel-case key, then the snake-case form.
constexpr std::array<Setting, 61> kSettings{{
    {"label", "", "", &text<&WS::label>},
    {"create", "", "", &boolean<&WS::create>},
    {"url", "", "", &read_url},
    {"userAgent", "user-agent", "", &optional_text<&WS::user_agent>},
    {"dragDropEnabled", "drag-drop-enabled", "", &boolean<&WS::drag_drop_enabled>},
    {"center", "", "", &boolean<&WS::center>},
    {"x", "", "", &optional_number<&WS::x>},
    {"y", "", "", &optional_number<&WS::y>},
    {"width", "", "", &number<&WS::width>},
    {"height", "", "", &number<&WS::height>},
    {"minWidth", "min-width", "", &optional_number<&WS::min_width>},
    {"minHeight", "min-height", "", &optional_number<&WS::min_height>},
    {"maxWidth", "max-width", "", &optional_number<&WS::max_width>},
    {"maxHeight", "max-height", "", &optional_number<&WS::max_height>},
    {"preventOverflow", "prevent-overflow", "", &read_prevent_overflow},
    {"resizable", "", "", &boolean<&WS::resizable>},
    {"maximizable", "", "", &boolean<&WS::maximizable>},
    {"minimizable", "", "", &boolean<&WS::minimizable>},
    {"closable", "", "", &boolean<&WS::closable>},
    {"title", "", "", &text<&WS::title>},
    {"fullscreen", "", "", &boolean<&WS::fullscreen>},
    {"focus", "", "", &boolean<&WS::focus>},
    {"focusable", "", "", &boolean<&WS::focusable>},
    {"transparent", "", "", &boolean<&WS::transparent>},
    {"maximized", "", "", &boolean<&WS::maximized>},
    {"visible", "", "", &boolean<&WS::visible>},
    {"decorations", "", "", &boolean<&WS::decorations>},
    {"alwaysOnBottom", "always-on-bottom", "", &boolean<&WS::always_on_bottom>},
    {"alwaysOnTop", "always-on-top", "", &boolean<&WS::always_on_top>},
    {"visibleOnAllWorkspaces", "visible-on-all-workspaces", "",
     &boolean<&WS::visible_on_all_workspaces>},
    {"contentProtected", "content-protected", "", &boolean<&WS::content_protected>},
    {"skipTaskbar", "skip-taskbar", "", &boolean<&WS::skip_taskbar>},
    {"windowClassname", "", "", &optional_text<&WS::window_classname>},
    {"theme", "", "", &read_theme_setting},
    {"titleBarStyle", "title-bar-style", "", &read_title_bar_style_setting},
    {"trafficLightPosition", "traffic-light-position", "", &read_traffic_light_position},
    {"hiddenTitle", "hidden-title", "", &boolean<&WS::hidden_title>},
    {"acceptFirstMouse", "accept-first-mouse", "", &boolean<&WS::accept_first_mouse>},
    {"tabbingIdentifier", "tabbing-identifier", "", &optional_text<&WS::tabbing_identifier>},
    {"additionalBrowserArgs", "additional-browser-args", "",
     &optional_text<&WS::additional_browser_args>},
    {"shadow", "", "", &boolean<&WS::shadow>},
    {"windowEffects", "window-effects", "", &read_window_effects_setting},
    {"incognito", "", "", &boolean<&WS::incognito>},
    {"parent", "", "", &optional_text<&WS::parent>},
    {"proxyUrl", "proxy-url", "", &optional_text<&WS::proxy_url>},
    {"zoomHotkeysEnabled", "zoom-hotkeys-enabled", "", &boolean<&WS::zoom_hotkeys_enabled>},
    {"browserExtensionsEnabled", "browser-extensions-enabled", "",
     &boolean<&WS::browser_extensions_enabled>},
    {"useHttpsScheme", "use-https-scheme", "", &boolean<&WS::use_https_scheme>},
    {"devtools", "", "", &optional_boolean<&WS::devtools>},
    {"backgroundColor", "background-color", "", &read_background_color},
    {"backgroundThrottling", "background-throttling", "", &read_background_throttling},
    {"javascriptDisabled", "javascript-disabled", "", &boolean<&WS::javascript_disabled>},
    {"allowLinkPreview", "allow-link-preview", "", &boolean<&WS::allow_link_preview>},
    {"disableInputAccessoryView", "disable-input-accessory-view", "disable_input_accessory_view",
     &boolean<&WS::disable_input_accessory_view>},
    {"dataDirectory", "data-directory", "", &optional_text<&WS::data_directory>},
    {"dataStoreIdentifier", "data-store-identifier", "", &read_data_store_identifier},
    {"scrollBarStyle", "scroll-bar-style", "", &read_scroll_bar_style},
    {"activityName", "activity-name", "", &optional_text<&WS::activity_name>},
    {"createdByActivityName", "created-by-activity-name", "",
     &optional_text<&WS::created_by_activity_name>},
    {"requestedBySceneIdentifier", "requested-by-scene-identifier", "",
     &optional_text<&WS::requested_by_scene_identifier>},
    {"generalAutofillEnabled", "general-autofill-enabled", "",
     &boolean<&WS::general_autofill_enabled>},
}};

// One accepted spelling. The spellings of a setting share the same index into kSettings, which
// lets a repeat be noticed even when it is written in another form.
struct AcceptedKey {
  std::string_view key;
  std::size_t setting;
};

// Built on the first call and kept for the life of the program, so the returned reference and
// pointers into the list stay valid. The keys are views of the string literals in kSettings.
const std::vector<AcceptedKey>& accepted_keys() {
  static const std::vector<AcceptedKey> keys = [] {
    std::vector<AcceptedKey> out;
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
      // The order here is the order in the unknown-field message. For label only "label" is added;
      // for minWidth it is "min-width" and then "minWidth".
      if (!kSettings[i].kebab.empty()) out.push_back({kSettings[i].kebab, i});
      out.push_back({kSettings[i].key, i});
      if (!kSettings[i].snake.empty()) out.push_back({kSettings[i].snake, i});
    }
    return out;
  }();
  return keys;
}

// The same keys without their indexes, in the form unknown_field takes. It is also built once, and
// it is used only when a key is unknown.
const std::vector<std::string_view>& accepted_key_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& accepted : accepted_keys()) out.push_back(accepted.key);
    return out;
  }();
  return names;
}

// Members are read in the order given; the first problem ends the read.
template <class Members>
Result<WindowSettings> read_members(const Members& members) {
  // Members that are not given keep their defaults, and no setting is required here, so an empty
  // object gives the default settings.
  WindowSettings settings;
  // Marked by setting and not by spelling: "minWidth" followed by "min-width" hits the same entry
  // and fails as a duplicate.
  std::array<bool, kSettings.size()> seen{};
  for (const auto& [key, value] : members) {
    const AcceptedKey* accepted = nullptr;
    for (const auto& candidate : accepted_keys()) {
      if (candidate.key == key) {
        accepted = &candidate;
        break;
      }
    }
    if (accepted == nullptr) return unknown_field(key, accepted_key_names());
    const Setting& setting = kSettings[accepted->setting];
    // Comes before the value is read, so a repeat is refused even when its value is the same or
    // null. The message gives the camel-case key, whichever spelling was used.
    if (seen[accepted->setting]) return duplicate_field(setting.key);
    seen[accepted->setting] = true;
    // On failure the partly filled settings are dropped and only the error is returned.
    if (auto status = setting.read(value, settings); !status) return Error{status.error()};
  }
  return settings;
}

constexpr std::string_view kExpectedObject = "a window settings object";

}  // namespace

// Two spellings of one setting are different keys in the object, so they are still caught as a
// duplicate here; only exact repeats are gone before this call.
Result<WindowSettings> read_window_settings(const json& object) {
  if (!object.is_object()) return type_error(object, kExpectedObject);
  try {
    // A parsed object keeps one value per key, in key order; callers that have the text use the
    // other overload to see duplicates and the written order.
    return read_members(object.items());
  } catch (const std::exception& e) {
    return error(json_error_text(e));
  }
}

Result<WindowSettings> read_window_settings(std::string_view json_text) {
  // The DOM keeps only the last of two equal keys, so the top-level members are collected in the
  // written order as the parser reports them, each value moved out as soon as it is complete.
  std::vector<std::pair<std::string, json>> members;
  auto collect = [&members](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 holds the direct children of the top-level value. Deeper events are skipped because
    // a nested value arrives whole with its own end event, and the top-level object ends at depth
    // 0.
    if (depth != 1) return true;
    switch (event) {
      case json::parse_event_t::key:
        // The null is a placeholder that the next value or end event at this depth replaces.
        // Repeated keys each get an entry of their own, which is what lets read_members see them.
        members.emplace_back(parsed.get<std::string>(), json());
        break;
      case json::parse_event_t::value:
      // A scalar is complete at its value event, an object or array only at its end event. The
      // start events carry no finished content and fall to the default case.
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        // Depth-1 values of a top-level array arrive before any key and are not members.
        if (!members.empty()) members.back().second = std::move(parsed);
        break;
      default:
        break;
    }
    // Returning false would make the parser discard the value, so the callback only watches and
    // always keeps it.
    return true;
  };
  try {
    // The whole text is parsed before any setting is read, so a syntax error near the end is
    // reported ahead of a bad setting near the start. Afterwards document serves only to tell the
    // top-level type, as its member values have been moved into members.
    json document = json::parse(json_text.begin(), json_text.end(), collect);
    // Needed before read_members: a text such as "5" or "[1]" leaves members empty and would
    // otherwise pass as an object with default settings.
    if (!document.is_object()) return type_error(document, kExpectedObject);
    return read_members(members);
  } catch (const std::exception& e) {
    return error(json_error_text(e));
  }
}

}  // namespace ovu
