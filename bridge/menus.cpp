/*
 * Keeps track of which menu each window shows and which channel hears about each menu item. A
 * click comes from the backend into activated, which updates a check item, sends the item's id to
 * its channel and then carries out a predefined action. Showing and changing menus is bound to the
 * main thread; the channel map is guarded by mutex_.
 */
#include "bridge/menus.hpp"

#include <vector>

#include <nlohmann/json.hpp>

namespace ovu::bridge {

using platform::MenuKind;
using platform::MenuNode;
using platform::PredefinedItem;

Menus::Menus(platform::Backend& backend) : backend_(backend) {
  // The callback holds a bare this, so the object must stay at its address while registered, and
  // the backend must outlive it because the destructor uses it to unregister.
  backend_.set_menu_activated(
      [this](MenuNode& item, platform::Window& window) { activated(item, window); });
}

Menus::~Menus() {
  backend_.set_menu_activated({});
}

std::string Menus::next_id(const std::optional<std::string>& given) {
  // The counter moves on even when an id is given: at 7, a call with an id uses up 7 and the next
  // one without gets "8". Relaxed order is enough, since only distinct numbers matter.
  const std::uint64_t n = counter_.fetch_add(1, std::memory_order_relaxed);
  return given ? *given : std::to_string(n);
}

void Menus::set_channel(const std::string& id, Channel channel) {
  std::lock_guard lock(mutex_);
  channels_.insert_or_assign(id, std::move(channel));
}

// Returns a copy, so the caller can send on it after the lock is released.
std::optional<Channel> Menus::channel(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(id);
  if (it == channels_.end()) return std::nullopt;
  return it->second;
}

std::size_t Menus::size() const {
  std::lock_guard lock(mutex_);
  return channels_.size() + shown_.size() + (app_menu_ ? 1 : 0);
}

void Menus::drop_dead_channels() {
  // Declared outside the locked block so that it is destroyed after the unlock; channel
  // destructors then never run while mutex_ is held.
  std::vector<Channel> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto it = channels_.begin(); it != channels_.end();) {
      if (it->second.deliverable()) {
        ++it;
        continue;
      }
      dropped.push_back(std::move(it->second));
      it = channels_.erase(it);
    }
  }
  // The channels go here, outside the lock.
}

void Menus::changed(const MenuNode& node, platform::MenuChange change) {
  OVU_ASSERT_MAIN_THREAD(*backend_.main_queue());
  backend_.menu_changed(node, change);
}

// Returns the menu shown before, null if there was none. When the window refuses the new one, the
// record stays as it was.
Result<std::shared_ptr<MenuNode>> Menus::set_window_menu(platform::Window& window,
                                                         std::shared_ptr<MenuNode> menu) {
  OVU_ASSERT_MAIN_THREAD(*backend_.main_queue());
  if (auto status = window.set_menu(menu); !status) return error(status.error());
  Shown& shown = shown_[window.label()];
  // Marks the menu as the window's own, so set_app_menu leaves it alone. After a null menu the
  // window counts as free, and the next set_app_menu fills it.
  shown.from_app = false;
  return std::exchange(shown.menu, std::move(menu));
}

std::shared_ptr<MenuNode> Menus::set_app_menu(std::shared_ptr<MenuNode> menu) {
  OVU_ASSERT_MAIN_THREAD(*backend_.main_queue());
  auto previous = std::exchange(app_menu_, menu);
  for (platform::Window* window : backend_.windows()) {
    Shown& shown = shown_[window->label()];
    // Only windows without a menu, or still showing the previous app menu, follow the change.
    // Going from A to B, a window that got A from the app moves to B, while one given its own
    // menu, even A itself, keeps it.
    if (shown.menu && !(shown.from_app && shown.menu == previous)) continue;
    // A window that already shows it keeps it: the menu system would refuse it a second time.
    if (shown.menu == menu) continue;
    // A window whose menu system refuses the bar keeps what it shows.
    if (window->set_menu(menu)) shown = {menu, true};
  }
  return previous;
}

void Menus::window_opened(platform::Window& window) {
  OVU_ASSERT_MAIN_THREAD(*backend_.main_queue());
  if (!app_menu_) return;
  // Recorded as coming from the app, so a later set_app_menu can replace it.
  if (window.set_menu(app_menu_)) shown_[window.label()] = {app_menu_, true};
}

void Menus::window_closed(const std::string& label) {
  OVU_ASSERT_MAIN_THREAD(*backend_.main_queue());
  // Without this, a new window under the same label would seem to show the old menu already, and
  // set_app_menu would skip it.
  shown_.erase(label);
}

void Menus::activated(MenuNode& item, platform::Window& window) {
  OVU_ASSERT_MAIN_THREAD(*backend_.main_queue());
  if (item.kind == MenuKind::check) {
    // Toggled before the message goes out, so the new state is in place when the channel hears of
    // the click.
    item.checked = !item.checked;
    changed(item, platform::MenuChange::fields);
  }
  if (auto channel = this->channel(item.id)) {
    // Ids come from page JSON or the counter, so they are valid UTF-8; the handler is a guard.
    (void)channel->send_json(
        nlohmann::json(item.id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  // Predefined items also reach their channel, and do so before the action, which may close the
  // window or quit.
  if (item.kind != MenuKind::predefined) return;
  using platform::EditCommand;
  switch (item.predefined) {
    case PredefinedItem::copy:
      return window.edit(EditCommand::copy);
    case PredefinedItem::cut:
      return window.edit(EditCommand::cut);
    case PredefinedItem::paste:
      return window.edit(EditCommand::paste);
    case PredefinedItem::select_all:
      return window.edit(EditCommand::select_all);
    case PredefinedItem::undo:
      return window.edit(EditCommand::undo);
    case PredefinedItem::redo:
      return window.edit(EditCommand::redo);
    case PredefinedItem::minimize:
      return window.minimize();
    case PredefinedItem::maximize:
      return window.is_maximized() ? window.unmaximize() : window.maximize();
    case PredefinedItem::fullscreen:
      return window.set_fullscreen(!window.is_fullscreen());
    case PredefinedItem::hide:
      return window.hide();
    case PredefinedItem::close_window:
      return window.close();
    case PredefinedItem::quit:
      return backend_.quit(0);
    case PredefinedItem::about:
      return window.show_about(item.about);
    // Other systems' items: shown, and they do nothing here.
    case PredefinedItem::separator:
    case PredefinedItem::hide_others:
    case PredefinedItem::show_all:
    case PredefinedItem::services:
    case PredefinedItem::bring_all_to_front:
      return;
  }
}

}  // namespace ovu::bridge
