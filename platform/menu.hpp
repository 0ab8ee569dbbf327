#pragma once

// Menus as the core hands them to a backend: a tree of plain nodes that the core owns and
// changes, on the main thread only, telling the backend after each change. A backend builds its
// native menus from the nodes and keeps them in step; it never changes a node itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.hpp"

namespace ovu::platform {

enum class MenuKind { menu, submenu, item, check, icon, predefined };

// Items whose action the system supplies.
enum class PredefinedItem {
  separator,
  copy,
  cut,
  paste,
  select_all,
  undo,
  redo,
  minimize,
  maximize,
  fullscreen,
  hide,
  hide_others,
  show_all,
  close_window,
  quit,
  about,
  services,
  bring_all_to_front
};

// Modifier bits of an accelerator.
enum Modifier : std::uint8_t {
  kModifierAlt = 1,
  kModifierCtrl = 2,
  kModifierShift = 4,
  kModifierSuper = 8,
};

// A key combination. `code` names the physical key as the web's KeyboardEvent.code does
// ("KeyK", "Digit1", "F5", "NumpadAdd", "ArrowUp", "Backquote", ...), the key that carries that
// name on a US layout.
struct Accelerator {
  std::uint8_t modifiers = 0;
  std::string code;
  bool operator==(const Accelerator&) const = default;
};

// What the About item shows: a dialog with this title and text (lines ended by "\n").
struct AboutDialog {
  std::string title;
  std::string text;
  std::optional<Image> icon;
};

// A menu, submenu or item. The same node may sit in several menus and be shown by several
// windows at once; each place shows its current state.
struct MenuNode {
  MenuKind kind = MenuKind::item;
  std::string id;
  // Plain text, with "&" before a mnemonic letter and "&&" for an ampersand (the windows
  // profile's convention, which pages write); a backend converts it to its toolkit's.
  std::string text;
  bool enabled = true;
  bool checked = false;                                   // check items
  std::optional<Accelerator> accelerator;                 // items, check items, icon items
  std::optional<Image> icon;                              // icon items and submenus
  PredefinedItem predefined = PredefinedItem::separator;  // predefined items
  AboutDialog about;                                      // the predefined About item
  std::vector<std::shared_ptr<MenuNode>> children;        // menus and submenus
};

// What changed of a node, so a backend can update in place instead of rebuilding.
enum class MenuChange { fields, children };

}  // namespace ovu::platform
