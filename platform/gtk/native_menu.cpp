/*
 * Builds GTK menus that mirror a tree of MenuNodes and keeps them in step with it. Each Shell owns
 * a menu widget and its Items, and an item that holds items owns a further Shell, so widgets and
 * nodes form parallel trees. Later edits arrive through changed, which refreshes an item's fields
 * or rebuilds a shell's items. A choice by mouse, GTK accelerator or activate_key becomes an
 * "activate" signal and ends in on_activate, which passes the node to the callback. Handlers carry
 * raw Item pointers, so they are disconnected before an item is freed.
 */
#include "platform/gtk/native_menu.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace ovu::platform::gtk {

namespace {

// Deeper trees are not shown, so building a view never recurses without bound (the core
// refuses loops, but not depth).
constexpr std::size_t kMaxDepth = 32;
constexpr int kIconSize = 16;  // logical pixels

struct NamedKey {
  std::string_view code;
  guint key;
};

// Keys named by KeyboardEvent.code, as they sit on a US layout. Letters, digits, F keys and
// numpad digits follow a pattern and are worked out below.
constexpr std::array<NamedKey, 55> kNamedKeys = {{
    {"Backquote", GDK_KEY_grave},
    {"Minus", GDK_KEY_minus},
    {"Equal", GDK_KEY_equal},
    {"BracketLeft", GDK_KEY_bracketleft},
    {"BracketRight", GDK_KEY_bracketright},
    {"Backslash", GDK_KEY_backslash},
    {"Semicolon", GDK_KEY_semicolon},
    {"Quote", GDK_KEY_apostrophe},
    {"Comma", GDK_KEY_comma},
    {"Period", GDK_KEY_period},
    {"Slash", GDK_KEY_slash},
    {"IntlBackslash", GDK_KEY_less},
    {"Space", GDK_KEY_space},
    {"Enter", GDK_KEY_Return},
    {"Tab", GDK_KEY_Tab},
    {"Backspace", GDK_KEY_BackSpace},
    {"Escape", GDK_KEY_Escape},
    {"Delete", GDK_KEY_Delete},
    {"Insert", GDK_KEY_Insert},
    {"Home", GDK_KEY_Home},
    {"End", GDK_KEY_End},
    {"PageUp", GDK_KEY_Page_Up},
    {"PageDown", GDK_KEY_Page_Down},
    {"ArrowUp", GDK_KEY_Up},
    {"ArrowDown", GDK_KEY_Down},
    {"ArrowLeft", GDK_KEY_Left},
    {"ArrowRight", GDK_KEY_Right},
    {"PrintScreen", GDK_KEY_Print},
    {"ScrollLock", GDK_KEY_Scroll_Lock},
    {"Pause", GDK_KEY_Pause},
    {"ContextMenu", GDK_KEY_Menu},
    {"CapsLock", GDK_KEY_Caps_Lock},
    {"NumLock", GDK_KEY_Num_Lock},
    {"NumpadAdd", GDK_KEY_KP_Add},
    {"NumpadSubtract", GDK_KEY_KP_Subtract},
    {"NumpadMultiply", GDK_KEY_KP_Multiply},
    {"NumpadDivide", GDK_KEY_KP_Divide},
    {"NumpadDecimal", GDK_KEY_KP_Decimal},
    {"NumpadEnter", GDK_KEY_KP_Enter},
    {"NumpadEqual", GDK_KEY_KP_Equal},
    {"NumpadComma", GDK_KEY_KP_Separator},
    {"AudioVolumeUp", GDK_KEY_AudioRaiseVolume},
    {"AudioVolumeDown", GDK_KEY_AudioLowerVolume},
    {"AudioVolumeMute", GDK_KEY_AudioMute},
    {"MediaPlayPause", GDK_KEY_AudioPlay},
    {"MediaStop", GDK_KEY_AudioStop},
    {"MediaTrackNext", GDK_KEY_AudioNext},
    {"MediaTrackPrevious", GDK_KEY_AudioPrev},
    {"BrowserBack", GDK_KEY_Back},
    {"BrowserForward", GDK_KEY_Forward},
    {"BrowserRefresh", GDK_KEY_Refresh},
    {"BrowserHome", GDK_KEY_HomePage},
    {"BrowserSearch", GDK_KEY_Search},
    {"LaunchMail", GDK_KEY_Mail},
    {"Help", GDK_KEY_Help},
}};

// The number after `prefix` in `code`, if `code` is exactly that.
std::optional<unsigned> numbered(std::string_view code, std::string_view prefix) {
  // The code must be longer than the prefix, so a bare "F" has no number.
  if (code.size() <= prefix.size() || code.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view digits = code.substr(prefix.size());
  // Leading zeros are refused so that each key has one spelling: "F5" matches and "F05" does not.
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Catches overflow as well as trailing characters: "F12" gives 12, while "F1x" stops early and
  // gives nothing.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Tries the patterned names first and then the table. The patterns rely on GDK numbering letters,
// digits and F keys consecutively: "KeyC" is GDK_KEY_a + 2 and "F12" is GDK_KEY_F1 + 11. Letters
// map to the lower-case keyval, with Shift carried only as a modifier.
std::optional<guint> keyval_of(std::string_view code) {
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') {
    return GDK_KEY_a + static_cast<guint>(code[3] - 'A');
  }
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9') {
    return GDK_KEY_0 + static_cast<guint>(code[5] - '0');
  }
  if (code.size() == 7 && code.substr(0, 6) == "Numpad" && code[6] >= '0' && code[6] <= '9') {
    return GDK_KEY_KP_0 + static_cast<guint>(code[6] - '0');
  }
  if (auto n = numbered(code, "F"); n && *n >= 1 && *n <= 24) return GDK_KEY_F1 + (*n - 1);
  for (const auto& named : kNamedKeys) {
    if (named.code == code) return named.key;
  }
  return std::nullopt;
}

// New widgets start with a floating reference, which the first container would claim. Sinking it
// here gives the caller a real reference, as GObjectPtr::adopt expects.
GtkWidget* sunk(GtkWidget* widget) {
  return GTK_WIDGET(g_object_ref_sink(widget));
}

bool is_separator(const MenuNode& node) {
  return node.kind == MenuKind::predefined && node.predefined == PredefinedItem::separator;
}

// A node of kind menu nested inside another is shown just like a submenu.
bool holds_items(const MenuNode& node) {
  return node.kind == MenuKind::submenu || node.kind == MenuKind::menu;
}

bool takes_accelerator(const MenuNode& node) {
  return node.kind == MenuKind::item || node.kind == MenuKind::check ||
         node.kind == MenuKind::icon || node.kind == MenuKind::predefined;
}

}  // namespace

