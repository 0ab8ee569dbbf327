/*
 * Turns page calls into reads and edits of a tree of shared menu nodes. menu_command moves the
 * work to the main thread; there a command decodes its arguments, finds the node it names by rid
 * and kind in the caller's resource table, and acts on it. A command that alters an existing node
 * then tells Menus through `changed` what sort of change it was. Nodes go back to the page through
 * report, under a new rid, so several rids can name one node and an edit through one shows through
 * the others. New nodes come from the payload functions, which builder equips.
 */
#include "commands/menu/menu_group.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bridge/args.hpp"
#include "bridge/command_kinds.hpp"
#include "bridge/menus.hpp"
#include "commands/menu/menu_payloads.hpp"
#include "model/menu_values.hpp"
#include "model/window_values.hpp"

namespace ovu::commands {

namespace {

using bridge::arg;
using bridge::Invocation;
using bridge::InvokeResponse;
using bridge::Menus;
using bridge::opt_arg;
using platform::MenuChange;
using platform::MenuKind;
using platform::MenuNode;
using Json = nlohmann::json;
using NodePtr = std::shared_ptr<MenuNode>;
// The kinds a command accepts.
using Kinds = std::span<const MenuKind>;
constexpr std::array kContainers{MenuKind::menu, MenuKind::submenu};
// `menu` is left out, since build gives such a node no text.
constexpr std::array kTexts{MenuKind::item, MenuKind::predefined, MenuKind::submenu,
                            MenuKind::check, MenuKind::icon};
// Predefined items are left out, so these commands neither read nor switch their enabled state.
constexpr std::array kSwitchable{MenuKind::item, MenuKind::submenu, MenuKind::check,
                                 MenuKind::icon};
// A submenu gets no accelerator from build, and a predefined item takes its accelerator from the
// defaults of the item it stands for, so neither can be given one here.
constexpr std::array kAccelerated{MenuKind::item, MenuKind::check, MenuKind::icon};
constexpr std::array kIconic{MenuKind::submenu, MenuKind::icon};

// Every command runs on the main thread, which alone touches menu nodes, in order with the
// page's window work before it (a menu bar set after a resize, a popup after a move).
template <class F>
bridge::Command menu_command(std::string name, F fn) {
  // The inner lambda takes its own copy of `fn`, so it does not depend on the outer one when the
  // main thread reaches it, and the command can be invoked again.
  return bridge::custom(std::move(name), [fn = std::move(fn)](Invocation& inv) {
    bridge::in_order_on_main(inv, [fn](Invocation& moved) {
      if (!moved.services.menus) return InvokeResponse::fail_message("menus are not available");
      return InvokeResponse::from(Result<Json>(fn(moved, *moved.services.menus)));
    });
  });
}

// The object named by `rid` and `kind`, where the command accepts that kind.
Result<NodePtr> target(const Invocation& inv, Kinds accepted) {
  // The kind is tested twice: here against what the command accepts, then in find_menu_object
  // against the node itself. A page that calls `append` with the rid of a check item but says it
  // is a submenu passes the first test and fails the second.
  auto rid = arg<std::uint32_t>(inv, "rid");
  if (!rid) return error(rid.error());
  auto kind = arg<MenuKind>(inv, "kind", read_menu_kind);
  if (!kind) return error(kind.error());
  if (std::find(accepted.begin(), accepted.end(), *kind) == accepted.end())
    return error(std::string(kUnexpectedKind));
  return find_menu_object(inv.webview->resources(), *rid, *kind);
}

// The object named by `rid` alone, which must be of `kind`.
Result<NodePtr> target_of(const Invocation& inv, MenuKind kind) {
  auto rid = arg<std::uint32_t>(inv, "rid");
  if (!rid) return error(rid.error());
  return find_menu_object(inv.webview->resources(), *rid, kind);
}

// [rid, id] or [rid, id, kind] under a fresh rid of the caller's table.
Result<Json> report(const Invocation& inv, const NodePtr& node, bool with_kind) {
  // The table entry shares the node rather than copying it, and each call adds another entry:
  // asking for `items` twice gives two rids for the same child. Adding can fail, and the page then
  // gets that error.
  auto rid = inv.webview->resources().add(std::make_shared<bridge::MenuResource>(node));
  if (!rid) return error(rid.error());
  Json out = Json::array({*rid, node->id});
  if (with_kind) out.push_back(std::string(menu_kind_name(node->kind)));
  return out;
}

Result<Json> report_or_null(const Invocation& inv, const NodePtr& node, bool with_kind) {
  if (!node) return Json(nullptr);
  return report(inv, node, with_kind);
}

// The window named by the optional `window` argument (absent: the caller's); none when no open
// window has that label.
Result<platform::Window*> named_window(const Invocation& inv) {
  // Callers must test both the Result and the pointer in it: a malformed `window` gives an error,
  // an unknown label a successful null.
  auto label = opt_arg<std::string>(inv, "window");
  if (!label) return error(label.error());
  const std::string& wanted = *label ? std::as_const(**label) : inv.window_label();
  return inv.services.backend.find_window(wanted);
}

// Whether `node` is `root` or lies anywhere below it.
bool reaches(const MenuNode& root, const MenuNode* node) {
  // An explicit stack takes the place of recursion, so depth does not use up the call stack. With
  // A holding B, the test for placing A into B visits A, then B, matches and answers true.
  std::vector<const MenuNode*> todo{&root};
  std::vector<const MenuNode*> seen;
  while (!todo.empty()) {
    const MenuNode* at = todo.back();
    todo.pop_back();
    if (at == node) return true;
    // One node can sit in several places, so it may come up again; its children are walked once.
    if (std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
    seen.push_back(at);
    for (const auto& child : at->children) todo.push_back(child.get());
  }
  return false;
}

// Places the objects of `items` into the target menu at `position` (none: at the end).
Result<Json> place(const Invocation& inv, Menus& menus, std::optional<std::uint64_t> position) {
  // Every item is decoded, looked up and tested before the list is touched, so one bad element
  // leaves the menu as it was. `append`, `prepend` and `insert` share this code, and `inv.command`
  // puts the right name in the messages.
  auto parent = target(inv, kContainers);
  if (!parent) return error(parent.error());
  auto refs = arg<Json>(inv, "items");
  if (!refs) return error(refs.error());
  if (!refs->is_array())
    return error(bridge::invalid_args_message(inv.command, "items",
                                              type_error(*refs, "a sequence").message));
  std::vector<NodePtr> children;
  for (const auto& element : *refs) {
    auto ref = read_item_ref(element);
    if (!ref) return error(bridge::invalid_args_message(inv.command, "items", ref.error()));
    // A `menu` is a root and cannot be a child; build refuses the same kind for references.
    if (ref->kind == MenuKind::menu) return error(std::string(kUnexpectedKind));
    auto child = find_menu_object(inv.webview->resources(), ref->rid, ref->kind);
    if (!child) return error(child.error());
    // A submenu inside itself would have no end.
    if (reaches(**child, parent->get()))
      return error("menu error: a submenu cannot be placed inside itself");
    children.push_back(std::move(*child));
  }
  auto& list = (*parent)->children;
  // A position past the end is clamped, not refused: with 3 children, 10 becomes 3 and appends,
  // while 1 puts the first new item in second place. Clamping before the cast keeps the iterator
  // offset within the list. New items keep the order of the array.
  const auto at = position ? std::min<std::uint64_t>(*position, list.size()) : list.size();
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), children.begin(), children.end());
  menus.changed(**parent, MenuChange::children);
  return Json(nullptr);
}

MenuBuild builder(const Invocation& inv, Menus& menus) {
  return MenuBuild{menus, inv.webview->resources(), inv.services.config.product_name,
                   inv.services.config.version,
                   [webview = inv.webview](std::string_view value) -> Result<bridge::Channel> {
                     // Runs when build meets a `handler` on a nested item. It captures the web
                     // view and not `inv`, and makes a channel of that view from the number in the
                     // text.
                     auto id = bridge::parse_channel_value(value);
                     if (!id) return error(bridge::invalid_channel_value_message(value));
                     return bridge::Channel::numbered(webview, *id);
                   }};
}

// A command that reads or changes one field of the target.
template <class F>
bridge::Command field_command(std::string name, Kinds kinds, F fn) {
  // `kinds` is a span stored inside the command, so the array behind it must outlive the command,
  // as the constexpr arrays above do. The local `node` holds the reference that `fn` works on for
  // the length of the call.
  return menu_command(std::move(name),
                      [kinds, fn](const Invocation& inv, Menus& menus) -> Result<Json> {
                        auto node = target(inv, kinds);
                        if (!node) return error(node.error());
                        return fn(inv, menus, **node);
                      });
}

// Accepted, and without effect on this system; the rid must still name a submenu.
bridge::Command submenu_no_op(std::string name) {
  return menu_command(std::move(name), [](const Invocation& inv, Menus&) -> Result<Json> {
    auto node = target_of(inv, MenuKind::submenu);
    if (!node) return error(node.error());
    return Json(nullptr);
  });
}

}  // namespace

