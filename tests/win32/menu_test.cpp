// The Win32 backend's menus, read back from Win32 itself: bars, popups, accelerators, the
// activation callback, changes made by the core, the menu system's refusals and the About
// dialog. Runs under Wine on a virtual display with a window manager (openbox); where Wine
// answers differently from Windows, the test says so.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/native_menu.hpp"
#include "platform/win32/native_window.hpp"
#include "platform/win32/wide.hpp"
#include "tests/win32/harness.hpp"

namespace ovu::win32_test {
namespace {

using platform::AboutDialog;
using platform::Accelerator;
using platform::MenuChange;
using platform::MenuKind;
using platform::MenuNode;
using platform::PhysicalPosition;
using platform::Window;
using platform::win32::NativeWindow;
using NodePtr = std::shared_ptr<MenuNode>;

// Fields not set here keep MenuNode's defaults; tests change them on the returned node. The node
// is shared, so it can sit in several menus at once, and tests recognise an activated item by its
// address, not its id.
NodePtr node(MenuKind kind, std::string id, std::string text, std::vector<NodePtr> children = {}) {
  auto n = std::make_shared<MenuNode>();
  n->kind = kind;
  n->id = std::move(id);
  n->text = std::move(text);
  n->children = std::move(children);
  return n;
}

NodePtr item(std::string id, std::string text, std::optional<Accelerator> accelerator = {}) {
  auto n = node(MenuKind::item, std::move(id), std::move(text));
  n->accelerator = std::move(accelerator);
  return n;
}

NodePtr separator() {
  auto n = node(MenuKind::predefined, "sep", "");
  n->predefined = platform::PredefinedItem::separator;
  return n;
}

// The cast is unchecked: it holds because make_backend creates the Win32 backend, whose windows
// are NativeWindow objects.
HWND hwnd_of(Window* window) {
  return static_cast<NativeWindow*>(window)->hwnd();
}

// The text comes back as the menu stores it, with the accelerator's label after a tab. The buffer
// starts zeroed, so a missing position or a null menu reads as an empty string.
std::wstring text_at(HMENU menu, int position) {
  wchar_t text[256] = {};
  GetMenuStringW(menu, static_cast<UINT>(position), text, 256, MF_BYPOSITION);
  return text;
}

// For a position that does not exist GetMenuState answers -1, which has all bits set. Finding a
// flag set therefore proves something only when the item is known to be there.
UINT state_at(HMENU menu, int position) {
  return GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION);
}

// Null when the item has no bitmap, and also when the call fails, since info starts zeroed. The
// caller gains no ownership of the handle.
HBITMAP bitmap_at(HMENU menu, int position) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_BITMAP;
  GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info);
  return info.hbmpItem;
}

