/*
 * Pins the built permission table to hand-written expectations, so that a lost, misspelt or extra
 * permission shows up as a failing test. One table is built and shared by the fixture's tests:
 * they check its catalogue of groups, then the grant lists resolved from it, then lookups by
 * command key. The group tables in the middle spell out the commands and default sets, and the two
 * helpers turn that text into names and permission ids to compare. The last two tests skip the
 * shared table and exercise capability resolution and label matching with inputs of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/permissions.hpp"

namespace ovu {
namespace {

class PermissionTableTest : public ::testing::Test {
 protected:
  static const PermissionTable& table() {
    // A function-local static is built on the first call only and lives until the process ends, so
    // the tests can keep references into it. It is const because the tests share it: a change made
    // by one would leak into the others.
    static const PermissionTable t = build_permission_table();
    return t;
  }
};

// Walks the groups and pairs each allow permission with its deny twin while counting both kinds.
// The totals then rule out strays: if 163 allow ids each have a twin and there are 326 permissions
// in all, no id can be left outside a pair.
TEST_F(PermissionTableTest, CatalogueHasEveryGroupWithAllowAndDenyPerCommand) {
  const auto& catalogue = table().catalogue();
  ASSERT_EQ(catalogue.size(), 10u);

  std::size_t commands = 0;
  std::size_t permissions = 0;
  for (const auto& [key, manifest] : catalogue) {
    // This has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(manifest.default_set.has_value()) << key;
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_TRUE(manifest.permission_sets.empty()) << key;
    permissions += manifest.permissions.size();
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(id, permission.identifier);
      // Only allow ids are counted as commands. Deny ids are reached through their twin, so
      // counting them here as well would double the total.
      if (id.starts_with("allow-")) {
        ++commands;
        ASSERT_EQ(permission.allowed_commands.size(), 1u) << id;
        EXPECT_TRUE(permission.denied_commands.empty()) << id;
        // The deny twin names the same command.
        const auto deny = manifest.permissions.find("deny-" + id.substr(6));
        // The twin's id is built by dropping the six characters of "allow-": "allow-set-title"
        // leaves "set-title", which gives "deny-set-title". The check must stop the test on a
        // miss, since the lines below dereference the iterator.
        ASSERT_NE(deny, manifest.permissions.end()) << id;
        EXPECT_EQ(deny->second.denied_commands, permission.allowed_commands);
        EXPECT_TRUE(deny->second.allowed_commands.empty());
      }
    }
  }
  EXPECT_EQ(commands, 163u);
  EXPECT_EQ(permissions, 326u);
  // The entry "core" has a default set but no permissions of its own, so it adds nothing to either
  // total.
  EXPECT_TRUE(catalogue.at("core").permissions.empty());

  const auto& set_title = catalogue.at("core:window").permissions.at("allow-set-title");
  // Ids are written with hyphens and commands with underscores. A command stored in the id's
  // spelling would fail here.
  EXPECT_EQ(set_title.allowed_commands, std::vector<std::string>{"set_title"});
  const auto& orvek = catalogue.at("core:app").permissions.at("deny-orvek-version");
  EXPECT_EQ(orvek.denied_commands, std::vector<std::string>{"orvek_version"});
}

// Vectors compare element by element, so these checks fail on a changed order as well as on a
// changed member.
TEST_F(PermissionTableTest, DefaultSetsKeepTheirStoredOrder) {
  const auto& catalogue = table().catalogue();
  EXPECT_EQ(catalogue.at("core").default_set->permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(
      catalogue.at("core:event").default_set->permissions,
      (std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  const auto& window = catalogue.at("core:window").default_set->permissions;
  // The size is asserted first because front() and back() on an empty vector are undefined.
  ASSERT_EQ(window.size(), 28u);
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(catalogue.at("core:app").default_set->permissions.size(), 8u);
  EXPECT_EQ(catalogue.at("core:webview").default_set->permissions.back(),
            "allow-internal-toggle-devtools");
}

// Checks the resolved grants as a whole. The 93 keys are the 92 commands found in the groups'
// default sets plus "set_title" of the window group, which is in none of them.
TEST_F(PermissionTableTest, GrantTablesAreTheResolvedCapability) {
  const auto& allowed = table().allowed_table();
  ASSERT_EQ(allowed.size(), 93u);
  std::size_t grants = 0;
  for (const auto& [key, list] : allowed) {
    EXPECT_TRUE(key.starts_with("plugin:")) << key;
    ASSERT_FALSE(list.empty()) << key;
    // Sums list lengths, not keys, because one command can hold several equal grants. The app,
    // event, webview and window defaults (8 + 4 + 4 + 28 = 44 commands) count twice, the other 48
    // once, and "set_title" once: 88 + 48 + 1 = 137.
    grants += list.size();
    for (const auto& grant : list) {
      EXPECT_EQ(grant.context, CommandGrant::Context::local) << key;
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(grant.webviews.empty()) << key;
      EXPECT_FALSE(grant.scope_id.has_value()) << key;
    }
  }
  EXPECT_EQ(grants, 137u);
  // Taking the first and last entries as the smallest and largest keys relies on the table
  // iterating in key order.
  EXPECT_EQ(allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(allowed.rbegin()->first, "plugin:window|title");
  EXPECT_TRUE(table().denied_table().empty());
  EXPECT_FALSE(table().has_own_manifest());
}

// Looks up single keys. An absent command yields a null pointer, not an empty list, and a repeated
// grant stays in the list as a second entry.
TEST_F(PermissionTableTest, LookupsCountDuplicateGrants) {
  struct Case {
    const char* key;
    std::size_t grants;  // 0: absent
  };
  // The absent rows cover different misses: commands that are in the catalogue but not granted,
  // such as "set_size", a key without its "plugin:" prefix, and a key with a trailing space, which
  // shows that keys are matched exactly.
  const Case cases[] = {
      {"plugin:window|set_title", 1},
      {"plugin:window|title", 2},
      {"plugin:app|version", 2},
      {"plugin:event|emit_to", 2},
      {"plugin:webview|internal_toggle_devtools", 2},
      {"plugin:path|resolve_directory", 1},
      {"plugin:menu|set_as_help_menu_for_nsapp", 1},
      {"plugin:resources|close", 1},
      {"plugin:window|start_dragging", 0},
      {"plugin:window|set_size", 0},
      {"plugin:webview|create_webview_window", 0},
      {"plugin:app|app_hide", 0},
      {"window|title", 0},
      {"plugin:window|title ", 0},
  };
  for (const auto& c : cases) {
    const auto* grants = table().allowed(c.key);
    if (c.grants == 0) {
      EXPECT_EQ(grants, nullptr) << c.key;
      continue;
    }
    ASSERT_NE(grants, nullptr) << c.key;
    EXPECT_EQ(grants->size(), c.grants) << c.key;
    // Two entries for one command must be equal, so the second adds a reference but no wider
    // permission.
    if (grants->size() == 2) {
      EXPECT_EQ((*grants)[0], (*grants)[1]) << c.key;
    }
    // A granted command must not turn up in the deny table as well.
    EXPECT_EQ(table().denied(c.key), nullptr) << c.key;
  }
}

TEST_F(PermissionTableTest, EveryTrayCommandIsGrantedOnce) {
  for (const char* command :
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}) {
    // The left operand is made a std::string because two C strings can't be joined with +.
    const auto* grants = table().allowed(std::string("plugin:tray|") + command);
    ASSERT_NE(grants, nullptr) << command;
    EXPECT_EQ(grants->size(), 1u) << command;
  }
}

// Every group written out in full, as the product defines it: a misspelt or missing command
// keeps the totals above but not this.
struct GroupTable {
  // Used in two spellings: "core:" plus this name is the catalogue key, and "plugin:" plus this
  // name and "|" begins a command key.
  std::string_view group;
  std::string_view commands;     // every command, alphabetical
  std::string_view default_set;  // allow permissions, in the set's stored order
  std::size_t default_grants;    // grants of each command in the default set
};

// Neighbouring literals are joined with nothing between them, so each continued line must end in a
// space. Without it the last name of one line and the first of the next would fuse into a single
// word.
constexpr GroupTable kGroupTables[] = {
    {"app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier "
     "name orvek_version register_listener remove_data_store remove_listener set_app_theme "
     "set_dock_visibility supports_multiple_windows version",
     "allow-version allow-name allow-orvek-version allow-identifier allow-bundle-type "
     "allow-register-listener allow-remove-listener allow-supports-multiple-windows",
     2},
    {"event", "emit emit_to listen unlisten",
     "allow-listen allow-unlisten allow-emit allow-emit-to", 2},
    {"image", "from_bytes from_path new rgba size",
     "allow-new allow-from-bytes allow-from-path allow-rgba allow-size", 1},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     "allow-new allow-append allow-prepend allow-insert allow-remove allow-remove-at allow-items "
     "allow-get allow-popup allow-create-default allow-set-as-app-menu allow-set-as-window-menu "
     "allow-text allow-set-text allow-is-enabled allow-set-enabled allow-set-accelerator "
     "allow-set-as-windows-menu-for-nsapp allow-set-as-help-menu-for-nsapp allow-is-checked "
     "allow-set-checked allow-set-icon",
     1},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "allow-resolve-directory allow-resolve allow-normalize allow-join allow-dirname "
     "allow-extname allow-basename allow-is-absolute",
     1},
    {"resources", "close", "allow-close", 1},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template "
     "set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     "allow-new allow-get-by-id allow-remove-by-id allow-set-icon allow-set-menu "
     "allow-set-tooltip allow-set-title allow-set-visible allow-set-temp-dir-path "
     "allow-set-icon-as-template allow-set-icon-with-as-template "
     "allow-set-show-menu-on-left-click",
     1},
    {"webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
     "internal_toggle_devtools print reparent set_webview_auto_resize "
     "set_webview_background_color set_webview_focus set_webview_position set_webview_size "
     "set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
     "allow-get-all-webviews allow-webview-position allow-webview-size "
     "allow-internal-toggle-devtools",
     2},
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
     "set_min_size set_minimizable set_overlay_icon set_position set_progress_bar set_resizable "
     "set_shadow set_simple_fullscreen set_size set_size_constraints set_skip_taskbar set_theme "
     "set_title set_title_bar_style set_visible_on_all_workspaces show start_dragging "
     "start_resize_dragging theme title toggle_maximize unmaximize unminimize",
     "allow-get-all-windows allow-scale-factor allow-inner-position allow-outer-position "
     "allow-inner-size allow-outer-size allow-is-fullscreen allow-is-minimized "
     "allow-is-maximized allow-is-focused allow-is-decorated allow-is-resizable "
     "allow-is-maximizable allow-is-minimizable allow-is-closable allow-is-visible "
     "allow-is-enabled allow-title allow-current-monitor allow-primary-monitor "
     "allow-monitor-from-point allow-available-monitors allow-cursor-position allow-theme "
     "allow-is-always-on-top allow-activity-name allow-scene-identifier "
     "allow-internal-toggle-maximize",
     2},
};

// Splits at spaces and drops empty pieces, so "a  b" gives "a" and "b", and an empty text gives no
// words.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find(' ');
    if (end != 0) out.emplace_back(text.substr(0, end));
    // With no space left, the word just added was the last one. The break is needed: npos + 1
    // wraps round to 0, so remove_prefix would remove nothing and the loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Takes its argument by value and edits that copy, so the caller's command keeps its underscores:
// "set_title" comes back as "set-title".
std::string hyphenated(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

// Compares each written-out group with the catalogue in both directions. Equal command lists catch
// missing and extra names, the size check catches surplus permissions, and the per-command lookups
// tie each id to its command.
TEST_F(PermissionTableTest, EveryGroupHasExactlyItsCommandsDefaultSetAndGrants) {
  const auto& catalogue = table().catalogue();
  std::size_t groups = 0;
  for (const auto& expected : kGroupTables) {
    // Adds the group's name to the failures reported in this pass of the loop, as many of the
    // checks below don't print it themselves.
    SCOPED_TRACE(std::string(expected.group));
    const std::string entry = "core:" + std::string(expected.group);
    const auto found = catalogue.find(entry);
    ASSERT_NE(found, catalogue.end());
    ++groups;
    const GroupManifest& manifest = found->second;

    const auto commands = words(expected.commands);
    // Guards the table above, not the product: the catalogued names are sorted before the
    // comparison, so a row typed out of order would otherwise look like a catalogue error.
    ASSERT_TRUE(std::is_sorted(commands.begin(), commands.end()));
    std::vector<std::string> catalogued;
    for (const auto& [id, permission] : manifest.permissions) {
      if (id.starts_with("allow-")) {
        catalogued.insert(catalogued.end(), permission.allowed_commands.begin(),
                          permission.allowed_commands.end());
      }
    }
    // Sorting frees the comparison from the order in which the manifest yields its permissions.
    std::sort(catalogued.begin(), catalogued.end());
    EXPECT_EQ(catalogued, commands);
    EXPECT_EQ(manifest.permissions.size(), 2 * commands.size());
    for (const auto& command : commands) {
      const auto allow = manifest.permissions.find("allow-" + hyphenated(command));
      const auto deny = manifest.permissions.find("deny-" + hyphenated(command));
      ASSERT_NE(allow, manifest.permissions.end()) << command;
      ASSERT_NE(deny, manifest.permissions.end()) << command;
      EXPECT_EQ(allow->second.allowed_commands, std::vector<std::string>{command});
      EXPECT_EQ(deny->second.denied_commands, std::vector<std::string>{command});
    }

    const auto default_set = words(expected.default_set);
    ASSERT_TRUE(manifest.default_set.has_value());
    // Neither side is sorted here, because the stored order is part of what is checked.
    EXPECT_EQ(manifest.default_set->permissions, default_set);

    // Grants: the default set's commands hold the stated number, "set_title" of the window
    // group one more reference, everything else none.
    for (const auto& command : commands) {
      const std::string key = "plugin:" + std::string(expected.group) + "|" + command;
      const bool in_default = std::find(default_set.begin(), default_set.end(),
                                        "allow-" + hyphenated(command)) != default_set.end();
      std::size_t grants = in_default ? expected.default_grants : 0;
      // This command is outside the window default set, so the line above gave it 0. Its single
      // grant has to be set by hand.
      if (key == "plugin:window|set_title") grants = 1;
      const auto* list = table().allowed(key);
      EXPECT_EQ(list == nullptr ? 0 : list->size(), grants) << key;
    }
  }
  // Nine groups were found above and "core" makes ten. A group added to the catalogue but not to
  // the table fails here.
  EXPECT_EQ(groups + 1, catalogue.size());  // and the entry "core"
}

// Resolves small capabilities against a fresh catalogue: a repeated deny reference, references
// that name nothing, and a default set that leads back to itself.
TEST(CapabilityResolution, DenyReferencesFillTheDenyTableAndUnknownOnesFail) {
  const auto catalogue = build_permission_catalogue();

  // The three lists are window patterns, web view patterns and permission references. The same
  // reference is given twice on purpose: both must arrive as grants under one key, and the
  // patterns must be carried over as written, with "w*" not expanded.
  const Capability deny{{"w*"}, {"v"}, {"core:window:deny-close", "core:window:deny-close"}};
  const auto resolved = resolve_capability(catalogue, deny);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_TRUE(resolved->allowed.empty());
  ASSERT_EQ(resolved->denied.size(), 1u);
  const auto& grants = resolved->denied.at("plugin:window|close");
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0].windows, std::vector<std::string>{"w*"});
  EXPECT_EQ(grants[0].webviews, std::vector<std::string>{"v"});

  // These include a missing command in a known group, a missing group, and names without their
  // "core:" group path. Only part of the message is compared, so its remaining wording is free to
  // change.
  for (const char* reference :
       {"core:window:allow-fly", "core:nothing:default", "allow-title", "default", ""}) {
    const auto failed = resolve_capability(catalogue, Capability{{"main"}, {}, {reference}});
    ASSERT_FALSE(failed.ok()) << reference;
    EXPECT_NE(failed.error().find("unknown permission"), std::string::npos) << failed.error();
  }

  // Works on a copy, since the catalogue is const. The added reference closes a loop:
  // "core:default" includes "core:window:default", which now includes "core:default". Resolution
  // has to return an error instead of following it for ever.
  Catalogue looped = catalogue;
  looped["core:window"].default_set->permissions.push_back("core:default");
  const auto cycle = resolve_capability(looped, Capability{{"main"}, {}, {"core:default"}});
  EXPECT_FALSE(cycle.ok());
}

// The pattern must cover the whole label, and case counts. A "*" also takes an empty run or a
// slash, "?" takes exactly one character, and both "!" and "^" negate a set. The range in
// "[a-l]ain" ends just before "m", so "main" does not match.
TEST(LabelMatches, ShellWildcardsAgainstTheWholeLabel) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},     {"main", "Main", false},    {"main", "main2", false},
      {"main", "mai", false},     {"main", "", false},        {"ma*", "main", true},
      {"ma*", "ma", true},        {"ma*", "Main", false},     {"*", "", true},
      {"*", "a/b", true},         {"m?in", "main", true},     {"m?in", "min", false},
      {"[lm]ain", "lain", true},  {"[lm]ain", "rain", false}, {"[!x]ain", "main", true},
      {"[!x]ain", "xain", false}, {"[^x]ain", "xain", false}, {"[a-m]ain", "main", true},
      {"[a-l]ain", "main", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " vs " << c.label;
  }
  // A label is compared whole, embedded NUL included.
  EXPECT_FALSE(label_matches("main", std::string_view("main\0x", 6)));
}

}  // namespace
}  // namespace ovu