// Translates "&" mnemonics to GTK's "_" ones, doubling literal underscores so GTK does not read
// them as marks. "&File" becomes "_File", "Save && Exit" becomes "Save & Exit" and "a_b" becomes
// "a__b".
std::string gtk_mnemonic_label(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out += "__";
    } else if (c != '&') {
      out += c;
    } else if (i + 1 == text.size()) {
      out += '&';  // nothing follows to mark
    } else if (text[i + 1] == '&') {
      out += '&';
      // Skips the second "&" of the pair, which would otherwise be taken as a mark for the
      // character after it.
      ++i;
    } else if (text[i + 1] != '_') {
      out += '_';
    }
  }
  return out;
}

// Empty when the code names no known key; the menu item then works without a shortcut.
std::optional<GdkAccelerator> gdk_accelerator(const Accelerator& accelerator) {
  const auto key = keyval_of(accelerator.code);
  if (!key) return std::nullopt;
  int modifiers = 0;
  if (accelerator.modifiers & kModifierCtrl) modifiers |= GDK_CONTROL_MASK;
  if (accelerator.modifiers & kModifierAlt) modifiers |= GDK_MOD1_MASK;
  if (accelerator.modifiers & kModifierShift) modifiers |= GDK_SHIFT_MASK;
  if (accelerator.modifiers & kModifierSuper) modifiers |= GDK_SUPER_MASK;
  return GdkAccelerator{*key, static_cast<GdkModifierType>(modifiers)};
}

bool gtk_takes_accelerator(const GdkAccelerator& accelerator) {
  return gtk_accelerator_valid(accelerator.key, accelerator.modifiers);
}

