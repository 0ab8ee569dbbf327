#pragma once

// The menu group's value encodings that need no resource table: item kinds, accelerator texts,
// predefined items with their default texts, and the system icon names.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "platform/menu.hpp"

namespace ovu {

// "Menu", "MenuItem", "Predefined", "Submenu", "Check", "Icon".
std::string_view menu_kind_name(platform::MenuKind kind);
Result<platform::MenuKind> read_menu_kind(const nlohmann::json& value);

// "CmdOrCtrl+Shift+K", "F5", "alt + numpadadd": none when the text is no accelerator, which
// leaves an item without one rather than failing the command.
std::optional<platform::Accelerator> parse_accelerator(std::string_view text);

// "Separator", "Copy", ...; "About" is the object form's key and not accepted as a string.
std::optional<platform::PredefinedItem> predefined_item_named(std::string_view name);

// What a predefined item shows unless the page gives a text.
struct PredefinedDefaults {
  std::string_view text;
  std::optional<platform::Accelerator> accelerator;
};
PredefinedDefaults predefined_defaults(platform::PredefinedItem item);

// One of the system icon names ("Add", "Folder", ...). They name artwork of other systems and
// show no icon here.
bool is_system_icon_name(std::string_view name);

// The About item's metadata, as far as the dialog uses it.
struct AboutMetadata {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::vector<std::string>> authors;
  std::optional<std::string> license;
  std::optional<std::string> website;
  std::optional<std::string> website_label;
};

// "About {name}", and the lines "Name: ", "Version: ", "Authors: ", "License: ", "Website: "
// for the fields that are present, each ended by "\n".
platform::AboutDialog about_dialog(const AboutMetadata& metadata);

}  // namespace ovu