// The visible popup menu window of this thread, if one is up.
HWND open_popup() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM out) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(hwnd, name, 16);
        // #32768 is the system's class for popup menu windows. A longer class name is cut to 15
        // characters by the buffer, which still cannot equal these six.
        if (std::wstring(name) == L"#32768" && IsWindowVisible(hwnd)) {
          *reinterpret_cast<HWND*>(out) = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The visible dialog owned by `owner`, if one is up.
HWND owned_dialog(HWND owner) {
  struct Search {
    HWND owner;
    HWND found;
  } search{owner, nullptr};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t name[16] = {};
        GetClassNameW(hwnd, name, 16);
        // #32770 is the system's dialog class. The owner is compared too, so that another window's
        // dialog is not taken for the one sought.
        if (std::wstring(name) == L"#32770" && IsWindowVisible(hwnd) &&
            GetWindow(hwnd, GW_OWNER) == s->owner) {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Every text of a window's descendants.
std::vector<std::wstring> child_texts(HWND parent) {
  // EnumChildWindows also visits children of children, so a text is found at whatever depth its
  // control sits.
  std::vector<std::wstring> texts;
  EnumChildWindows(
      parent,
      [](HWND hwnd, LPARAM out) -> BOOL {
        reinterpret_cast<std::vector<std::wstring>*>(out)->push_back(window_text(hwnd));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// Presses the keys in the order given and releases them in reverse, so modifiers come first in the
// list: Ctrl, S gives Ctrl down, S down, S up, Ctrl up. The bool marks an extended key, which is
// what separates the numeric pad's Enter from the main one, both VK_RETURN. The input goes to the
// foreground window, so the caller focuses its own first.
void send_keys(const std::vector<std::pair<WORD, bool>>& keys) {
  std::vector<INPUT> inputs;
  for (auto [key, extended] : keys) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = key;
    in.ki.dwFlags = extended ? KEYEVENTF_EXTENDEDKEY : 0;
    inputs.push_back(in);
  }
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = it->first;
    in.ki.dwFlags = KEYEVENTF_KEYUP | (it->second ? KEYEVENTF_EXTENDEDKEY : 0);
    inputs.push_back(in);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

TEST(MenuLabels, AcceleratorLabelsAndKeys) {
  using platform::kModifierAlt;
  using platform::kModifierCtrl;
  using platform::kModifierShift;
  using platform::kModifierSuper;
  using platform::win32::accelerator_label;
  // Modifiers are bits, so their order in a label is accelerator_label's own: Ctrl, Shift, Alt,
  // Windows, as the Digit1 row with all four shows.
  const std::vector<std::pair<Accelerator, std::string>> labels = {
      {{kModifierCtrl | kModifierShift, "KeyK"}, "Ctrl+Shift+K"},
      {{kModifierAlt, "F4"}, "Alt+F4"},
      {{kModifierSuper | kModifierAlt | kModifierShift | kModifierCtrl, "Digit1"},
       "Ctrl+Shift+Alt+Windows+1"},
      {{kModifierCtrl, "Space"}, "Ctrl+Space"},
      {{0, "Tab"}, "Tab"},
      {{kModifierShift, "ArrowDown"}, "Shift+Down"},
      {{0, "ArrowLeft"}, "Left"},
      {{0, "ArrowRight"}, "Right"},
      {{0, "ArrowUp"}, "Up"},
      {{kModifierCtrl, "PageDown"}, "Ctrl+PgDn"},
      {{kModifierCtrl, "PageUp"}, "Ctrl+PgUp"},
      {{0, "Delete"}, "Del"},
      {{0, "Insert"}, "Ins"},
      {{0, "Escape"}, "Esc"},
      {{kModifierCtrl, "Backquote"}, "Ctrl+`"},
      {{kModifierCtrl, "Equal"}, "Ctrl+="},
      {{0, "F24"}, "F24"},
      {{0, "Numpad7"}, "Num7"},
      {{0, "NumpadEnter"}, "NumEnter"},
      // No key of its own on Windows: no label, and no binding.
      {{kModifierCtrl, "NumpadEqual"}, ""},
      {{kModifierCtrl, "F25"}, ""},
  };
  for (const auto& [accelerator, label] : labels) {
    EXPECT_EQ(accelerator_label(accelerator), label) << accelerator.code;
  }

  using platform::win32::virtual_key;
  using platform::win32::VirtualKey;
  // The second member is the extended-key flag. Of the keys here only the pad's Enter has it,
  // because it shares VK_RETURN with the main one; Numpad3 has a virtual key of its own.
  EXPECT_EQ(virtual_key("KeyK"), (VirtualKey{'K', false}));
  EXPECT_EQ(virtual_key("Digit0"), (VirtualKey{'0', false}));
  EXPECT_EQ(virtual_key("Numpad3"), (VirtualKey{VK_NUMPAD3, false}));
  EXPECT_EQ(virtual_key("F13"), (VirtualKey{VK_F13, false}));
  EXPECT_EQ(virtual_key("Slash"), (VirtualKey{VK_OEM_2, false}));
  EXPECT_EQ(virtual_key("NumpadEnter"), (VirtualKey{VK_RETURN, true}));
  EXPECT_EQ(virtual_key("F0"), std::nullopt);
  EXPECT_EQ(virtual_key("Keyk"), std::nullopt);
}

TEST(MenuLabels, IconBitmapsArePremultipliedAndScaled) {
  // Two pixels wide: opaque red, half-transparent white.
  platform::Image image{2, 1, {255, 0, 0, 255, 255, 255, 255, 128}};
  // The 2 x 1 image is stretched to a 4 x 4 square, so the left edge comes from the red pixel and
  // the right edge from the white one.
  auto bitmap = platform::win32::menu_bitmap(image, 4);
  ASSERT_TRUE(bitmap);
  DIBSECTION dib{};
  // GetObjectW fills a whole DIBSECTION only for a bitmap that is a DIB section; for others it
  // answers the smaller size of a BITMAP. The check must come before bmBits is read as pixels.
  ASSERT_EQ(GetObjectW(bitmap.get(), sizeof dib, &dib), static_cast<int>(sizeof dib));
  EXPECT_EQ(dib.dsBm.bmWidth, 4);
  EXPECT_EQ(dib.dsBm.bmHeight, 4);
  EXPECT_EQ(dib.dsBm.bmBitsPixel, 32);
  const auto* pixels = static_cast<const std::uint32_t*>(dib.dsBm.bmBits);
  // Index 0 is in the first column and 15 in the last whether the rows run top down or bottom up,
  // so row order does not matter here. The high byte is alpha, then red, green and blue.
  // Premultiplying the white pixel gives 255 * 128 / 255 = 128, hence 0x80 in all four bytes.
  EXPECT_EQ(pixels[0], 0xFFFF0000u);   // red, opaque
  EXPECT_EQ(pixels[15], 0x80808080u);  // white at half alpha, premultiplied
  EXPECT_FALSE(platform::win32::menu_bitmap(platform::Image{2, 2, {1, 2, 3}}, 16))
      << "data that disagrees with the size";
}

// Gives each test a backend with one visible window and an empty record of menu activations. Tests
// build nodes, hand them to the window, send commands or keys, and compare the record with what
// should have been activated.
class MenuTest : public ::testing::Test {
 protected:
  struct Activation {
    MenuNode* item;
    Window* window;
  };

  void SetUp() override {
    backend_ = make_backend();
    ASSERT_TRUE(backend_);
    backend_->set_menu_activated([this](MenuNode& n, Window& w) {
      activations_.push_back({&n, &w});
    });
    window_ = open("menus");
    ASSERT_NE(window_, nullptr);
  }

  void TearDown() override {
    // Work still queued has to run while activations_ exists, since the callback writes to it. The
    // null check is needed because gtest calls TearDown even when SetUp stopped for lack of a
    // backend.
    if (backend_) settle(*backend_);
    backend_.reset();
  }

  Window* open(const std::string& label) {
    platform::WindowOptions options;
    options.label = label;
    options.width = 400;
    options.height = 300;
    auto window = backend_->create_window(options, pattern_icon(), {});
    // EXPECT, because ASSERT works only in functions that return void. A failure is answered as
    // null, which the callers assert on.
    EXPECT_TRUE(window) << (window ? "" : window.error());
    if (!window) return nullptr;
    HWND hwnd = hwnd_of(*window);
    EXPECT_TRUE(run_until(*backend_, [&] { return IsWindowVisible(hwnd) != FALSE; }));
    return *window;
  }

  // count is the total since the test began, not since the last call, so successive calls pass 1,
  // 2, 3. The wait ends at count or more but the answer demands exactly count, so an extra
  // activation fails too. After a timeout it returns before reading the last entry, which may not
  // exist.
  bool activated(const NodePtr& n, Window* window, std::size_t count) {
    const bool arrived = run_until(*backend_, [&] { return activations_.size() >= count; });
    if (!arrived) return false;
    const Activation& last = activations_.back();
    EXPECT_EQ(last.item, n.get()) << "activated: " << last.item->id;
    EXPECT_EQ(last.window, window);
    return activations_.size() == count && last.item == n.get() && last.window == window;
  }

  // Runs `on_open` on the open popup as soon as it is up, from a task that waits its turn in
  // the menu's own loop; answers once the popup has closed.
  bool with_open_popup(const std::function<void(HWND)>& on_open) {
    bool seen = false;
    // The task posts itself again until the popup is up: a stream of posted messages keeps
    // Windows from making the timer message the loop's own deadline relies on, so the task
    // keeps a deadline of its own.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The function captures the pointer to itself so that it can post copies of itself. That makes
    // a reference cycle, which the assignment of nullptr at the end breaks; otherwise the function
    // would never be freed.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [&, poll] {
      if (HWND popup = open_popup()) {
        // From here on the task is not posted again, so on_open runs once. It has to make the
        // popup close, by EndMenu, a key or the window's destruction; failing that, the guard
        // timer ends the menu.
        seen = true;
        on_open(popup);
      } else if (!seen && std::chrono::steady_clock::now() < deadline) {
        backend_->post(*poll);
      }
    };
    backend_->post(*poll);
    // Should the task never run inside the menu's loop, the popup is closed from a timer, so
    // the test fails instead of waiting for the menu for ever.
    const UINT_PTR guard =
        SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) { EndMenu(); });
    // Both halves are needed: before the popup has opened there is none to be found either, so
    // without seen the wait would end at once.
    const bool closed = run_until(*backend_, [&] { return seen && open_popup() == nullptr; });
    KillTimer(nullptr, guard);
    // The posted task refers to this function's locals, so a copy still queued must run before
    // they go out of scope. Its deadline was taken before run_until's, so after a timeout it no
    // longer posts itself.
    settle(*backend_);
    *poll = nullptr;
    return closed;
  }

  std::unique_ptr<platform::Backend> backend_;
  Window* window_ = nullptr;
  std::vector<Activation> activations_;
};

TEST_F(MenuTest, ABarShowsItsItemsAsTheNodesSay) {
  auto open_item = item("open", "&Open", Accelerator{platform::kModifierCtrl, "KeyO"});
  auto wrap = node(MenuKind::check, "wrap", "Wrap");
  wrap->checked = true;
  auto gone = item("gone", "Gone");
  gone->enabled = false;
  auto pictured = node(MenuKind::icon, "pictured", "Pictured");
  pictured->icon = pattern_icon();
  auto deep =
      item("deep", "Deep", Accelerator{platform::kModifierCtrl | platform::kModifierShift, "KeyK"});
  auto more = node(MenuKind::submenu, "more", "&More", {deep});
  // The checks below go by position: 0 Open, 1 Wrap, 2 Gone, 3 the separator, 4 Pictured, 5 More,
  // and 6 Copy, which is appended afterwards.
  auto file = node(MenuKind::submenu, "file", "&File",
                   {open_item, wrap, gone, separator(), pictured, more});
  // Predefined items come with the texts and keys the core gives them.
  auto copy = node(MenuKind::predefined, "copy", "&Copy");
  copy->predefined = platform::PredefinedItem::copy;
  copy->accelerator = Accelerator{platform::kModifierCtrl, "KeyC"};
  file->children.push_back(copy);
  auto bar = node(MenuKind::menu, "bar", "", {file, item("help", "Help")});
  HWND hwnd = hwnd_of(window_);
  const RECT client_before = client_rect(hwnd);
  ASSERT_TRUE(window_->set_menu(bar).ok());

  HMENU shown = GetMenu(hwnd);
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(GetMenuItemCount(shown), 2);
  EXPECT_EQ(text_at(shown, 0), L"&File");
  EXPECT_EQ(text_at(shown, 1), L"Help");
  HMENU sub = GetSubMenu(shown, 0);
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(GetMenuItemCount(sub), 7);
  EXPECT_EQ(text_at(sub, 6), L"&Copy\tCtrl+C");
  EXPECT_EQ(text_at(sub, 0), L"&Open\tCtrl+O");
  EXPECT_EQ(state_at(sub, 0) & (MF_CHECKED | MF_GRAYED | MF_DISABLED), 0u);
  EXPECT_EQ(text_at(sub, 1), L"Wrap");
  EXPECT_NE(state_at(sub, 1) & MF_CHECKED, 0u);
  EXPECT_NE(state_at(sub, 2) & MF_GRAYED, 0u);
  EXPECT_NE(state_at(sub, 3) & MF_SEPARATOR, 0u);
  EXPECT_EQ(text_at(sub, 4), L"Pictured");
  HBITMAP bitmap = bitmap_at(sub, 4);
  ASSERT_NE(bitmap, nullptr);
  BITMAP info{};
  ASSERT_NE(GetObjectW(bitmap, sizeof info, &info), 0);
  EXPECT_EQ(info.bmBitsPixel, 32);
  // The picture's side follows the window's DPI: 16 pixels at 96 DPI, 16 * 144 / 96 = 24 at 144.
  EXPECT_EQ(info.bmWidth, MulDiv(16, static_cast<int>(GetDpiForWindow(hwnd)), 96));
  EXPECT_EQ(bitmap_at(sub, 0), nullptr);
  EXPECT_EQ(text_at(sub, 5), L"&More");
  EXPECT_EQ(text_at(GetSubMenu(sub, 5), 0), L"Deep\tCtrl+Shift+K");
  // Plain items send commands; submenus and separators have no id.
  EXPECT_NE(GetMenuItemID(sub, 0), 0u);
  EXPECT_NE(GetMenuItemID(sub, 0), GetMenuItemID(sub, 1));
  EXPECT_EQ(GetMenuItemID(sub, 5), static_cast<UINT>(-1));

  // The bar is part of the frame: the client area gives it its height.
  EXPECT_LT(client_rect(hwnd).bottom, client_before.bottom);
  ASSERT_TRUE(window_->set_menu(nullptr).ok());
  EXPECT_EQ(GetMenu(hwnd), nullptr);
}

TEST_F(MenuTest, TheMenuSystemsRefusals) {
  auto bar = node(MenuKind::menu, "bar", "", {item("a", "A")});
  HWND hwnd = hwnd_of(window_);
  auto removed = window_->set_menu(nullptr);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "menu error: This menu has not been initialized for this hwnd`");

  ASSERT_TRUE(window_->set_menu(bar).ok());
  HMENU shown = GetMenu(hwnd);
  // The refusal goes by identity: the same node is refused, while the new node below, equal in id,
  // text and items, is accepted.
  auto again = window_->set_menu(bar);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "menu error: This menu has already been initialized for this hwnd`");
  EXPECT_EQ(GetMenu(hwnd), shown) << "a refusal changes nothing";

  // Another menu, even one with the same items, replaces it.
  ASSERT_TRUE(window_->set_menu(node(MenuKind::menu, "bar", "", {item("a", "A")})).ok());
  EXPECT_NE(GetMenu(hwnd), nullptr);
  EXPECT_FALSE(IsMenu(shown)) << "the replaced bar is destroyed";
}

TEST_F(MenuTest, CommandsReachTheCallbackWithTheItemAndTheWindow) {
  auto plain = item("plain", "Plain");
  auto off = item("off", "Off");
  off->enabled = false;
  auto inner = item("inner", "Inner");
  auto closed = node(MenuKind::submenu, "closed", "Closed", {inner});
  closed->enabled = false;
  auto bar = node(MenuKind::menu, "bar", "",
                  {node(MenuKind::submenu, "sub", "Sub", {plain, off, closed})});
  ASSERT_TRUE(window_->set_menu(bar).ok());
  HWND hwnd = hwnd_of(window_);
  HMENU sub = GetSubMenu(GetMenu(hwnd), 0);

  // As a click on the item sends it.
  PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(GetMenuItemID(sub, 0), 0), 0);
  ASSERT_TRUE(activated(plain, window_, 1));

  // Items out of reach (disabled, or in a disabled submenu) and ids of no item do nothing.
  PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(GetMenuItemID(sub, 1), 0), 0);
  PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(GetMenuItemID(GetSubMenu(sub, 2), 0), 0), 0);
  PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(0xFFF0, 0), 0);
  // An absence can be checked only after the messages are handled: once settle returns, a wrong
  // activation would already be in the record.
  settle(*backend_);
  EXPECT_EQ(activations_.size(), 1u);

  // An id of a removed item finds nothing, even after its menu was rebuilt.
  const UINT old_id = GetMenuItemID(sub, 0);
  // The tree is changed first and menu_changed then reports what kind of change it was. sub is
  // used again afterwards, so the test also relies on the rebuild keeping that HMENU and giving
  // the new item a new id.
  bar->children[0]->children = {item("new", "New")};
  backend_->menu_changed(*bar->children[0], MenuChange::children);
  EXPECT_NE(GetMenuItemID(sub, 0), old_id);
  PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(old_id, 0), 0);
  settle(*backend_);
  EXPECT_EQ(activations_.size(), 1u);
}

