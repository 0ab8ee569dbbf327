/*
 * Converts between the text that describes menus and the typed values of the platform layer, using
 * compile-time tables that are searched from front to back. Accelerator text is split at its plus
 * signs: leading parts go through the modifier table and the last part becomes a key code. Kinds,
 * predefined items and icon names are matched by exact spelling, while accelerator parts are
 * upper-cased first. Unreadable accelerators and unknown item names come back as an empty
 * optional, but an unknown kind is an error. Nothing here keeps mutable state, so the functions
 * can be called in any order.
 */
#include "model/menu_values.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "base/text.hpp"
#include "model/json_read.hpp"

namespace ovu {

namespace {

using platform::Accelerator;
using platform::MenuKind;
using platform::PredefinedItem;

// Read in both directions: menu_kind_name searches by the enum value and read_menu_kind by the
// name. A new kind also needs the array size raised and its name added to the list passed to
// unknown_variant.
constexpr std::array<std::pair<std::string_view, MenuKind>, 6> kKinds{{
    {"Menu", MenuKind::menu},
    {"MenuItem", MenuKind::item},
    {"Predefined", MenuKind::predefined},
    {"Submenu", MenuKind::submenu},
    {"Check", MenuKind::check},
    {"Icon", MenuKind::icon},
}};

// The same six characters that isspace accepts in the C locale, spelled out so that trimming does
// not depend on the current locale.
constexpr std::string_view kBlanks = " \t\n\r\f\v";

// The result is a view into the caller's buffer, so it must not outlive the text passed in.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  // Text made only of blanks has no first character to keep. Leaving here also guarantees that the
  // search from the end below finds something.
  if (first == std::string_view::npos) return {};
  // Both positions are inclusive, hence the + 1: for " F5 " the first is 1 and the last is 2,
  // which gives a length of 2.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Expects the name already in upper case, since the comparison is exact. The combined spellings
// such as CMDORCTRL give Ctrl, while plain CMD, COMMAND and SUPER give the Super bit.
std::optional<std::uint8_t> modifier_named(std::string_view upper) {
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 12> kModifiers{{
      {"ALT", platform::kModifierAlt},
      {"OPTION", platform::kModifierAlt},
      {"CTRL", platform::kModifierCtrl},
      {"CONTROL", platform::kModifierCtrl},
      {"SHIFT", platform::kModifierShift},
      {"CMD", platform::kModifierSuper},
      {"COMMAND", platform::kModifierSuper},
      {"SUPER", platform::kModifierSuper},
      {"CMDORCTRL", platform::kModifierCtrl},
      {"CMDORCONTROL", platform::kModifierCtrl},
      {"COMMANDORCTRL", platform::kModifierCtrl},
      {"COMMANDORCONTROL", platform::kModifierCtrl},
  }};
  for (const auto& [name, bits] : kModifiers) {
    if (name == upper) return bits;
  }
  return std::nullopt;
}

// Key names with the code each one stands for; letters, digits and the numbered families are
// handled in code_for_key.
constexpr std::array<std::pair<std::string_view, std::string_view>, 68> kKeyNames{{
    {"`", "Backquote"},
    {"'", "Quote"},
    {",", "Comma"},
    {"-", "Minus"},
    {".", "Period"},
    {"/", "Slash"},
    {";", "Semicolon"},
    {"=", "Equal"},
    {"[", "BracketLeft"},
    {"\\", "Backslash"},
    {"]", "BracketRight"},
    {"BACKQUOTE", "Backquote"},
    {"BACKSLASH", "Backslash"},
    {"BRACKETLEFT", "BracketLeft"},
    {"BRACKETRIGHT", "BracketRight"},
    {"COMMA", "Comma"},
    {"EQUAL", "Equal"},
    {"MINUS", "Minus"},
    {"PERIOD", "Period"},
    {"QUOTE", "Quote"},
    {"SEMICOLON", "Semicolon"},
    {"SLASH", "Slash"},
    {"BACKSPACE", "Backspace"},
    {"CAPSLOCK", "CapsLock"},
    {"ENTER", "Enter"},
    {"SPACE", "Space"},
    {"TAB", "Tab"},
    {"DELETE", "Delete"},
    {"END", "End"},
    {"HOME", "Home"},
    {"INSERT", "Insert"},
    {"PAGEDOWN", "PageDown"},
    {"PAGEUP", "PageUp"},
    {"PRINTSCREEN", "PrintScreen"},
    {"SCROLLLOCK", "ScrollLock"},
    {"ARROWDOWN", "ArrowDown"},
    {"DOWN", "ArrowDown"},
    {"ARROWLEFT", "ArrowLeft"},
    {"LEFT", "ArrowLeft"},
    {"ARROWRIGHT", "ArrowRight"},
    {"RIGHT", "ArrowRight"},
    {"ARROWUP", "ArrowUp"},
    {"UP", "ArrowUp"},
    {"NUMLOCK", "NumLock"},
    {"NUMPADADD", "NumpadAdd"},
    {"NUMADD", "NumpadAdd"},
    {"NUMPADPLUS", "NumpadAdd"},
    {"NUMPLUS", "NumpadAdd"},
    {"NUMPADDECIMAL", "NumpadDecimal"},
    {"NUMDECIMAL", "NumpadDecimal"},
    {"NUMPADDIVIDE", "NumpadDivide"},
    {"NUMDIVIDE", "NumpadDivide"},
    {"NUMPADENTER", "NumpadEnter"},
    {"NUMENTER", "NumpadEnter"},
    {"NUMPADEQUAL", "NumpadEqual"},
    {"NUMEQUAL", "NumpadEqual"},
    {"NUMPADMULTIPLY", "NumpadMultiply"},
    {"NUMMULTIPLY", "NumpadMultiply"},
    {"NUMPADSUBTRACT", "NumpadSubtract"},
    {"NUMSUBTRACT", "NumpadSubtract"},
    {"ESCAPE", "Escape"},
    {"ESC", "Escape"},
    {"AUDIOVOLUMEDOWN", "AudioVolumeDown"},
    {"VOLUMEDOWN", "AudioVolumeDown"},
    {"AUDIOVOLUMEUP", "AudioVolumeUp"},
    {"VOLUMEUP", "AudioVolumeUp"},
    {"AUDIOVOLUMEMUTE", "AudioVolumeMute"},
    {"VOLUMEMUTE", "AudioVolumeMute"},
}};

// A decimal number from `min` to `max` with no sign or leading zero.
std::optional<int> small_number(std::string_view digits, int min, int max) {
  // Two digits at most keeps the sum below within 99, so it cannot overflow. A single "0" passes,
  // while "05" is refused, so a number has just one accepted spelling.
  if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits[0] == '0'))
    return std::nullopt;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // For "24" n goes from 0 to 2 and then to 2 * 10 + 4 = 24.
    n = n * 10 + (c - '0');
  }
  if (n < min || n > max) return std::nullopt;
  return n;
}