// Expects tightly packed RGBA, four bytes a pixel, so a 16 by 16 image must hold exactly 1024
// bytes. Anything else yields an empty pointer, which callers treat as having no icon.
GObjectPtr<GdkPixbuf> pixbuf_from_image(const Image& image) {
  const auto expected = std::size_t{image.width} * image.height * 4;
  // Bounding the width by G_MAXINT / 4 keeps the row stride, width * 4, within the int that
  // GdkPixbuf takes.
  if (image.width == 0 || image.height == 0 || image.width > G_MAXINT / 4 ||
      image.height > G_MAXINT || image.rgba.size() != expected) {
    return {};
  }
  // g_bytes_new copies the pixels and the pixbuf keeps its own reference to them, so the result
  // may outlive the image.
  GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
  return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4)));
}

// Width and height are logical pixels. At scale 2 a 16 by 16 icon is resampled to 32 by 32, and
// the surface carries the scale so that GTK still lays it out as 16 by 16 but draws it sharply.
void show_pixbuf(GtkImage* image, GdkPixbuf* pixbuf, int width, int height, int scale) {
  scale = std::max(scale, 1);
  auto sized = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(
      pixbuf, std::max(width, 1) * scale, std::max(height, 1) * scale, GDK_INTERP_BILINEAR));
  cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(sized.get(), scale, nullptr);
  gtk_image_set_from_surface(image, surface);
  // The image took its own reference, so the one from creation is given up here.
  cairo_surface_destroy(surface);
}

MenuView::MenuView(Place place, std::shared_ptr<MenuNode> root, Activated activated,
                   GtkAccelGroup* accelerators, int scale)
    : place_(place),
      activated_(std::move(activated)),
      accelerators_(GObjectPtr<GtkAccelGroup>::ref(accelerators)),
      scale_(std::max(scale, 1)) {
  root_ = std::make_unique<Shell>();
  root_->node = std::move(root);
  root_->widget =
      GObjectPtr<GtkWidget>::adopt(sunk(place == Place::bar ? gtk_menu_bar_new() : gtk_menu_new()));
  fill(*root_, 0);
}

MenuView::~MenuView() {
  // Detach every handler first: the toolkit may still hold items while it tears down.
  clear(*root_);
  gtk_widget_destroy(root_->widget.get());
}

void MenuView::fill(Shell& shell, std::size_t depth) {
  // The root is depth 0, so shells at depths 0 to 31 get items and a submenu below that opens
  // empty.
  if (!shell.node || depth >= kMaxDepth) return;
  const bool in_bar = place_ == Place::bar && &shell == root_.get();
  for (const auto& child : shell.node->children) {
    if (!child) continue;
    auto item = make_item(child, depth + 1);
    // Must be set before sync, which reads it to decide whether the item shows its key.
    item->in_bar = in_bar;
    sync(*item);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell.widget.get()), item->widget.get());
    shell.items.push_back(std::move(item));
  }
}

std::unique_ptr<MenuView::Item> MenuView::make_item(std::shared_ptr<MenuNode> node,
                                                    std::size_t depth) {
  auto item = std::make_unique<Item>();
  item->view = this;
  item->node = std::move(node);
  const MenuNode& n = *item->node;
  // Separators keep a null label and image and get no handler; sync relies on the null label to
  // stop early for them.
  if (is_separator(n)) {
    item->widget = GObjectPtr<GtkWidget>::adopt(sunk(gtk_separator_menu_item_new()));
    gtk_widget_show(item->widget.get());
    return item;
  }
  GtkWidget* widget =
      sunk(n.kind == MenuKind::check ? gtk_check_menu_item_new() : gtk_menu_item_new());
  item->widget = GObjectPtr<GtkWidget>::adopt(widget);

  // An image beside the label, as the deprecated GtkImageMenuItem had; hidden while the node
  // has no icon, and kept hidden when the window shows all its widgets.
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  // The image and label are borrowed pointers: the row owns both and the item's widget owns the
  // row, so they are good only while that widget lives.
  item->image = gtk_image_new();
  gtk_widget_set_no_show_all(item->image, TRUE);
  item->label = gtk_accel_label_new("");
  gtk_label_set_xalign(GTK_LABEL(item->label), 0.0f);
  gtk_box_pack_start(GTK_BOX(row), item->image, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), item->label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(widget), row);
  gtk_widget_show(item->label);
  gtk_widget_show(row);
  gtk_widget_show(widget);

  if (holds_items(n)) {
    item->submenu = std::make_unique<Shell>();
    // The shell shares its item's node, which lets changed_in find it when that node's children
    // change.
    item->submenu->node = item->node;
    item->submenu->widget = GObjectPtr<GtkWidget>::adopt(sunk(gtk_menu_new()));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), item->submenu->widget.get());
    fill(*item->submenu, depth);
  } else {
    // The Item's address is the handler's data. It stays valid when the items vector grows,
    // because the vector holds pointers and not the Items themselves.
    item->activate_handler =
        g_signal_connect(widget, "activate", G_CALLBACK(&MenuView::on_activate), item.get());
  }
  return item;
}

