#pragma once

// Building menu objects from what pages send: the options of `new`, the item payloads of
// `items` arrays, item references, icons and predefined items. Main thread: building reads and
// links existing nodes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "bridge/menus.hpp"
#include "bridge/resources.hpp"
#include "platform/menu.hpp"

namespace ovu::commands {

inline constexpr std::string_view kPayloadMismatch =
    "data did not match any variant of untagged enum MenuItemPayloadKind";
inline constexpr std::string_view kIconMismatch =
    "data did not match any variant of untagged enum Icon";
inline constexpr std::string_view kUnexpectedKind = "unexpected menu item kind";

// [rid, kind]: an object already in the caller's table.
struct ItemRef {
  std::uint32_t rid = 0;
  platform::MenuKind kind = platform::MenuKind::item;
};
Result<ItemRef> read_item_ref(const nlohmann::json& value);

// The node under `rid` when it is of `kind`; otherwise the invalid-resource failure.
Result<std::shared_ptr<platform::MenuNode>> find_menu_object(const bridge::ResourceTable& table,
                                                             std::uint32_t rid,
                                                             platform::MenuKind kind);

// An icon value: a system icon name (no image here) or an image. The image is resolved in the
// caller's table and checked as an icon.
Result<std::optional<platform::Image>> read_menu_icon(const nlohmann::json& value,
                                                      const bridge::ResourceTable& table);

// What building needs besides the JSON.
struct MenuBuild {
  bridge::Menus& menus;
  const bridge::ResourceTable& table;
  // Fills the About item's name and version when its metadata leaves them out.
  std::string app_name;
  std::string app_version;
  // Binds a payload's `handler` channel value to the calling web view.
  std::function<Result<bridge::Channel>(std::string_view value)> channel;
};

// `new`: the object of `kind` from `options` (null: all fields absent). Objects built before a
// failing element stay built, without a rid.
Result<std::shared_ptr<platform::MenuNode>> build_new(MenuBuild& build, platform::MenuKind kind,
                                                      const nlohmann::json& options);

// The menu `create_default` makes.
std::shared_ptr<platform::MenuNode> build_default_menu(MenuBuild& build);

}  // namespace ovu::commands