TEST_F(MenuTest, AcceleratorsTypedInTheWindowActivateTheirItems) {
  auto save = item("save", "Save", Accelerator{platform::kModifierCtrl, "KeyS"});
  auto deep =
      item("deep", "Deep", Accelerator{platform::kModifierCtrl | platform::kModifierShift, "KeyK"});
  auto pad = item("pad", "Pad", Accelerator{platform::kModifierCtrl, "NumpadEnter"});
  auto off = item("off", "Off", Accelerator{platform::kModifierCtrl, "KeyD"});
  off->enabled = false;
  auto bar = node(MenuKind::menu, "bar", "",
                  {node(MenuKind::submenu, "file", "File",
                        {save, off, pad, node(MenuKind::submenu, "more", "More", {deep})})});
  ASSERT_TRUE(window_->set_menu(bar).ok());
  HWND hwnd = hwnd_of(window_);
  // SendInput types into the foreground window, so without this wait the keys below could go
  // elsewhere.
  window_->focus();
  ASSERT_TRUE(run_until(*backend_, [&] { return GetForegroundWindow() == hwnd; }));

  send_keys({{VK_CONTROL, false}, {'S', false}});
  ASSERT_TRUE(activated(save, window_, 1));
  send_keys({{VK_CONTROL, false}, {VK_SHIFT, false}, {'K', false}});
  ASSERT_TRUE(activated(deep, window_, 2));
  // Matched by hand: the table cannot tell the numeric pad's Enter from the main one.
  send_keys({{VK_CONTROL, false}, {VK_RETURN, true}});
  ASSERT_TRUE(activated(pad, window_, 3));
  send_keys({{VK_CONTROL, false}, {VK_RETURN, false}});
  send_keys({{VK_CONTROL, false}, {'D', false}});
  settle(*backend_);
  EXPECT_EQ(activations_.size(), 3u) << "the main Enter and a disabled item's keys do nothing";

  // A new accelerator takes effect with the change that brings it.
  off->enabled = true;
  off->accelerator = Accelerator{platform::kModifierAlt, "F7"};
  backend_->menu_changed(*off, MenuChange::fields);
  EXPECT_EQ(text_at(GetSubMenu(GetMenu(hwnd), 0), 1), L"Off\tAlt+F7");
  send_keys({{VK_MENU, false}, {VK_F7, false}});
  ASSERT_TRUE(activated(off, window_, 4));
}