// Tries single letters and digits, then the name table, then the KEY form and last the numbered
// families. The input has to be trimmed and in upper case, as parse_accelerator passes it. The
// result is the code's own mixed-case spelling, such as "KeyK" or "ArrowDown".
std::optional<std::string> code_for_key(std::string_view upper) {
  if (upper.size() == 1 && upper[0] >= 'A' && upper[0] <= 'Z') return "Key" + std::string(upper);
  if (upper.size() == 1 && upper[0] >= '0' && upper[0] <= '9') return "Digit" + std::string(upper);
  for (const auto& [name, code] : kKeyNames) {
    if (name == upper) return std::string(code);
  }
  // Accepts the code's own spelling as well as the bare letter, so "KEYK" and "K" both give
  // "KeyK". The length test keeps longer words that start with KEY out and makes reading index 3
  // valid.
  if (upper.size() == 4 && upper.starts_with("KEY") && upper[3] >= 'A' && upper[3] <= 'Z')
    return "Key" + std::string(upper.substr(3));
  // Families of numbered keys: prefix, first and last number, and the code's prefix.
  static constexpr std::array<std::tuple<std::string_view, int, int, std::string_view>, 4>
      kNumbered{{{"DIGIT", 0, 9, "Digit"},
                 {"NUMPAD", 0, 9, "Numpad"},
                 {"NUM", 0, 9, "Numpad"},
                 {"F", 1, 24, "F"}}};
  // A prefix that fits with a bad number does not end the search, because prefixes overlap.
  // "NUMPAD12" fails the range of NUMPAD and is then tried under NUM, where the remainder "PAD12"
  // is too long to be a number. "NUM5" does not start with NUMPAD and becomes "Numpad5" through
  // the third row. "F24" is accepted and "F25" is not.
  for (const auto& [prefix, min, max, code] : kNumbered) {
    if (!upper.starts_with(prefix)) continue;
    if (auto n = small_number(upper.substr(prefix.size()), min, max))
      return std::string(code) + std::to_string(*n);
  }
  return std::nullopt;
}

// Names are compared with their case, so "copy" finds nothing. The about item has no row here
// although predefined_defaults handles it.
constexpr std::array<std::pair<std::string_view, PredefinedItem>, 17> kPredefinedNames{{
    {"Separator", PredefinedItem::separator},
    {"Copy", PredefinedItem::copy},
    {"Cut", PredefinedItem::cut},
    {"Paste", PredefinedItem::paste},
    {"SelectAll", PredefinedItem::select_all},
    {"Undo", PredefinedItem::undo},
    {"Redo", PredefinedItem::redo},
    {"Minimize", PredefinedItem::minimize},
    {"Maximize", PredefinedItem::maximize},
    {"Fullscreen", PredefinedItem::fullscreen},
    {"Hide", PredefinedItem::hide},
    {"HideOthers", PredefinedItem::hide_others},
    {"ShowAll", PredefinedItem::show_all},
    {"CloseWindow", PredefinedItem::close_window},
    {"Quit", PredefinedItem::quit},
    {"Services", PredefinedItem::services},
    {"BringAllToFront", PredefinedItem::bring_all_to_front},
}};

