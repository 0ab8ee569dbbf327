#pragma once

// GTK menus built from the core's menu nodes: one MenuView per place a menu is shown (a
// window's bar, or one popup), mirroring the node tree widget by widget so a change of one
// node reaches every widget made from it.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/menu.hpp"

namespace ovu::platform::gtk {

// "&F" marks a mnemonic and "&&" is an ampersand; GTK marks mnemonics with "_".
std::string gtk_mnemonic_label(std::string_view text);

struct GdkAccelerator {
  guint key = 0;
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
};
// The GDK key and modifiers of an accelerator; none for a key code this table does not know.
std::optional<GdkAccelerator> gdk_accelerator(const Accelerator& accelerator);
// Whether GTK's accelerator groups take it: they ignore Tab, the lock keys and bare arrows.
bool gtk_takes_accelerator(const GdkAccelerator& accelerator);

// An RGBA image as a GdkPixbuf; null when its size and data disagree.
GObjectPtr<GdkPixbuf> pixbuf_from_image(const Image& image);
// Shows `pixbuf` in `image` at `width` x `height` logical pixels, drawn with the pixels of a
// window at `scale`.
void show_pixbuf(GtkImage* image, GdkPixbuf* pixbuf, int width, int height, int scale);

class MenuView {
 public:
  enum class Place { bar, popup };
  // Runs when the user activates an item of this view, during the toolkit's signal.
  using Activated = std::function<void(std::shared_ptr<MenuNode> item)>;

  // `accelerators`: the window's group that a bar's accelerators go into; popups only show
  // theirs. `scale`: the window's scale factor, for the icons' pixels.
  MenuView(Place place, std::shared_ptr<MenuNode> root, Activated activated,
           GtkAccelGroup* accelerators, int scale);
  ~MenuView();
  MenuView(const MenuView&) = delete;
  MenuView& operator=(const MenuView&) = delete;

  // The GtkMenuBar or the GtkMenu.
  GtkWidget* widget() const { return root_->widget.get(); }
  const std::shared_ptr<MenuNode>& node() const { return root_->node; }
  // `node` changed: the widgets made from it follow.
  void changed(const MenuNode& node, MenuChange change);
  // A key pressed in the window: activates the enabled item whose accelerator GTK's groups
  // would not take. True when one was activated.
  bool activate_key(const GdkEventKey& event);

 private:
  struct Shell;
  // One GtkMenuItem made from one node.
  struct Item {
    MenuView* view = nullptr;
    std::shared_ptr<MenuNode> node;
    GObjectPtr<GtkWidget> widget;
    GtkWidget* label = nullptr;  // owned by the widget; null for separators
    GtkWidget* image = nullptr;
    gulong activate_handler = 0;
    bool in_bar = false;                      // a direct child of a bar
    std::optional<GdkAccelerator> installed;  // in the view's accel group
    std::optional<GdkAccelerator> by_hand;    // one the groups refuse, matched by activate_key
    std::unique_ptr<Shell> submenu;
  };
  // A GtkMenuShell holding the items made from a menu's or submenu's children.
  struct Shell {
    std::shared_ptr<MenuNode> node;
    GObjectPtr<GtkWidget> widget;
    std::vector<std::unique_ptr<Item>> items;
  };

  void fill(Shell& shell, std::size_t depth);
  std::unique_ptr<Item> make_item(std::shared_ptr<MenuNode> node, std::size_t depth);
  void sync(Item& item);
  void sync_accelerator(Item& item);
  void uninstall_accelerator(Item& item);
  void release(Item& item);
  void clear(Shell& shell);
  void changed_in(Shell& shell, const MenuNode& node, MenuChange change, std::size_t depth);
  static void on_activate(GtkMenuItem*, gpointer item);
  bool activate_key_in(Shell& shell, GdkKeymap* keymap, guint keycode, int modifiers);

  Place place_;
  Activated activated_;
  GObjectPtr<GtkAccelGroup> accelerators_;
  int scale_ = 1;
  std::unique_ptr<Shell> root_;
};

}  // namespace ovu::platform::gtk