TEST_F(MenuTest, ChangesOfTheCoreAreShownWhereverTheNodeIs) {
  auto wrap = node(MenuKind::check, "wrap", "Wrap");
  auto sub = node(MenuKind::submenu, "view", "View", {wrap});
  auto bar = node(MenuKind::menu, "bar", "", {sub});
  Window* second = open("second");
  ASSERT_NE(second, nullptr);
  // The same nodes in two windows, one of them deeper down.
  auto other_bar =
      node(MenuKind::menu, "other", "", {node(MenuKind::submenu, "outer", "Outer", {sub})});
  ASSERT_TRUE(window_->set_menu(bar).ok());
  ASSERT_TRUE(second->set_menu(other_bar).ok());
  // Both handles are taken once and used after each change below, so the test also requires that a
  // rebuild keeps the submenu's HMENU and replaces only its items.
  HMENU first_view = GetSubMenu(GetMenu(hwnd_of(window_)), 0);
  HMENU second_view = GetSubMenu(GetSubMenu(GetMenu(hwnd_of(second)), 0), 0);
  ASSERT_NE(second_view, nullptr);
  EXPECT_EQ(state_at(first_view, 0) & MF_CHECKED, 0u);

  wrap->checked = true;
  wrap->text = "&Wrap lines";
  wrap->accelerator = Accelerator{platform::kModifierCtrl, "KeyW"};
  backend_->menu_changed(*wrap, MenuChange::fields);
  for (HMENU view : {first_view, second_view}) {
    EXPECT_NE(state_at(view, 0) & MF_CHECKED, 0u);
    EXPECT_EQ(text_at(view, 0), L"&Wrap lines\tCtrl+W");
  }
  wrap->enabled = false;
  backend_->menu_changed(*wrap, MenuChange::fields);
  for (HMENU view : {first_view, second_view}) EXPECT_NE(state_at(view, 0) & MF_GRAYED, 0u);

  // Children: the menu made from the node is rebuilt in both places, nested submenus too.
  sub->children.push_back(separator());
  sub->children.push_back(node(MenuKind::submenu, "zoom", "Zoom", {item("in", "In")}));
  backend_->menu_changed(*sub, MenuChange::children);
  for (HMENU view : {first_view, second_view}) {
    ASSERT_EQ(GetMenuItemCount(view), 3);
    EXPECT_NE(state_at(view, 1) & MF_SEPARATOR, 0u);
    EXPECT_EQ(text_at(GetSubMenu(view, 2), 0), L"In");
  }
  // Removing wrap leaves the separator at position 0 and moves Zoom from 2 to 1, the position used
  // from here on.
  sub->children.erase(sub->children.begin());
  backend_->menu_changed(*sub, MenuChange::children);
  EXPECT_EQ(GetMenuItemCount(first_view), 2);
  EXPECT_EQ(GetMenuItemCount(second_view), 2);

  // Each window reports its own activations.
  auto in = sub->children[1]->children[0];
  // Both windows show the same node, so the item cannot tell them apart: the callback must name
  // the window whose handle got the command.
  PostMessageW(hwnd_of(second), WM_COMMAND,
               MAKEWPARAM(GetMenuItemID(GetSubMenu(second_view, 1), 0), 0), 0);
  ASSERT_TRUE(activated(in, second, 1));
  PostMessageW(hwnd_of(window_), WM_COMMAND,
               MAKEWPARAM(GetMenuItemID(GetSubMenu(first_view, 1), 0), 0), 0);
  ASSERT_TRUE(activated(in, window_, 2));
}