// The order is not strictly alphabetical, for example "RefreshFreestanding" stands before
// "Refresh", so a binary search would need the list sorted first. The size must equal the number
// of names: a larger one would fill the end with empty views, and an empty name would then count
// as an icon.
constexpr std::array<std::string_view, 56> kSystemIcons{"Add",
                                                        "Advanced",
                                                        "Bluetooth",
                                                        "Bookmarks",
                                                        "Caution",
                                                        "ColorPanel",
                                                        "ColumnView",
                                                        "Computer",
                                                        "EnterFullScreen",
                                                        "Everyone",
                                                        "ExitFullScreen",
                                                        "FlowView",
                                                        "Folder",
                                                        "FolderBurnable",
                                                        "FolderSmart",
                                                        "FollowLinkFreestanding",
                                                        "FontPanel",
                                                        "GoLeft",
                                                        "GoRight",
                                                        "Home",
                                                        "IChatTheater",
                                                        "IconView",
                                                        "Info",
                                                        "InvalidDataFreestanding",
                                                        "LeftFacingTriangle",
                                                        "ListView",
                                                        "LockLocked",
                                                        "LockUnlocked",
                                                        "MenuMixedState",
                                                        "MenuOnState",
                                                        "MobileMe",
                                                        "MultipleDocuments",
                                                        "Network",
                                                        "Path",
                                                        "PreferencesGeneral",
                                                        "QuickLook",
                                                        "RefreshFreestanding",
                                                        "Refresh",
                                                        "Remove",
                                                        "RevealFreestanding",
                                                        "RightFacingTriangle",
                                                        "Share",
                                                        "Slideshow",
                                                        "SmartBadge",
                                                        "StatusAvailable",
                                                        "StatusNone",
                                                        "StatusPartiallyAvailable",
                                                        "StatusUnavailable",
                                                        "StopProgressFreestanding",
                                                        "StopProgress",
                                                        "TrashEmpty",
                                                        "TrashFull",
                                                        "User",
                                                        "UserAccounts",
                                                        "UserGroup",
                                                        "UserGuest"};

}  // namespace

// The view refers to a string literal and stays valid for the whole run.
std::string_view menu_kind_name(MenuKind kind) {
  for (const auto& [name, k] : kKinds) {
    if (k == kind) return name;
  }
  // Reached only for a value that has no row in kKinds.
  return "Menu";
}

// Two failures are possible: the error of read_string is handed on when the value cannot be read
// as a string, and a string outside the table gives an error naming the accepted variants.
Result<MenuKind> read_menu_kind(const nlohmann::json& value) {
  auto text = read_string(value);
  if (!text) return error(text.error());
  for (const auto& [name, kind] : kKinds) {
    if (name == *text) return kind;
  }
  // This list is written out by hand and has to be kept equal to the names in kKinds.
  return unknown_variant(*text, {"Menu", "MenuItem", "Predefined", "Submenu", "Check", "Icon"});
}

// The grammar is any number of modifiers followed by exactly one key, joined by plus signs.
// "CmdOrCtrl+Shift+K" takes three passes: the first adds the Ctrl bit, the second adds Shift, and
// the third finds no plus sign and stores "KeyK". One bad part discards the whole accelerator, so
// a caller does not see a partly filled one.
std::optional<Accelerator> parse_accelerator(std::string_view text) {
  const std::string_view whole = trim(text);
  if (whole.empty()) return std::nullopt;
  Accelerator accelerator;
  std::string_view rest = whole;
  for (;;) {
    const auto plus = rest.find('+');
    // With no plus sign left, the count is npos and substr takes the whole remainder. Trimming
    // each part is what lets "alt + numpadadd" through.
    const std::string_view part = trim(rest.substr(0, plus));
    // Refuses "+K", "Ctrl+" and "Ctrl++K". It also means that the plus character cannot name a key
    // itself; the numeric pad's key is written NUMPLUS or NUMPADADD.
    if (part.empty()) return std::nullopt;
    const std::string upper = ascii_upper(part);
    // Only the last part is looked up as a key and only the earlier ones as modifiers. "Shift"
    // alone therefore fails for lack of a key, and "K+Shift" fails because K is no modifier.
    if (plus == std::string_view::npos) {
      auto code = code_for_key(upper);
      if (!code) return std::nullopt;
      accelerator.code = std::move(*code);
      return accelerator;
    }
    auto modifier = modifier_named(upper);
    if (!modifier) return std::nullopt;
    // Combining with OR makes a repeated modifier harmless: "Ctrl+Control+K" equals "Ctrl+K".
    accelerator.modifiers |= *modifier;
    // The plus sign was found, so plus + 1 is at most the size of rest and substr cannot throw.
    // Each pass drops at least that one character, which is why the loop ends.
    rest = rest.substr(plus + 1);
  }
}

