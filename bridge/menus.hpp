#pragma once

// The application's menus: which window shows which menu bar, the application menu, the table
// of channels that hear activations, and what activating an item does.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/channel.hpp"
#include "bridge/resources.hpp"
#include "platform/platform.hpp"

namespace ovu::bridge {

// A menu object in a resource table. The node is shared: menus that contain it, windows that
// show it and other table entries keep it alive after its rid is closed.
class MenuResource final : public Resource {
 public:
  explicit MenuResource(std::shared_ptr<platform::MenuNode> node) : node_(std::move(node)) {}
  const std::shared_ptr<platform::MenuNode>& node() const { return node_; }

 private:
  std::shared_ptr<platform::MenuNode> node_;
};

class Menus {
 public:
  // Hears the backend's activations from here on, until destroyed.
  explicit Menus(platform::Backend& backend);
  ~Menus();
  Menus(const Menus&) = delete;
  Menus& operator=(const Menus&) = delete;

  // Any thread. The id of an object created without one: the decimal text of a counter that
  // every creation advances.
  std::string next_id(const std::optional<std::string>& given);

  // Any thread. Replaces the channel registered under `id`.
  void set_channel(const std::string& id, Channel channel);
  std::optional<Channel> channel(const std::string& id) const;
  // Any thread: forgets the channels whose document is gone. They can never deliver again, and
  // a page that makes menus with handlers on every load would otherwise grow the table for the
  // application's life. The items themselves stay where they are shown.
  void drop_dead_channels();

  // ---- main thread
  // Tells every menu bar and popup that shows `node`.
  void changed(const platform::MenuNode& node, platform::MenuChange change);
  // Makes `menu` the window's menu bar; answers what the window showed before, or the menu
  // system's refusal, which changes nothing.
  Result<std::shared_ptr<platform::MenuNode>> set_window_menu(
      platform::Window& window, std::shared_ptr<platform::MenuNode> menu);
  // Makes `menu` the application menu, shown by every open window that shows no menu of its own
  // and by windows opened later; answers the previous application menu.
  std::shared_ptr<platform::MenuNode> set_app_menu(std::shared_ptr<platform::MenuNode> menu);
  void window_opened(platform::Window& window);
  void window_closed(const std::string& label);
  // The user activated `item` in `window`: a check item flips, a predefined item does its
  // work, and the id goes to the channel registered under it.
  void activated(platform::MenuNode& item, platform::Window& window);
  // Registered activation channels and shown menu bars.
  std::size_t size() const;

 private:
  struct Shown {
    std::shared_ptr<platform::MenuNode> menu;
    bool from_app = false;  // the application menu, not one of the window's own
  };

  platform::Backend& backend_;
  std::atomic<std::uint64_t> counter_{1};
  mutable std::mutex mutex_;
  std::map<std::string, Channel> channels_;
  std::shared_ptr<platform::MenuNode> app_menu_;
  std::map<std::string, Shown> shown_;  // by window label
};

}  // namespace ovu::bridge
