// A page that reloads many times, doing the same on every load, leaves the bridge's tables where
// the previous load left them: nothing meant for a document outlives it in a table.

#include <gtest/gtest.h>

#include <string>

#include "bridge/menus.hpp"
#include "bridge_harness.hpp"

namespace ovu::testing {
namespace {

// Every load makes a menu of two items with handlers and listens once; the ids of the items
// are the menu system's own, new each time, as for a page that gives none.
TEST(TableGrowth, ReloadsLeaveTheTablesAsTheyWere) {
  Harness h;
  for (const char* command : {"plugin:menu|new", "plugin:event|listen"}) {
    h.allowed[command] = {local_grant({"main"})};
  }
  auto& view = h.open();
  const json menu = {{"kind", "Menu"},
                     {"handler", "__CHANNEL__:7"},
                     {"options",
                      {{"items",
                        {{{"text", "a"}, {"handler", "__CHANNEL__:7"}},
                         {{"text", "b"}, {"handler", "__CHANNEL__:7"}}}}}}};
  const json listen = {{"event", "e"}, {"target", {{"kind", "Any"}}}, {"handler", 3}};
  std::vector<bridge::TableSizes> after;
  for (int load = 0; load < 4; ++load) {
    if (load > 0) view.commit_document(std::string(kFrontend));
    for (const auto& [command, args] :
         {std::pair{"plugin:menu|new", menu}, std::pair{"plugin:event|listen", listen}}) {
      view.post_message(Harness::message(command, args), std::string(kFrontend));
      h.backend.run_pending();
      const auto scripts = view.take_evaluated();
      ASSERT_FALSE(scripts.empty());
      ASSERT_TRUE(scripts.back().find("runCallback(11,") != std::string::npos) << scripts.back();
    }
    after.push_back(h.bridge->table_sizes());
  }
  for (std::size_t load = 1; load < after.size(); ++load) {
    EXPECT_EQ(after[load].menus, after[0].menus) << "load " << load;
    EXPECT_EQ(after[load].listeners, after[0].listeners) << "load " << load;
    EXPECT_EQ(after[load].parked, 0u);
  }
  // The menu keeps its own resources until the page closes them (they outlive the document).
  EXPECT_EQ(after.back().resources, 4 * after.front().resources);
}

// Forgetting a channel whose document is gone changes nothing a user sees: an item made by an
// earlier document stays in the menu, and activating it sends nothing to the new one.
TEST(TableGrowth, AnItemOfAnEarlierDocumentStaysAndSendsNothing) {
  Harness h;
  h.allowed["plugin:menu|new"] = {local_grant({"main"})};
  auto& view = h.open();
  view.post_message(Harness::message("plugin:menu|new", {{"kind", "MenuItem"},
                                                         {"options", {{"id", "x"}, {"text", "a"}}},
                                                         {"handler", "__CHANNEL__:7"}}),
                    std::string(kFrontend));
  h.backend.run_pending();
  view.take_evaluated();
  auto& menus = *h.bridge->services().menus;
  ASSERT_TRUE(menus.channel("x"));
  view.commit_document(std::string(kFrontend));
  EXPECT_FALSE(menus.channel("x"));
  EXPECT_EQ(h.bridge->table_sizes().menus, 0u);
  EXPECT_EQ(h.bridge->table_sizes().resources, 1u);
}

}  // namespace
}  // namespace ovu::testing
