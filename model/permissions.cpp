/*
 * Builds the catalogue of permissions from compiled-in command lists and expands a capability's
 * references into tables of grants per command. Each command yields an allow and a deny
 * permission, and each group a default set that refers to the allow ones. A resolver follows
 * references through nested sets until it reaches single permissions, then records a grant under
 * the command's key. The catalogue must exist before anything is resolved, because references are
 * looked up in it. Allowed and denied grants are kept in separate maps, and the lookups at the end
 * only read them.
 */
#include "model/permissions.hpp"

#include <array>
#include <string>
#include <utility>

#include "platform/os.hpp"

namespace ovu {
namespace {

// One command group as the catalogue needs it: every command, and the commands whose allow
// permission is in the group's default set, in the set's stored order. Names are
// space-separated so the whole catalogue stays readable as data.
struct GroupData {
  std::string_view name;
  std::string_view commands;
  // Each word here must also occur in commands. Otherwise the set refers to a permission that was
  // not created, and resolving it fails with an unknown permission.
  std::string_view default_set;
};

// Adding a command to the first list only makes it available to grant; it is granted by default
// only when the second list names it too. A new group also has to be entered in kCoreDefaultGroups
// to become part of "core:default".
constexpr std::array<GroupData, 9> kGroups{{
    {"app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier "
     "name orvek_version register_listener remove_data_store remove_listener set_app_theme "
     "set_dock_visibility supports_multiple_windows version",
     "version name orvek_version identifier bundle_type register_listener remove_listener "
     "supports_multiple_windows"},
    {"event", "emit emit_to listen unlisten", "listen unlisten emit emit_to"},
    {"image", "from_bytes from_path new rgba size", "new from_bytes from_path rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     "new append prepend insert remove remove_at items get popup create_default set_as_app_menu "
     "set_as_window_menu text set_text is_enabled set_enabled set_accelerator "
     "set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp is_checked set_checked set_icon"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "resolve_directory resolve normalize join dirname extname basename is_absolute"},
    {"resources", "close", "close"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible "
     "set_temp_dir_path set_icon_as_template set_icon_with_as_template "
     "set_show_menu_on_left_click"},
    {"webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
     "internal_toggle_devtools print reparent set_webview_auto_resize "
     "set_webview_background_color set_webview_focus set_webview_position set_webview_size "
     "set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
     "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    {"window",
     "activity_name available_monitors center close create current_monitor cursor_position "
     "destroy get_all_windows hide inner_position inner_size internal_toggle_maximize "
     "is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
     "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible maximize "
     "minimize monitor_from_point outer_position outer_size primary_monitor "
     "request_user_attention scale_factor scene_identifier set_always_on_bottom "
     "set_always_on_top set_background_color set_badge_count set_badge_label set_closable "
     "set_content_protected set_cursor_grab set_cursor_icon set_cursor_position "
     "set_cursor_visible set_decorations set_effects set_enabled set_focus set_focusable "
     "set_fullscreen set_icon set_ignore_cursor_events set_max_size set_maximizable "
     "set_min_size set_minimizable set_overlay_icon set_position set_progress_bar "
     "set_resizable set_shadow set_simple_fullscreen set_size set_size_constraints "
     "set_skip_taskbar set_theme set_title set_title_bar_style set_visible_on_all_workspaces "
     "show start_dragging start_resize_dragging theme title toggle_maximize unmaximize "
     "unminimize",
     "get_all_windows scale_factor inner_position outer_position inner_size outer_size "
     "is_fullscreen is_minimized is_maximized is_focused is_decorated is_resizable "
     "is_maximizable is_minimizable is_closable is_visible is_enabled title current_monitor "
     "primary_monitor monitor_from_point available_monitors cursor_position theme "
     "is_always_on_top activity_name scene_identifier internal_toggle_maximize"},
}};

// The aggregate set of the entry "core", in stored order.
constexpr std::array<std::string_view, 9> kCoreDefaultGroups{
    "path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"};

// Put before a group name to form its catalogue key, so "window" becomes "core:window", and taken
// off again in Resolver::expand when the command key is made.
constexpr std::string_view kEntryPrefix = "core:";
constexpr std::string_view kDefaultSet = "default";

// The words handed to f are views into the argument, so f has to copy what it wants to keep beyond
// the life of that text.
template <class F>
void for_each_word(std::string_view words, F&& f) {
  while (!words.empty()) {
    const auto space = words.find(' ');
    const auto word = words.substr(0, space);
    // Leading, trailing or doubled spaces give empty words, which are skipped.
    if (!word.empty()) f(word);
    // After the last word space is npos, and npos + 1 wraps to 0. Without this exit nothing would
    // be removed and the loop would not end.
    if (space == std::string_view::npos) break;
    words.remove_prefix(space + 1);
  }
}

// `set_title` -> `set-title`
std::string permission_suffix(std::string_view command) {
  std::string out(command);
  for (auto& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

std::string entry_key(std::string_view group) {
  return std::string(kEntryPrefix) + std::string(group);
}

// Collects the grants of one capability over several calls of add. It holds references to the
// catalogue and the capability, so both must outlive it.
class Resolver {
 public:
  Resolver(const Catalogue& catalogue, const Capability& capability)
      : catalogue_(catalogue), capability_(capability) {}

  // The empty entry name means that a reference without a colon has nothing to be looked up in at
  // this level and is reported as unknown.
  Status add(std::string_view reference) { return expand(reference, {}, 0); }

  // Moves the collected grants out, so it is to be called once, after the last add.
  ResolvedGrants take() { return std::move(out_); }

 private:
  // Sets can only nest as deep as the catalogue's entries allow; a deeper chain is a cycle.
  static constexpr int kMaxDepth = 16;

  // `within` is the entry whose set holds `reference`: bare identifiers are resolved there.
  Status expand(std::string_view reference, std::string_view within, int depth) {
    // The built-in sets stay far below the limit: "core:default" is depth 0, "core:app:default"
    // depth 1 and "allow-version" depth 2.
    if (depth > kMaxDepth) {
      return error("permission set cycle at " + std::string(reference));
    }
    std::string_view key = within;
    std::string_view identifier = reference;
    // The split is at the last colon because entry keys contain one themselves:
    // "core:window:allow-set-title" gives the key "core:window" and the identifier
    // "allow-set-title".
    if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
      key = reference.substr(0, colon);
      identifier = reference.substr(colon + 1);
    }
    const auto entry = catalogue_.find(key);
    if (key.empty() || entry == catalogue_.end()) {
      return error("unknown permission " + std::string(reference));
    }
    const GroupManifest& manifest = entry->second;

    const PermissionSet* set = nullptr;
    // The default set is stored apart from the named sets and takes precedence. If the entry has
    // none, "default" is still tried as an ordinary set name and then as a permission.
    if (identifier == kDefaultSet && manifest.default_set) {
      set = &*manifest.default_set;
    } else if (const auto it = manifest.permission_sets.find(std::string(identifier));
               it != manifest.permission_sets.end()) {
      set = &it->second;
    }
    if (set != nullptr) {
      for (const auto& member : set->permissions) {
        // Passing key on lets a bare member such as "allow-version" resolve in the entry that
        // holds the set, while a member with a colon names its own entry. The first failure ends
        // the expansion, and grants recorded up to then remain in out_.
        if (auto status = expand(member, key, depth + 1); !status) return status;
      }
      return ok_status();
    }

    // This map uses the default comparator, which cannot search by string_view, so a temporary
    // string is needed. The catalogue itself has a transparent comparator and does without one.
    const auto permission = manifest.permissions.find(std::string(identifier));
    if (permission == manifest.permissions.end()) {
      return error("unknown permission " + std::string(reference));
    }
    std::string_view group = key;
    if (group.starts_with(kEntryPrefix)) group.remove_prefix(kEntryPrefix.size());
    for (const auto& command : permission->second.allowed_commands) {
      // The first grant for a key creates its list. There is no check for duplicates, so a command
      // reached by two references gets two equal grants.
      out_.allowed[command_key(group, command)].push_back(grant());
    }
    for (const auto& command : permission->second.denied_commands) {
      out_.denied[command_key(group, command)].push_back(grant());
    }
    return ok_status();
  }

  // Builds the key that PermissionTable's lookups expect, such as "plugin:window|set_title". The
  // command keeps its underscores; only permission identifiers use hyphens.
  static std::string command_key(std::string_view group, std::string_view command) {
    std::string key = "plugin:";
    key += group;
    key += '|';
    key += command;
    return key;
  }

  // Each grant carries its own copy of the capability's label patterns, so the tables do not
  // depend on the capability afterwards. The context is always local, with no remote pattern and
  // no scope.
  CommandGrant grant() const {
    CommandGrant g;
    g.context = CommandGrant::Context::local;
    g.windows = capability_.windows;
    g.webviews = capability_.webviews;
    return g;
  }

  const Catalogue& catalogue_;
  const Capability& capability_;
  ResolvedGrants out_;
};

}  // namespace

Catalogue build_permission_catalogue() {
  Catalogue catalogue;

  // The entry "core" gets only this set and no permissions of its own. Its members are full
  // references such as "core:path:default", because bare names would be looked up in "core"
  // itself.
  PermissionSet core_default{std::string(kDefaultSet), "", {}};
  for (const auto group : kCoreDefaultGroups) {
    core_default.permissions.push_back(entry_key(group) + ":" + std::string(kDefaultSet));
  }
  catalogue["core"].default_set = std::move(core_default);

  for (const auto& group : kGroups) {
    GroupManifest manifest;
    for_each_word(group.commands, [&](std::string_view command) {
      const auto suffix = permission_suffix(command);
      const std::string allow = "allow-" + suffix;
      const std::string deny = "deny-" + suffix;
      // The map key and the identifier are the same hyphenated text, while the command is stored
      // unchanged. For set_title, "allow-set-title" fills the allowed list and "deny-set-title"
      // the denied one.
      manifest.permissions[allow] = Permission{allow, {std::string(command)}, {}};
      manifest.permissions[deny] = Permission{deny, {}, {std::string(command)}};
    });
    PermissionSet defaults{std::string(kDefaultSet), "", {}};
    for_each_word(group.default_set, [&](std::string_view command) {
      // A bare identifier is enough here, since expand looks it up in the entry that holds the
      // set.
      defaults.permissions.push_back("allow-" + permission_suffix(command));
    });
    manifest.default_set = std::move(defaults);
    catalogue[entry_key(group.name)] = std::move(manifest);
  }
  return catalogue;
}

// All or nothing: when one reference fails, its error is returned and the grants gathered so far
// are dropped with the resolver. References are expanded in their given order, which fixes the
// order of grants within a key.
Result<ResolvedGrants> resolve_capability(const Catalogue& catalogue,
                                          const Capability& capability) {
  Resolver resolver(catalogue, capability);
  for (const auto& reference : capability.permissions) {
    if (auto status = resolver.add(reference); !status) return Error{status.error()};
  }
  return resolver.take();
}

// "core:default" already contains the four group defaults listed after it, so each command in
// those gets two equal grants. Only set_title is new, because the window group's default set
// leaves it out. No deny permission is named, so the denied table resolved from this is empty.
Capability application_capability() {
  return Capability{
      {"main"},
      {},
      {"core:default", "core:app:default", "core:event:default", "core:webview:default",
       "core:window:default", "core:window:allow-set-title"},
  };
}

PermissionTable build_permission_table() {
  return build_permission_table(application_capability());
}

PermissionTable build_permission_table(const Capability& capability) {
  PermissionTable table;
  table.catalogue_ = build_permission_catalogue();
  // Resolves against the table's own catalogue, which therefore has to be filled first.
  auto resolved = resolve_capability(table.catalogue_, capability);
  // The lines below dereference the result without another check and rely on this call not
  // returning.
  if (!resolved) os::fatal("permission table: " + resolved.error());
  table.allowed_ = std::move(resolved->allowed);
  table.denied_ = std::move(resolved->denied);
  table.has_own_manifest_ = false;
  return table;
}

// Null means that no grant exists for the key; a list that is found has at least one entry, since
// keys are created only when a grant is appended. The pointer leads into the table's own map and
// must not outlive the table.
const std::vector<CommandGrant>* PermissionTable::allowed(std::string_view command_key) const {
  const auto it = allowed_.find(command_key);
  return it == allowed_.end() ? nullptr : &it->second;
}

// Independent of allowed: neither lookup consults the other, so weighing a denial against a grant
// is left to the caller.
const std::vector<CommandGrant>* PermissionTable::denied(std::string_view command_key) const {
  const auto it = denied_.find(command_key);
  return it == denied_.end() ? nullptr : &it->second;
}

// Pattern first, label second. Both have the same type, so swapped arguments would compile and
// quietly match the wrong way round.
bool label_matches(std::string_view pattern, std::string_view label) {
  return os::wildcard_match(pattern, label);
}

}  // namespace ovu