TEST_F(MenuTest, APopupOpensAfterTheCallAndADismissalActivatesNothing) {
  auto first = item("first", "First", Accelerator{platform::kModifierCtrl, "KeyF"});
  auto menu = node(MenuKind::menu, "context", "", {first, item("second", "Second")});
  HWND hwnd = hwnd_of(window_);
  // The position is relative to the client area, in physical pixels; ClientToScreen below gives
  // the screen point where the popup's top left corner must be.
  window_->popup_menu(menu, PhysicalPosition{10, 20});
  EXPECT_EQ(open_popup(), nullptr) << "popup_menu returns at once";

  POINT expected{10, 20};
  ClientToScreen(hwnd, &expected);
  RECT at{};
  std::wstring shown_text;
  ASSERT_TRUE(with_open_popup([&](HWND popup) {
    GetWindowRect(popup, &at);
    // The popup follows changes while it is open.
    first->text = "Changed";
    backend_->menu_changed(*first, MenuChange::fields);
    // The test has no handle for a popup's menu, so it asks the popup window for the one it shows.
    auto shown = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    shown_text = text_at(shown, 0);
    // Closes the popup with nothing chosen, which with_open_popup waits for; the empty record at
    // the end shows that this is not taken for a choice.
    EndMenu();
  }));
  EXPECT_EQ(at.left, expected.x);
  EXPECT_EQ(at.top, expected.y);
  EXPECT_EQ(shown_text, L"Changed\tCtrl+F");
  EXPECT_TRUE(activations_.empty());
}