// Brings one item's widget in line with its node. It serves both new items and later field
// changes, so each step must be harmless when repeated.
void MenuView::sync(Item& item) {
  const MenuNode& n = *item.node;
  GtkWidget* widget = item.widget.get();
  gtk_widget_set_sensitive(widget, n.enabled);
  if (item.label == nullptr) return;
  const std::string label = gtk_mnemonic_label(n.text);
  // gtk_label_get_label returns the text with its underscores, so it compares directly with the
  // converted label and an unchanged one is left alone.
  if (label != gtk_label_get_label(GTK_LABEL(item.label))) {
    gtk_label_set_text_with_mnemonic(GTK_LABEL(item.label), label.c_str());
  }
  if (n.kind == MenuKind::check) {
    // Setting the state emits "activate", which is no user's doing.
    g_signal_handler_block(widget, item.activate_handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), n.checked);
    g_signal_handler_unblock(widget, item.activate_handler);
  }
  GObjectPtr<GdkPixbuf> icon;
  // An image that fails the checks in pixbuf_from_image leaves the pointer empty and takes the
  // same path as no icon.
  if (n.icon) icon = pixbuf_from_image(*n.icon);
  if (icon) {
    show_pixbuf(GTK_IMAGE(item.image), icon.get(), kIconSize, kIconSize, scale_);
    gtk_widget_show(item.image);
  } else {
    gtk_image_clear(GTK_IMAGE(item.image));
    gtk_widget_hide(item.image);
  }
  sync_accelerator(item);
}

// Sorts the node's shortcut into one of two routes: installed in GTK's accelerator group, or kept
// in by_hand for activate_key. Without a group the key is only displayed, and neither route is set
// up.
void MenuView::sync_accelerator(Item& item) {
  const MenuNode& n = *item.node;
  std::optional<GdkAccelerator> wanted;
  if (n.accelerator && takes_accelerator(n)) wanted = gdk_accelerator(*n.accelerator);
  // Items of the bar itself show no key: there is no column for it.
  if (!item.in_bar) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(item.label), wanted ? wanted->key : 0,
                              wanted ? wanted->modifiers : static_cast<GdkModifierType>(0));
  }
  if (!accelerators_) return;
  // GTK's groups never activate what gtk_accelerator_valid refuses: the window's key handler
  // matches those here instead.
  item.by_hand.reset();
  if (wanted && !gtk_takes_accelerator(*wanted)) {
    item.by_hand = wanted;
    wanted.reset();
  }
  const auto same = [](const GdkAccelerator& a, const GdkAccelerator& b) {
    return a.key == b.key && a.modifiers == b.modifiers;
  };
  // An installed shortcut that still matches is kept. A changed or withdrawn one is removed first,
  // which also clears installed so that the next step can add the new one.
  if (item.installed && !(wanted && same(*wanted, *item.installed))) uninstall_accelerator(item);
  if (wanted && !item.installed) {
    gtk_widget_add_accelerator(item.widget.get(), "activate", accelerators_.get(), wanted->key,
                               wanted->modifiers, static_cast<GtkAccelFlags>(0));
    item.installed = wanted;
  }
}

