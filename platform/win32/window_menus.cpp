// A window's menus on Win32: the bar with its accelerators, context menus, and the About
// dialog the menus' predefined item leads to.

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <utility>

#include "platform/win32/native_menu.hpp"
#include "platform/win32/native_webview.hpp"
#include "platform/win32/native_window.hpp"
#include "platform/win32/wide.hpp"

namespace ovu::platform::win32 {

namespace {

constexpr std::string_view kAlreadyShown =
    "menu error: This menu has already been initialized for this hwnd`";
constexpr std::string_view kNoneShown =
    "menu error: This menu has not been initialized for this hwnd`";

constexpr int kIconSize = 16;  // at 96 dots per inch

bool key_down(int key) {
  return (GetKeyState(key) & 0x8000) != 0;
}

// The modifiers held when the key message being handled was posted.
std::uint8_t held_modifiers() {
  std::uint8_t out = 0;
  if (key_down(VK_CONTROL)) out |= kModifierCtrl;
  if (key_down(VK_SHIFT)) out |= kModifierShift;
  if (key_down(VK_MENU)) out |= kModifierAlt;
  if (key_down(VK_LWIN) || key_down(VK_RWIN)) out |= kModifierSuper;
  return out;
}

std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(code);
  return narrow(message);
}

// TaskDialogIndirect lives only in version 6 of the common controls, which the executable's
// manifest asks for. Looked up at run time, so a program without that manifest still starts
// (and shows a plain message box) instead of failing to load.
using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

void show_about_dialog(HWND owner, const AboutDialog& about) {
  // Its lines as given; the last one's end adds no empty line.
  std::string text = about.text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const std::wstring title = widen(about.title);
  const std::wstring content = widen(text);
  IconHandle icon;
  if (about.icon) icon = icon_from_image(*about.icon);

  LibraryHandle controls(LoadLibraryW(L"comctl32.dll"));
  auto task_dialog = controls ? reinterpret_cast<TaskDialogIndirectFn>(reinterpret_cast<void*>(
                                    GetProcAddress(controls.get(), "TaskDialogIndirect")))
                              : nullptr;
  if (task_dialog == nullptr) {
    MessageBoxW(owner, content.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
    return;
  }
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = title.c_str();
  config.pszContent = content.c_str();
  if (icon) {
    config.dwFlags |= TDF_USE_HICON_MAIN;
    config.hMainIcon = icon.get();
  }
  // Modal: returns when the user closes it, or when its owner is destroyed.
  task_dialog(&config, nullptr, nullptr, nullptr);
}

// Before a task enters a modal loop (a menu, a dialog): the tasks queued behind it in the
// same batch run only when a wake-up reaches the queue's window, which the modal loop then
// dispatches. Without one they would wait for the loop to end: a page's answer to the very
// command that opened the menu, say.
void keep_queue_running(MainQueue& queue) {
  queue.post([] {});
}

std::unique_ptr<WindowMenus> menus_for(WindowHost& host, NativeWindow& window) {
  const int icon_size = MulDiv(kIconSize, static_cast<int>(window.dpi()), USER_DEFAULT_SCREEN_DPI);
  return std::make_unique<WindowMenus>(
      window.hwnd(), host.queue(),
      [&host, &window](std::shared_ptr<MenuNode> item) {
        host.menu_activated(std::move(item), window);
      },
      icon_size);
}

}  // namespace

// ---- WindowMenus

WindowMenus::WindowMenus(HWND window, MainQueue& queue, Activated activated, int icon_size)
    : window_(window), queue_(queue), activated_(std::move(activated)), icon_size_(icon_size) {}

WindowMenus::~WindowMenus() {
  // A popup still open goes with the window; its tracking returns into a task that finds this
  // object gone.
  if (tracking_) EndMenu();
  if (!bar_) return;
  if (!IsWindow(window_)) {
    // Windows destroys a window's menu with the window.
    bar_->disown();
  } else if (GetMenu(window_) == bar_->handle()) {
    SetMenu(window_, nullptr);
  }
}

Status WindowMenus::set_bar(std::shared_ptr<MenuNode> menu) {
  if (menu && bar_ && bar_->node() == menu) return error(std::string(kAlreadyShown));
  if (!menu && !bar_) return error(std::string(kNoneShown));
  std::unique_ptr<MenuView> view;
  if (menu) {
    view = std::make_unique<MenuView>(MenuView::Place::bar, std::move(menu), ids_, icon_size_);
    if (view->handle() == nullptr) return error("menu error: " + system_message(GetLastError()));
  }
  if (!SetMenu(window_, view ? view->handle() : nullptr)) {
    return error("menu error: " + system_message(GetLastError()));
  }
  // SetMenu leaves the menu it replaced to its owner: the old view destroys it here.
  bar_ = std::move(view);
  rebuild_accelerators();
  DrawMenuBar(window_);
  return ok_status();
}

void WindowMenus::rebuild_accelerators() {
  table_.reset();
  by_hand_.clear();
  if (!bar_) return;
  std::vector<ACCEL> entries;
  for (const auto& binding : bar_->bindings()) {
    if ((binding.modifiers & kModifierSuper) != 0 || binding.key.extended) {
      by_hand_.push_back(binding);
      continue;
    }
    ACCEL entry{};
    entry.fVirt = FVIRTKEY;
    if (binding.modifiers & kModifierCtrl) entry.fVirt |= FCONTROL;
    if (binding.modifiers & kModifierShift) entry.fVirt |= FSHIFT;
    if (binding.modifiers & kModifierAlt) entry.fVirt |= FALT;
    entry.key = binding.key.key;
    entry.cmd = static_cast<WORD>(binding.id);
    entries.push_back(entry);
  }
  if (!entries.empty()) {
    table_.reset(CreateAcceleratorTableW(entries.data(), static_cast<int>(entries.size())));
  }
}

bool WindowMenus::translate(MSG& msg) {
  const bool key_press = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
  const std::uint8_t held = key_press ? held_modifiers() : 0;
  if (key_press) {
    const bool extended = (msg.lParam & (LPARAM{1} << 24)) != 0;
    for (const auto& binding : by_hand_) {
      if (binding.key.key != msg.wParam || binding.modifiers != held) continue;
      if (binding.key.extended && !extended) continue;
      // As the table does: the key is taken even when its item is out of reach.
      command(binding.id);
      return true;
    }
    // The table has no Windows key: a combination with it is none of the table's.
    if ((held & kModifierSuper) != 0) return false;
  }
  return table_ && TranslateAcceleratorW(window_, table_.get(), &msg) != 0;
}

bool WindowMenus::command(UINT id) {
  const MenuView::Item* item = ids_->item(id);
  if (item == nullptr) return false;
  // A command for an item out of reach (posted by hand, or raced by a change) does nothing.
  if (auto node = MenuView::reachable(*item); node && activated_) activated_(std::move(node));
  return true;
}

void WindowMenus::changed(const MenuNode& node, MenuChange change) {
  if (bar_ && bar_->changed(node, change)) {
    rebuild_accelerators();
    DrawMenuBar(window_);
  }
  for (auto& popup : popups_) popup->changed(node, change);
}

void WindowMenus::popup(std::shared_ptr<MenuNode> menu, std::optional<PhysicalPosition> at) {
  if (!menu) return;
  // TrackPopupMenuEx runs a modal loop until the menu closes: it runs on its own turn, so the
  // caller's task (a page's command) answers first.
  queue_.post([this, alive = std::weak_ptr<void>(alive_), menu = std::move(menu), at] {
    if (!alive.expired()) track(menu, at);
  });
}

void WindowMenus::track(const std::shared_ptr<MenuNode>& menu, std::optional<PhysicalPosition> at) {
  // Windows tracks one menu at a time; a second request while one is open is dropped.
  if (tracking_ || !IsWindow(window_)) return;
  auto view = std::make_shared<MenuView>(MenuView::Place::popup, menu, ids_, icon_size_);
  if (view->handle() == nullptr) return;
  POINT point{};
  if (at) {
    point = {at->x, at->y};
    ClientToScreen(window_, &point);
  } else {
    GetCursorPos(&point);
  }
  popups_.push_back(view);
  tracking_ = true;
  keep_queue_running(queue_);
  std::weak_ptr<void> alive = alive_;
  // The chosen item's id comes back here instead of as a posted WM_COMMAND, so it is looked
  // up while the popup's items still hold their ids; 0 when the menu was dismissed.
  const auto id = static_cast<UINT>(TrackPopupMenuEx(
      view->handle(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, point.x,
      point.y, window_, nullptr));
  // The window may have gone while the menu was open (its tasks run inside the menu's loop).
  if (alive.expired()) return;
  tracking_ = false;
  std::erase(popups_, view);
  if (id != 0) command(id);
}

void WindowMenus::about(AboutDialog about) {
  queue_.post([this, alive = std::weak_ptr<void>(alive_), about = std::move(about)] {
    if (alive.expired() || !IsWindow(window_)) return;
    keep_queue_running(queue_);
    show_about_dialog(window_, about);
  });
}

// ---- NativeWindow's menus

Status NativeWindow::set_menu(std::shared_ptr<MenuNode> menu) {
  OVU_ASSERT_MAIN_THREAD(host_.queue());
  if (!hwnd_) return ok_status();  // closed: there is no bar to show or take off
  if (!menus_) menus_ = menus_for(host_, *this);
  return menus_->set_bar(std::move(menu));
}

void NativeWindow::popup_menu(std::shared_ptr<MenuNode> menu, std::optional<PhysicalPosition> at) {
  OVU_ASSERT_MAIN_THREAD(host_.queue());
  if (!hwnd_) return;
  if (!menus_) menus_ = menus_for(host_, *this);
  menus_->popup(std::move(menu), at);
}

void NativeWindow::edit(EditCommand command) {
  OVU_ASSERT_MAIN_THREAD(host_.queue());
  for (auto& webview : webviews_) {
    if (webview->has_focus()) {
      webview->edit(command);
      return;
    }
  }
}

void NativeWindow::show_about(const AboutDialog& about) {
  OVU_ASSERT_MAIN_THREAD(host_.queue());
  if (!hwnd_) return;
  if (!menus_) menus_ = menus_for(host_, *this);
  menus_->about(about);
}

bool NativeWindow::menu_command(UINT id) {
  return menus_ && menus_->command(id);
}

bool NativeWindow::translate_accelerator(MSG& msg) {
  return menus_ && menus_->translate(msg);
}

void NativeWindow::menu_changed(const MenuNode& node, MenuChange change) {
  if (menus_) menus_->changed(node, change);
}

}  // namespace ovu::platform::win32