TEST_F(MenuTest, AnItemChosenInAPopupReachesTheCallback) {
  auto second = item("second", "Second");
  auto menu = node(MenuKind::menu, "context", "", {item("first", "First"), second});
  window_->focus();
  window_->popup_menu(menu, std::nullopt);  // at the pointer
  ASSERT_TRUE(with_open_popup([&](HWND) {
    // No item is highlighted at first, so the first Down goes to First, the second to Second, and
    // Enter chooses it. Each key has its own call because send_keys holds all its keys down
    // together: two Downs in one call would have no release between them.
    send_keys({{VK_DOWN, false}});
    send_keys({{VK_DOWN, false}});
    send_keys({{VK_RETURN, false}});
  }));
  ASSERT_TRUE(activated(second, window_, 1));
}

TEST_F(MenuTest, AWindowClosedUnderItsOpenPopup) {
  auto menu = node(MenuKind::menu, "context", "", {item("only", "Only")});
  ASSERT_TRUE(window_->set_menu(node(MenuKind::menu, "bar", "", {item("a", "A")})).ok());
  window_->popup_menu(menu, PhysicalPosition{5, 5});
  // The window is destroyed from inside its popup's own loop, before the code that opened the
  // popup has returned. Nothing calls EndMenu here: the destruction itself has to close the popup,
  // and the window's bar goes with it.
  ASSERT_TRUE(with_open_popup([&](HWND) { window_->destroy(); }));
  EXPECT_TRUE(backend_->windows().empty());
  EXPECT_TRUE(activations_.empty());
}