void MenuView::uninstall_accelerator(Item& item) {
  // Removal uses the stored key and modifiers, not the node's, because the node may already hold
  // the new shortcut and GTK needs the exact pair that was added.
  if (!item.installed || !accelerators_) return;
  gtk_widget_remove_accelerator(item.widget.get(), accelerators_.get(), item.installed->key,
                                item.installed->modifiers);
  item.installed.reset();
}

// Before the widget goes: nothing of this view may run from it again.
void MenuView::release(Item& item) {
  // Goes down first, so items of nested menus are released before the item that leads to them.
  if (item.submenu) clear(*item.submenu);
  // The Item is the handler's data and is about to be freed; a later "activate" would reach freed
  // memory.
  g_signal_handlers_disconnect_by_data(item.widget.get(), &item);
  uninstall_accelerator(item);
}

// Empties a shell but keeps its own menu widget, so a rebuilt submenu stays attached to its item.
// Each Item's reference keeps the widget's memory valid through destruction, until the list is
// cleared.
void MenuView::clear(Shell& shell) {
  for (auto& item : shell.items) {
    release(*item);
    gtk_widget_destroy(item->widget.get());
  }
  shell.items.clear();
}

void MenuView::changed(const MenuNode& node, MenuChange change) {
  changed_in(*root_, node, change, 0);
}

// Walks the whole view, because the same node may appear in several places and every one must be
// updated. The depth follows that of fill, so a rebuilt shell is cut off at the same level as
// before.
void MenuView::changed_in(Shell& shell, const MenuNode& node, MenuChange change,
                          std::size_t depth) {
  if (shell.node.get() == &node && change == MenuChange::children) {
    clear(shell);
    fill(shell, depth);
    // The new items were just built from the nodes' present state, so nothing below needs
    // visiting.
    return;
  }
  for (auto& item : shell.items) {
    if (item->node.get() == &node && change == MenuChange::fields) sync(*item);
    if (item->submenu) changed_in(*item->submenu, node, change, depth + 1);
  }
}

// Handles the shortcuts that GTK's groups refuse, and returns true when an item took the key.
// Accelerators GTK accepts are never matched here, so they cannot fire twice through this path.
bool MenuView::activate_key(const GdkEventKey& event) {
  if (event.window == nullptr) return false;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event.window));
  auto state = static_cast<GdkModifierType>(event.state);
  // Super usually arrives as a numbered modifier such as Mod4. This adds the GDK_SUPER_MASK bit
  // that the stored accelerators use.
  gdk_keymap_add_virtual_modifiers(keymap, &state);
  // Drops Caps Lock, Num Lock and mouse button bits, which would otherwise spoil the exact
  // comparison of modifiers.
  const int modifiers =
      state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
  return activate_key_in(*root_, keymap, event.hardware_keycode, modifiers);
}

// Searches depth first in menu order and stops at the first match, so of two items with the same
// shortcut the earlier one wins.
bool MenuView::activate_key_in(Shell& shell, GdkKeymap* keymap, guint keycode, int modifiers) {
  for (auto& item : shell.items) {
    // A disabled submenu's items are out of reach, as with GTK's own accelerators.
    if (!gtk_widget_is_sensitive(item->widget.get())) continue;
    if (item->submenu && activate_key_in(*item->submenu, keymap, keycode, modifiers)) return true;
    if (!item->by_hand || item->by_hand->modifiers != modifiers) continue;
    // The physical key, whatever level the modifiers chose (Shift+Tab is ISO_Left_Tab).
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    bool same_key = false;
    // One keyval can sit on several physical keys, so each entry's keycode is compared with the
    // pressed one. On failure there is no array to free.
    if (gdk_keymap_get_entries_for_keyval(keymap, item->by_hand->key, &keys, &count)) {
      for (gint i = 0; i < count; ++i) {
        if (keys[i].keycode == keycode) same_key = true;
      }
      g_free(keys);
    }
    if (!same_key) continue;
    gtk_widget_activate(item->widget.get());
    // Returns without touching the list again, since the callback run by the activation may have
    // changed the menu.
    return true;
  }
  return false;
}

// Reached for leaf items only, as those with a submenu get no handler. The callback receives the
// shared pointer and can keep the node alive beyond this view.
void MenuView::on_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<Item*>(data);
  if (item->view->activated_) item->view->activated_(item->node);
}

}  // namespace ovu::platform::gtk
