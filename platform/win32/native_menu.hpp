#pragma once

// Win32 menus built from the core's menu nodes: one MenuView per place a menu is shown (a
// window's bar, or one popup), mirroring the node tree HMENU by HMENU so a change of one node
// reaches every item made from it. WindowMenus holds what one window shows: its bar with the
// accelerator table made from it, its open popups, and the command ids they share.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "platform/main_queue.hpp"
#include "platform/menu.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win_handle.hpp"

namespace ovu::platform::win32 {

// The key an accelerator names, as Windows reports it: the virtual key, and for the keys that
// share one with another (the numeric pad's Enter) whether the key is the extended one.
struct VirtualKey {
  WORD key = 0;
  bool extended = false;
  bool operator==(const VirtualKey&) const = default;
};
// The key with the KeyboardEvent.code `code`; none where Windows has no key for it.
std::optional<VirtualKey> virtual_key(std::string_view code);
// What a menu shows after an item's text, "Ctrl+Shift+K"; empty for a key Windows has not.
std::string accelerator_label(const Accelerator& accelerator);
// The item's text as a menu shows it: its own (with its "&" mnemonics), a tab and the
// accelerator's label when it has one.
std::wstring menu_item_text(const MenuNode& node, bool with_accelerator);
// `image` drawn `size` pixels square as a 32-bit top-down bitmap with premultiplied alpha, as
// menus draw item bitmaps; empty when its size and data disagree.
BitmapHandle menu_bitmap(const Image& image, int size);

class CommandIds;

class MenuView {
 public:
  enum class Place { bar, popup };
  struct Item;

  // `icon_size`: the side of item icons, in pixels.
  MenuView(Place place, std::shared_ptr<MenuNode> root, std::shared_ptr<CommandIds> ids,
           int icon_size);
  ~MenuView();
  MenuView(const MenuView&) = delete;
  MenuView& operator=(const MenuView&) = delete;

  // The bar (CreateMenu) or the popup (CreatePopupMenu); this view owns it.
  HMENU handle() const;
  // Lets go of the handle without destroying it: the window it was set on has destroyed it.
  void disown();
  const std::shared_ptr<MenuNode>& node() const;
  // `node` changed: the items made from it follow. True when anything of this view changed.
  bool changed(const MenuNode& node, MenuChange change);

  // A key combination bound to an item the user can reach.
  struct Binding {
    std::uint8_t modifiers = 0;
    VirtualKey key;
    UINT id = 0;
  };
  std::vector<Binding> bindings() const;
  // The item's node while the user can reach it: it and each submenu above it enabled.
  static std::shared_ptr<MenuNode> reachable(const Item& item);

 private:
  struct Shell;

  void fill(Shell& shell, std::size_t depth);
  bool insert(Shell& shell, std::shared_ptr<MenuNode> node, std::size_t depth);
  void sync(Shell& shell, std::size_t position);
  void clear(Shell& shell);
  void release(Item& item);
  bool changed_in(Shell& shell, const MenuNode& node, MenuChange change, std::size_t depth);
  void bindings_in(const Shell& shell, std::vector<Binding>& out) const;

  Place place_;
  std::shared_ptr<CommandIds> ids_;
  int icon_size_ = 16;
  std::unique_ptr<Shell> root_;
  // After root_, so it goes first: the items' bitmaps outlive the menu that draws them.
  MenuHandle handle_;
};

// The command ids of one window's menus. WM_COMMAND carries 16 bits, so ids go round in turn:
// an id that was let go comes back only after every other free one, and a late command for a
// removed item finds nothing instead of the item made after it.
class CommandIds {
 public:
  // A free id, or 0 when every id is taken.
  UINT take(const MenuView::Item& item);
  void give_back(UINT id);
  const MenuView::Item* item(UINT id) const;

 private:
  std::unordered_map<UINT, const MenuView::Item*> taken_;
  UINT next_ = 1;
};

// A window's menus: its bar, the accelerators made from it, its popups and its About dialogs.
class WindowMenus {
 public:
  // Runs when the user activates an item of this window, inside the window's procedure.
  using Activated = std::function<void(std::shared_ptr<MenuNode> item)>;

  WindowMenus(HWND window, MainQueue& queue, Activated activated, int icon_size);
  // Takes the bar off the window, if the window still exists, before destroying it.
  ~WindowMenus();
  WindowMenus(const WindowMenus&) = delete;
  WindowMenus& operator=(const WindowMenus&) = delete;

  // none: no bar. Refuses, as Windows' menu system words it, the bar the window already shows
  // and taking the bar off a window that shows none.
  Status set_bar(std::shared_ptr<MenuNode> menu);
  const MenuView* bar() const { return bar_.get(); }
  // Shows `menu` after the current task, at `at` (client pixels) or at the pointer.
  void popup(std::shared_ptr<MenuNode> menu, std::optional<PhysicalPosition> at);
  // A dialog owned by the window, after the current task.
  void about(AboutDialog about);
  // WM_COMMAND's id: activates the item, if it is one of this window's and within reach.
  bool command(UINT id);
  // A key message for the window: true when it was one of the bar's accelerators.
  bool translate(MSG& msg);
  void changed(const MenuNode& node, MenuChange change);

 private:
  void track(const std::shared_ptr<MenuNode>& menu, std::optional<PhysicalPosition> at);
  void rebuild_accelerators();

  HWND window_;
  MainQueue& queue_;
  Activated activated_;
  int icon_size_;
  std::shared_ptr<CommandIds> ids_ = std::make_shared<CommandIds>();
  std::unique_ptr<MenuView> bar_;
  AcceleratorTable table_;
  // Bindings a table cannot hold: the Windows key, or a key told apart by its extended bit.
  std::vector<MenuView::Binding> by_hand_;
  std::vector<std::shared_ptr<MenuView>> popups_;
  bool tracking_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace ovu::platform::win32
