#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "model/permissions.hpp"

namespace ovu {
namespace {

class PermissionTableTest : public ::testing::Test {
 protected:
  static const PermissionTable& table() {
    static const PermissionTable t = build_permission_table();
    return t;
  }
};

TEST_F(PermissionTableTest, CatalogueHasEveryGroupWithAllowAndDenyPerCommand) {
  const auto& catalogue = table().catalogue();
  ASSERT_EQ(catalogue.size(), 10u);

  std::size_t commands = 0;
  std::size_t permissions = 0;
  for (const auto& [key, manifest] : catalogue) {
    ASSERT_TRUE(manifest.default_set.has_value()) << key;
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_TRUE(manifest.permission_sets.empty()) << key;
    permissions += manifest.permissions.size();
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(id, permission.identifier);
      if (id.starts_with("allow-")) {
        ++commands;
        ASSERT_EQ(permission.allowed_commands.size(), 1u) << id;
        EXPECT_TRUE(permission.denied_commands.empty()) << id;
        // The deny twin names the same command.
        const auto deny = manifest.permissions.find("deny-" + id.substr(6));
        ASSERT_NE(deny, manifest.permissions.end()) << id;
        EXPECT_EQ(deny->second.denied_commands, permission.allowed_commands);
        EXPECT_TRUE(deny->second.allowed_commands.empty());
      }
    }
  }
  EXPECT_EQ(commands, 163u);
  EXPECT_EQ(permissions, 326u);
  EXPECT_TRUE(catalogue.at("core").permissions.empty());

  const auto& set_title = catalogue.at("core:window").permissions.at("allow-set-title");
  EXPECT_EQ(set_title.allowed_commands, std::vector<std::string>{"set_title"});
  const auto& orvek = catalogue.at("core:app").permissions.at("deny-orvek-version");
  EXPECT_EQ(orvek.denied_commands, std::vector<std::string>{"orvek_version"});
}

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
  ASSERT_EQ(window.size(), 28u);
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(catalogue.at("core:app").default_set->permissions.size(), 8u);
  EXPECT_EQ(catalogue.at("core:webview").default_set->permissions.back(),
            "allow-internal-toggle-devtools");
}

TEST_F(PermissionTableTest, GrantTablesAreTheResolvedCapability) {
  const auto& allowed = table().allowed_table();
  ASSERT_EQ(allowed.size(), 93u);
  std::size_t grants = 0;
  for (const auto& [key, list] : allowed) {
    EXPECT_TRUE(key.starts_with("plugin:")) << key;
    ASSERT_FALSE(list.empty()) << key;
    grants += list.size();
    for (const auto& grant : list) {
      EXPECT_EQ(grant.context, CommandGrant::Context::local) << key;
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(grant.webviews.empty()) << key;
      EXPECT_FALSE(grant.scope_id.has_value()) << key;
    }
  }
  EXPECT_EQ(grants, 137u);
  EXPECT_EQ(allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(allowed.rbegin()->first, "plugin:window|title");
  EXPECT_TRUE(table().denied_table().empty());
  EXPECT_FALSE(table().has_own_manifest());
}

TEST_F(PermissionTableTest, LookupsCountDuplicateGrants) {
  struct Case {
    const char* key;
    std::size_t grants;  // 0: absent
  };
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
    if (grants->size() == 2) {
      EXPECT_EQ((*grants)[0], (*grants)[1]) << c.key;
    }
    EXPECT_EQ(table().denied(c.key), nullptr) << c.key;
  }
}

TEST_F(PermissionTableTest, EveryTrayCommandIsGrantedOnce) {
  for (const char* command :
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}) {
    const auto* grants = table().allowed(std::string("plugin:tray|") + command);
    ASSERT_NE(grants, nullptr) << command;
    EXPECT_EQ(grants->size(), 1u) << command;
  }
}

TEST(CapabilityResolution, DenyReferencesFillTheDenyTableAndUnknownOnesFail) {
  const auto catalogue = build_permission_catalogue();

  const Capability deny{{"w*"}, {"v"}, {"core:window:deny-close", "core:window:deny-close"}};
  const auto resolved = resolve_capability(catalogue, deny);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_TRUE(resolved->allowed.empty());
  ASSERT_EQ(resolved->denied.size(), 1u);
  const auto& grants = resolved->denied.at("plugin:window|close");
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0].windows, std::vector<std::string>{"w*"});
  EXPECT_EQ(grants[0].webviews, std::vector<std::string>{"v"});

  for (const char* reference :
       {"core:window:allow-fly", "core:nothing:default", "allow-title", "default", ""}) {
    const auto failed = resolve_capability(catalogue, Capability{{"main"}, {}, {reference}});
    ASSERT_FALSE(failed.ok()) << reference;
    EXPECT_NE(failed.error().find("unknown permission"), std::string::npos) << failed.error();
  }

  Catalogue looped = catalogue;
  looped["core:window"].default_set->permissions.push_back("core:default");
  const auto cycle = resolve_capability(looped, Capability{{"main"}, {}, {"core:default"}});
  EXPECT_FALSE(cycle.ok());
}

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