bridge::CommandGroup menu_group() {
  return bridge::CommandGroup(
      "menu",
      {
          menu_command("new",
                       [](const Invocation& inv, Menus& menus) -> Result<Json> {
                         auto kind = arg<MenuKind>(inv, "kind", read_menu_kind);
                         if (!kind) return error(kind.error());
                         auto handler = bridge::channel_arg(inv, "handler");
                         if (!handler) return error(handler.error());
                         auto options = opt_arg<Json>(inv, "options");
                         if (!options) return error(options.error());
                         MenuBuild with = builder(inv, menus);
                         // Absent options become null, which read_options takes as all defaults:
                         // an `item` then has empty text and is enabled, while a predefined item
                         // fails for want of its `item` field.
                         auto node = build_new(with, *kind, options->value_or(Json(nullptr)));
                         if (!node) return error(node.error());
                         // The channel is keyed by the node's id, which exists only after the
                         // build. Handlers of nested items have already been set by build.
                         menus.set_channel((*node)->id, std::move(*handler));
                         return report(inv, *node, false);
                       }),
          menu_command("append", [](const Invocation& inv,
                                    Menus& menus) { return place(inv, menus, std::nullopt); }),
          menu_command("prepend",
                       [](const Invocation& inv, Menus& menus) { return place(inv, menus, 0); }),
          menu_command("insert",
                       [](const Invocation& inv, Menus& menus) -> Result<Json> {
                         auto position = arg<std::uint64_t>(inv, "position");
                         if (!position) return error(position.error());
                         return place(inv, menus, *position);
                       }),
          menu_command("remove",
                       [](const Invocation& inv, Menus& menus) -> Result<Json> {
                         auto parent = target(inv, kContainers);
                         if (!parent) return error(parent.error());
                         auto ref = arg<ItemRef>(inv, "item", read_item_ref);
                         if (!ref) return error(ref.error());
                         // Children are matched by node and not by rid. Each rid of a node leads
                         // to the same pointer, so an item can be removed with a different rid
                         // from the one it was added with.
                         auto item =
                             find_menu_object(inv.webview->resources(), ref->rid, ref->kind);
                         if (!item) return error(item.error());
                         auto& list = (*parent)->children;
                         // Compares pointers among the direct children; an item deeper in a
                         // submenu is not found. If the item is there twice, the first one goes.
                         auto it = std::find(list.begin(), list.end(), *item);
                         if (it == list.end()) {
                           return error(
                               "menu error: This menu item is not a child of this `Menu` or "
                               "`Submenu`");
                         }
                         list.erase(it);
                         menus.changed(**parent, MenuChange::children);
                         return Json(nullptr);
                       }),
          menu_command("remove_at",
                       [](const Invocation& inv, Menus& menus) -> Result<Json> {
                         auto parent = target(inv, kContainers);
                         if (!parent) return error(parent.error());
                         auto position = arg<std::uint64_t>(inv, "position");
                         if (!position) return error(position.error());
                         auto& list = (*parent)->children;
                         // A position past the end answers null and not an error: with 2 children,
                         // 0 and 1 are valid and 2 gives null. The test also keeps the indexing
                         // and the cast below in range.
                         if (*position >= list.size()) return Json(nullptr);
                         // This copy of the pointer must be taken before the erase: it keeps the
                         // node alive for report when the list held the last reference.
                         NodePtr removed = list[*position];
                         list.erase(list.begin() + static_cast<std::ptrdiff_t>(*position));
                         menus.changed(**parent, MenuChange::children);
                         return report(inv, removed, true);
                       }),
          menu_command("items",
                       [](const Invocation& inv, Menus&) -> Result<Json> {
                         auto parent = target(inv, kContainers);
                         if (!parent) return error(parent.error());
                         Json out = Json::array();
                         for (const auto& child : (*parent)->children) {
                           auto entry = report(inv, child, true);
                           if (!entry) return error(entry.error());
                           out.push_back(std::move(*entry));
                         }
                         return out;
                       }),
          menu_command("get",
                       [](const Invocation& inv, Menus&) -> Result<Json> {
                         auto parent = target(inv, kContainers);
                         if (!parent) return error(parent.error());
                         auto id = arg<std::string>(inv, "id");
                         if (!id) return error(id.error());
                         // Searches the direct children in order and takes the first with that id;
                         // nested submenus are not searched.
                         for (const auto& child : (*parent)->children) {
                           if (child->id == *id) return report(inv, child, true);
                         }
                         return Json(nullptr);
                       }),
          menu_command("popup",
                       [](const Invocation& inv, Menus&) -> Result<Json> {
                         auto menu = target(inv, kContainers);
                         if (!menu) return error(menu.error());
                         // Decoded before the window is looked up, so a malformed position is an
                         // error even when no such window is open.
                         auto at = opt_arg<PositionValue>(inv, "at", read_position_value);
                         if (!at) return error(at.error());
                         auto window = named_window(inv);
                         if (!window) return error(window.error());
                         if (*window == nullptr) return Json(nullptr);
                         // Stays empty without `at`, which leaves the place to popup_menu.
                         // Otherwise the position is converted with the scale factor of the window
                         // that shows the menu, which need not be the caller's.
                         std::optional<platform::PhysicalPosition> point;
                         if (*at) point = to_physical(**at, (*window)->scale_factor());
                         (*window)->popup_menu(*menu, point);
                         return Json(nullptr);
                       }),
          menu_command("create_default",
                       [](const Invocation& inv, Menus& menus) -> Result<Json> {
                         MenuBuild with = builder(inv, menus);
                         // build_default_menu returns a node and no Result, so here only adding it
                         // to the table can fail.
                         return report(inv, build_default_menu(with), false);
                       }),
          menu_command("set_as_app_menu",
                       [](const Invocation& inv, Menus& menus) -> Result<Json> {
                         // Must be a root `menu`; the rid of a submenu is refused by the lookup,
                         // although `popup` takes one.
                         auto menu = target_of(inv, MenuKind::menu);
                         if (!menu) return error(menu.error());
                         return report_or_null(inv, menus.set_app_menu(*menu), false);
                       }),
          menu_command("set_as_window_menu",
                       [](const Invocation& inv, Menus& menus) -> Result<Json> {
                         auto menu = target_of(inv, MenuKind::menu);
                         if (!menu) return error(menu.error());
                         auto window = named_window(inv);
                         if (!window) return error(window.error());
                         if (*window == nullptr) return Json(nullptr);
                         // Can fail, unlike the call for the application menu. A success may still
                         // hold an empty pointer, which report_or_null turns into null.
                         auto previous = menus.set_window_menu(**window, *menu);
                         if (!previous) return error(previous.error());
                         return report_or_null(inv, *previous, false);
                       }),
          field_command("text", kTexts,
                        [](const Invocation&, Menus&, MenuNode& node) -> Result<Json> {
                          return Json(node.text);
                        }),
          field_command("set_text", kTexts,
                        [](const Invocation& inv, Menus& menus, MenuNode& node) -> Result<Json> {
                          // Decoded before the node is touched, so a failure changes nothing. The
                          // node is written first and `changed` called after, because it is handed
                          // the node itself.
                          auto text = arg<std::string>(inv, "text");
                          if (!text) return error(text.error());
                          node.text = std::move(*text);
                          menus.changed(node, MenuChange::fields);
                          return Json(nullptr);
                        }),
          field_command("is_enabled", kSwitchable,
                        [](const Invocation&, Menus&, MenuNode& node) -> Result<Json> {
                          return Json(node.enabled);
                        }),
          field_command("set_enabled", kSwitchable,
                        [](const Invocation& inv, Menus& menus, MenuNode& node) -> Result<Json> {
                          auto enabled = arg<bool>(inv, "enabled");
                          if (!enabled) return error(enabled.error());
                          node.enabled = *enabled;
                          menus.changed(node, MenuChange::fields);
                          return Json(nullptr);
                        }),
          field_command("set_accelerator", kAccelerated,
                        [](const Invocation& inv, Menus& menus, MenuNode& node) -> Result<Json> {
                          // An absent `accelerator` removes the current one.
                          auto text = opt_arg<std::string>(inv, "accelerator");
                          if (!text) return error(text.error());
                          // A text that is no accelerator leaves the item without one.
                          node.accelerator = *text ? parse_accelerator(**text) : std::nullopt;
                          menus.changed(node, MenuChange::fields);
                          return Json(nullptr);
                        }),
          menu_command("is_checked",
                       [](const Invocation& inv, Menus&) -> Result<Json> {
                         auto node = target_of(inv, MenuKind::check);
                         if (!node) return error(node.error());
                         return Json((*node)->checked);
                       }),
          menu_command("set_checked",
                       [](const Invocation& inv, Menus& menus) -> Result<Json> {
                         auto node = target_of(inv, MenuKind::check);
                         if (!node) return error(node.error());
                         // The page gives the wanted state, so repeating the call with the same
                         // value leaves the item as it is; nothing is toggled.
                         auto checked = arg<bool>(inv, "checked");
                         if (!checked) return error(checked.error());
                         (*node)->checked = *checked;
                         menus.changed(**node, MenuChange::fields);
                         return Json(nullptr);
                       }),
          field_command("set_icon", kIconic,
                        [](const Invocation& inv, Menus& menus, MenuNode& node) -> Result<Json> {
                          auto icon = opt_arg<Json>(inv, "icon");
                          if (!icon) return error(icon.error());
                          // The system icon names stand for other systems' artwork: the
                          // item keeps what it shows.
                          if (*icon && (*icon)->is_string() &&
                              is_system_icon_name((*icon)->get_ref<const std::string&>()))
                            return Json(nullptr);
                          // Without an icon this stays empty and the assignment below clears what
                          // the node had. System names must therefore return earlier:
                          // read_menu_icon gives an empty image for them too.
                          std::optional<platform::Image> image;
                          if (*icon) {
                            auto read = read_menu_icon(**icon, inv.webview->resources());
                            if (!read) {
                              // A value of no known form is a bad argument and is reported with
                              // the command and argument name. An icon that was recognised but
                              // could not be resolved, or that check_icon refused, keeps its own
                              // message.
                              if (read.error() == kIconMismatch)
                                return error(bridge::invalid_args_message(inv.command, "icon",
                                                                          read.error()));
                              return error(read.error());
                            }
                            image = std::move(*read);
                          }
                          node.icon = std::move(image);
                          menus.changed(node, MenuChange::fields);
                          return Json(nullptr);
                        }),
          submenu_no_op("set_as_windows_menu_for_nsapp"),
          submenu_no_op("set_as_help_menu_for_nsapp"),
      });
}

}  // namespace ovu::commands