std::optional<PredefinedItem> predefined_item_named(std::string_view name) {
  for (const auto& [n, item] : kPredefinedNames) {
    if (n == name) return item;
  }
  return std::nullopt;
}

// The texts are views of literals, while each accelerator owns its code string. An ampersand, as
// in "Cu&t", is part of the returned text and is not removed here.
PredefinedDefaults predefined_defaults(PredefinedItem item) {
  // The codes are given in the spelling that code_for_key produces, such as "KeyC" or "F4", so a
  // default accelerator compares like a parsed one.
  auto with = [](std::uint8_t modifiers, std::string_view code) {
    return std::optional<Accelerator>(Accelerator{modifiers, std::string(code)});
  };
  using platform::kModifierAlt;
  using platform::kModifierCtrl;
  switch (item) {
    case PredefinedItem::separator:
      return {"", std::nullopt};
    case PredefinedItem::copy:
      return {"&Copy", with(kModifierCtrl, "KeyC")};
    case PredefinedItem::cut:
      return {"Cu&t", with(kModifierCtrl, "KeyX")};
    case PredefinedItem::paste:
      return {"&Paste", with(kModifierCtrl, "KeyV")};
    case PredefinedItem::select_all:
      return {"Select &All", with(kModifierCtrl, "KeyA")};
    case PredefinedItem::undo:
      return {"Undo", with(kModifierCtrl, "KeyZ")};
    case PredefinedItem::redo:
      return {"Redo", with(kModifierCtrl, "KeyY")};
    case PredefinedItem::minimize:
      return {"&Minimize", with(kModifierCtrl, "KeyM")};
    case PredefinedItem::maximize:
      return {"Ma&ximize", std::nullopt};
    case PredefinedItem::fullscreen:
      return {"Toggle Full Screen", std::nullopt};
    case PredefinedItem::hide:
      return {"&Hide", with(kModifierCtrl, "KeyH")};
    case PredefinedItem::hide_others:
      // Both bits are set, which keeps this shortcut apart from the plain Ctrl+H of hide.
      return {"Hide Others", with(kModifierCtrl | kModifierAlt, "KeyH")};
    case PredefinedItem::show_all:
      return {"Show All", std::nullopt};
    case PredefinedItem::close_window:
      return {"Close", with(kModifierAlt, "F4")};
    case PredefinedItem::quit:
      return {"&Exit", std::nullopt};
    case PredefinedItem::about:
      return {"&About", std::nullopt};
    case PredefinedItem::services:
      return {"Services", std::nullopt};
    case PredefinedItem::bring_all_to_front:
      return {"Bring All to Front", std::nullopt};
  }
  // Reached only when item holds none of the values listed above. With no default label in the
  // switch, compilers can still warn about an enumerator that was added without a case.
  return {"", std::nullopt};
}

bool is_system_icon_name(std::string_view name) {
  return std::find(kSystemIcons.begin(), kSystemIcons.end(), name) != kSystemIcons.end();
}

// Absent fields leave no line at all, and the order of the calls below is the order of the lines
// in the dialog.
platform::AboutDialog about_dialog(const AboutMetadata& metadata) {
  platform::AboutDialog dialog;
  // Without a name the title is just "About " with its trailing space.
  dialog.title = "About " + metadata.name.value_or("");
  auto line = [&](std::string_view label, const std::string& value) {
    dialog.text.append(label).append(value).append("\n");
  };
  if (metadata.name) line("Name: ", *metadata.name);
  if (metadata.version) line("Version: ", *metadata.version);
  // A list that is present but empty still produces a line, with nothing after the label.
  if (metadata.authors) {
    std::string joined;
    for (const auto& author : *metadata.authors) {
      // The separator goes in only once there is text before it, so two authors A and B give "A,
      // B" with no comma at either end.
      if (!joined.empty()) joined += ", ";
      joined += author;
    }
    line("Authors: ", joined);
  }
  if (metadata.license) line("License: ", *metadata.license);
  if (metadata.website) {
    // A label is put before the address with one space between them. A label without a website is
    // not shown, since the outer test looks at the website alone.
    line("Website: ", metadata.website_label ? *metadata.website_label + " " + *metadata.website
                                             : *metadata.website);
  }
  return dialog;
}

}  // namespace ovu
