#include "platform/win32/native_menu.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "platform/win32/wide.hpp"

namespace ovu::platform::win32 {

namespace {

// Deeper trees are not shown, so building a view never recurses without bound (the core
// refuses loops, but not depth).
constexpr std::size_t kMaxDepth = 32;

struct NamedKey {
  std::string_view code;
  WORD key;
  std::string_view label;
  bool extended = false;
};

// Keys named by KeyboardEvent.code, as they sit on a US layout, with what a menu shows for
// them. Letters, digits, F keys and numpad digits follow a pattern and are worked out below.
// The numeric pad's "=" has no virtual key of its own on PC keyboards, so it is not here.
constexpr std::array<NamedKey, 45> kNamedKeys = {{
    {"Backquote", VK_OEM_3, "`"},
    {"Minus", VK_OEM_MINUS, "-"},
    {"Equal", VK_OEM_PLUS, "="},
    {"BracketLeft", VK_OEM_4, "["},
    {"BracketRight", VK_OEM_6, "]"},
    {"Backslash", VK_OEM_5, "\\"},
    {"Semicolon", VK_OEM_1, ";"},
    {"Quote", VK_OEM_7, "'"},
    {"Comma", VK_OEM_COMMA, ","},
    {"Period", VK_OEM_PERIOD, "."},
    {"Slash", VK_OEM_2, "/"},
    {"IntlBackslash", VK_OEM_102, "\\"},
    {"Space", VK_SPACE, "Space"},
    {"Enter", VK_RETURN, "Enter"},
    {"Tab", VK_TAB, "Tab"},
    {"Backspace", VK_BACK, "Backspace"},
    {"Escape", VK_ESCAPE, "Esc"},
    {"Delete", VK_DELETE, "Del"},
    {"Insert", VK_INSERT, "Ins"},
    {"Home", VK_HOME, "Home"},
    {"End", VK_END, "End"},
    {"PageUp", VK_PRIOR, "PgUp"},
    {"PageDown", VK_NEXT, "PgDn"},
    {"ArrowUp", VK_UP, "Up"},
    {"ArrowDown", VK_DOWN, "Down"},
    {"ArrowLeft", VK_LEFT, "Left"},
    {"ArrowRight", VK_RIGHT, "Right"},
    {"PrintScreen", VK_SNAPSHOT, "PrintScreen"},
    {"ScrollLock", VK_SCROLL, "ScrollLock"},
    {"Pause", VK_PAUSE, "Pause"},
    {"ContextMenu", VK_APPS, "Menu"},
    {"CapsLock", VK_CAPITAL, "CapsLock"},
    {"NumLock", VK_NUMLOCK, "NumLock"},
    {"NumpadAdd", VK_ADD, "Num+"},
    {"NumpadSubtract", VK_SUBTRACT, "Num-"},
    {"NumpadMultiply", VK_MULTIPLY, "Num*"},
    {"NumpadDivide", VK_DIVIDE, "Num/"},
    {"NumpadDecimal", VK_DECIMAL, "Num."},
    // The numeric pad's Enter is the main Enter's virtual key with the extended bit.
    {"NumpadEnter", VK_RETURN, "NumEnter", true},
    {"AudioVolumeUp", VK_VOLUME_UP, "VolumeUp"},
    {"AudioVolumeDown", VK_VOLUME_DOWN, "VolumeDown"},
    {"AudioVolumeMute", VK_VOLUME_MUTE, "VolumeMute"},
    {"MediaPlayPause", VK_MEDIA_PLAY_PAUSE, "PlayPause"},
    {"MediaTrackNext", VK_MEDIA_NEXT_TRACK, "NextTrack"},
    {"MediaTrackPrevious", VK_MEDIA_PREV_TRACK, "PreviousTrack"},
}};

// The number after `prefix` in `code`, if `code` is exactly that.
std::optional<unsigned> numbered(std::string_view code, std::string_view prefix) {
  if (code.size() <= prefix.size() || code.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view digits = code.substr(prefix.size());
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

struct KeyFacts {
  VirtualKey key;
  std::string label;
};

std::optional<KeyFacts> key_facts(std::string_view code) {
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') {
    return KeyFacts{{static_cast<WORD>(code[3])}, std::string(1, code[3])};
  }
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9') {
    return KeyFacts{{static_cast<WORD>(code[5])}, std::string(1, code[5])};
  }
  if (code.size() == 7 && code.substr(0, 6) == "Numpad" && code[6] >= '0' && code[6] <= '9') {
    return KeyFacts{{static_cast<WORD>(VK_NUMPAD0 + (code[6] - '0'))},
                    "Num" + std::string(1, code[6])};
  }
  if (auto n = numbered(code, "F"); n && *n >= 1 && *n <= 24) {
    return KeyFacts{{static_cast<WORD>(VK_F1 + (*n - 1))}, "F" + std::to_string(*n)};
  }
  for (const auto& named : kNamedKeys) {
    if (named.code == code) return KeyFacts{{named.key, named.extended}, std::string(named.label)};
  }
  return std::nullopt;
}

bool is_separator(const MenuNode& node) {
  return node.kind == MenuKind::predefined && node.predefined == PredefinedItem::separator;
}

bool holds_items(const MenuNode& node) {
  return node.kind == MenuKind::submenu || node.kind == MenuKind::menu;
}

bool takes_accelerator(const MenuNode& node) {
  return node.kind == MenuKind::item || node.kind == MenuKind::check ||
         node.kind == MenuKind::icon || node.kind == MenuKind::predefined;
}

// One source pixel's share of a destination pixel, box-filtered: `image` is scaled by area,
// each channel premultiplied before it is averaged so transparent pixels add no colour.
void scale_premultiplied(const Image& image, int size, std::uint32_t* out) {
  const double sx = static_cast<double>(image.width) / size;
  const double sy = static_cast<double>(image.height) / size;
  for (int y = 0; y < size; ++y) {
    const double y0 = y * sy;
    const double y1 = (y + 1) * sy;
    for (int x = 0; x < size; ++x) {
      const double x0 = x * sx;
      const double x1 = (x + 1) * sx;
      double r = 0, g = 0, b = 0, a = 0, area = 0;
      for (auto py = static_cast<std::uint32_t>(y0); py < image.height && py < y1; ++py) {
        const double hy = std::min<double>(py + 1, y1) - std::max<double>(py, y0);
        for (auto px = static_cast<std::uint32_t>(x0); px < image.width && px < x1; ++px) {
          const double w = hy * (std::min<double>(px + 1, x1) - std::max<double>(px, x0));
          const std::uint8_t* p = &image.rgba[(std::size_t{py} * image.width + px) * 4];
          const double alpha = p[3] / 255.0;
          r += w * p[0] * alpha;
          g += w * p[1] * alpha;
          b += w * p[2] * alpha;
          a += w * p[3];
          area += w;
        }
      }
      if (area <= 0) area = 1;
      const auto channel = [&](double v) {
        return static_cast<std::uint32_t>(std::clamp(v / area + 0.5, 0.0, 255.0));
      };
      out[y * size + x] = channel(a) << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
    }
  }
}

}  // namespace

std::optional<VirtualKey> virtual_key(std::string_view code) {
  auto facts = key_facts(code);
  if (!facts) return std::nullopt;
  return facts->key;
}

std::string accelerator_label(const Accelerator& accelerator) {
  auto facts = key_facts(accelerator.code);
  if (!facts) return {};
  std::string out;
  if (accelerator.modifiers & kModifierCtrl) out += "Ctrl+";
  if (accelerator.modifiers & kModifierShift) out += "Shift+";
  if (accelerator.modifiers & kModifierAlt) out += "Alt+";
  if (accelerator.modifiers & kModifierSuper) out += "Windows+";
  return out + facts->label;
}

std::wstring menu_item_text(const MenuNode& node, bool with_accelerator) {
  std::string text = node.text;
  if (with_accelerator && node.accelerator && takes_accelerator(node)) {
    if (auto label = accelerator_label(*node.accelerator); !label.empty()) text += "\t" + label;
  }
  return widen(text);
}

BitmapHandle menu_bitmap(const Image& image, int size) {
  const auto expected = std::size_t{image.width} * image.height * 4;
  if (size <= 0 || size > 1024 || image.width == 0 || image.height == 0 ||
      image.rgba.size() != expected) {
    return {};
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  BitmapHandle bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || bits == nullptr) return {};
  scale_premultiplied(image, size, static_cast<std::uint32_t*>(bits));
  return bitmap;
}

// ---- CommandIds

UINT CommandIds::take(const MenuView::Item& item) {
  // 0 means "dismissed" to TrackPopupMenuEx, so ids run from 1 to 0xFFFF.
  constexpr UINT kCount = 0xFFFF;
  if (taken_.size() >= kCount) return 0;
  while (taken_.contains(next_)) next_ = next_ % kCount + 1;
  const UINT id = next_;
  next_ = next_ % kCount + 1;
  taken_.emplace(id, &item);
  return id;
}

void CommandIds::give_back(UINT id) {
  taken_.erase(id);
}

const MenuView::Item* CommandIds::item(UINT id) const {
  auto it = taken_.find(id);
  return it == taken_.end() ? nullptr : it->second;
}

// ---- MenuView

// One menu item made from one node, at the same position in its menu as in `parent`'s list.
struct MenuView::Item {
  std::shared_ptr<MenuNode> node;
  Shell* parent = nullptr;
  UINT id = 0;  // 0 for separators and submenus, which send no command
  BitmapHandle icon;
  std::unique_ptr<Shell> submenu;
};

// A menu (the root, or a submenu owned by the item that opens it) and the items made from a
// menu's or submenu's children.
struct MenuView::Shell {
  std::shared_ptr<MenuNode> node;
  HMENU menu = nullptr;
  Item* opener = nullptr;  // none at the root
  bool in_bar = false;     // the bar itself, whose items show no keys
  std::vector<std::unique_ptr<Item>> items;
};

MenuView::MenuView(Place place, std::shared_ptr<MenuNode> root, std::shared_ptr<CommandIds> ids,
                   int icon_size)
    : place_(place), ids_(std::move(ids)), icon_size_(icon_size) {
  handle_.reset(place == Place::bar ? CreateMenu() : CreatePopupMenu());
  root_ = std::make_unique<Shell>();
  root_->node = std::move(root);
  root_->menu = handle_.get();
  root_->in_bar = place == Place::bar;
  fill(*root_, 0);
}

MenuView::~MenuView() {
  // The ids go back first; the menus themselves go with the root's handle (DestroyMenu takes
  // the submenus with it).
  for (auto& item : root_->items) release(*item);
}

HMENU MenuView::handle() const {
  return handle_.get();
}

void MenuView::disown() {
  static_cast<void>(handle_.release());
  root_->menu = nullptr;
}

const std::shared_ptr<MenuNode>& MenuView::node() const {
  return root_->node;
}

void MenuView::fill(Shell& shell, std::size_t depth) {
  if (!shell.node || shell.menu == nullptr || depth >= kMaxDepth) return;
  for (const auto& child : shell.node->children) {
    if (child) insert(shell, child, depth + 1);
  }
}

bool MenuView::insert(Shell& shell, std::shared_ptr<MenuNode> node, std::size_t depth) {
  auto item = std::make_unique<Item>();
  item->node = std::move(node);
  item->parent = &shell;
  const MenuNode& n = *item->node;
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  MenuHandle submenu;
  if (is_separator(n)) {
    info.fMask = MIIM_FTYPE;
    info.fType = MFT_SEPARATOR;
  } else {
    // The text, state and icon are set by sync, as for a change.
    info.fMask = MIIM_FTYPE | MIIM_STRING;
    info.fType = MFT_STRING;
    info.dwTypeData = const_cast<wchar_t*>(L"");
    if (holds_items(n)) {
      submenu.reset(CreatePopupMenu());
      if (!submenu) return false;
      info.fMask |= MIIM_SUBMENU;
      info.hSubMenu = submenu.get();
    } else {
      item->id = ids_->take(*item);
      if (item->id == 0) return false;  // 65535 items in one window's menus: no more
      info.fMask |= MIIM_ID;
      info.wID = item->id;
    }
  }
  const auto position = static_cast<UINT>(shell.items.size());
  if (!InsertMenuItemW(shell.menu, position, TRUE, &info)) {
    if (item->id != 0) ids_->give_back(item->id);
    return false;
  }
  if (submenu) {
    item->submenu = std::make_unique<Shell>();
    item->submenu->node = item->node;
    item->submenu->menu = submenu.release();  // the parent menu owns it now
    item->submenu->opener = item.get();
  }
  shell.items.push_back(std::move(item));
  sync(shell, position);
  Item& added = *shell.items.back();
  if (added.submenu) fill(*added.submenu, depth);
  return true;
}

void MenuView::sync(Shell& shell, std::size_t position) {
  Item& item = *shell.items[position];
  const MenuNode& n = *item.node;
  if (is_separator(n)) return;
  const std::wstring text = menu_item_text(n, !shell.in_bar);
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING | MIIM_STATE | MIIM_BITMAP;
  info.dwTypeData = const_cast<wchar_t*>(text.c_str());
  info.fState = (n.enabled ? MFS_ENABLED : MFS_DISABLED) |
                (n.kind == MenuKind::check && n.checked ? MFS_CHECKED : MFS_UNCHECKED);
  BitmapHandle icon;
  if (n.icon && (n.kind == MenuKind::icon || n.kind == MenuKind::submenu)) {
    icon = menu_bitmap(*n.icon, icon_size_);
  }
  info.hbmpItem = icon.get();
  SetMenuItemInfoW(shell.menu, static_cast<UINT>(position), TRUE, &info);
  // The menu draws from the bitmap it holds: the old one goes only once it holds the new one.
  item.icon = std::move(icon);
}

void MenuView::release(Item& item) {
  if (item.id != 0) ids_->give_back(item.id);
  item.id = 0;
  if (item.submenu) {
    for (auto& child : item.submenu->items) release(*child);
  }
}

void MenuView::clear(Shell& shell) {
  for (auto& item : shell.items) release(*item);
  // DeleteMenu destroys the submenus with their items; the bitmaps go after the menus that
  // draw them.
  if (shell.menu != nullptr) {
    for (auto n = shell.items.size(); n > 0; --n) DeleteMenu(shell.menu, 0, MF_BYPOSITION);
  }
  shell.items.clear();
}

bool MenuView::changed(const MenuNode& node, MenuChange change) {
  if (root_->menu == nullptr) return false;
  return changed_in(*root_, node, change, 0);
}

bool MenuView::changed_in(Shell& shell, const MenuNode& node, MenuChange change,
                          std::size_t depth) {
  if (depth >= kMaxDepth) return false;
  if (shell.node.get() == &node && change == MenuChange::children) {
    clear(shell);
    fill(shell, depth);
    return true;
  }
  bool any = false;
  for (std::size_t i = 0; i < shell.items.size(); ++i) {
    Item& item = *shell.items[i];
    if (item.node.get() == &node && change == MenuChange::fields) {
      sync(shell, i);
      any = true;
    }
    if (item.submenu && changed_in(*item.submenu, node, change, depth + 1)) any = true;
  }
  return any;
}

std::vector<MenuView::Binding> MenuView::bindings() const {
  std::vector<Binding> out;
  bindings_in(*root_, out);
  return out;
}

void MenuView::bindings_in(const Shell& shell, std::vector<Binding>& out) const {
  for (const auto& item : shell.items) {
    const MenuNode& n = *item->node;
    // A disabled submenu's items are out of reach, as they are with the mouse.
    if (!n.enabled) continue;
    if (item->submenu) {
      bindings_in(*item->submenu, out);
      continue;
    }
    if (item->id == 0 || !n.accelerator || !takes_accelerator(n)) continue;
    if (auto key = virtual_key(n.accelerator->code)) {
      out.push_back({n.accelerator->modifiers, *key, item->id});
    }
  }
}

std::shared_ptr<MenuNode> MenuView::reachable(const Item& item) {
  for (const Item* at = &item; at != nullptr; at = at->parent->opener) {
    if (!at->node->enabled) return nullptr;
  }
  return item.node;
}

}  // namespace ovu::platform::win32