TEST_F(MenuTest, TheAboutDialogIsOwnedByTheWindowAndShowsTheCoresText) {
  HWND hwnd = hwnd_of(window_);
  AboutDialog about{"About Ovu PRO", "Name: Ovu PRO\nVersion: 1.2.3\n", pattern_icon()};
  window_->show_about(about);
  EXPECT_EQ(owned_dialog(hwnd), nullptr) << "show_about returns at once";
  bool seen = false;
  std::wstring title;
  std::vector<std::wstring> texts;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Works as in with_open_popup: the task posts itself until the dialog is up, and the cycle it
  // forms is broken after the wait.
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [&, poll] {
    HWND dialog = owned_dialog(hwnd);
    if (dialog == nullptr) {
      if (!seen && std::chrono::steady_clock::now() < deadline) backend_->post(*poll);
      return;
    }
    seen = true;
    // The title and texts are copied now, since the dialog and its controls are gone when the
    // checks run.
    title = window_text(dialog);
    texts = child_texts(dialog);
    // Posted rather than sent, so this task returns before the dialog begins to close.
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  };
  backend_->post(*poll);
  ASSERT_TRUE(run_until(*backend_, [&] { return seen && owned_dialog(hwnd) == nullptr; }));
  *poll = nullptr;
  EXPECT_EQ(title, L"About Ovu PRO");
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"Name: Ovu PRO\nVersion: 1.2.3"), texts.end())
      << "the text, without the last line's end";
}

}  // namespace
}  // namespace ovu::win32_test
