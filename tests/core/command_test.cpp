// The command kinds every group is built from, the main-thread call helper, and the check that
// every built group handles each command the permission catalogue lists for it.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/groups.hpp"
#include "bridge/command_kinds.hpp"
#include "bridge_harness.hpp"
#include "model/permissions.hpp"

namespace ovu::testing {
namespace {

using bridge::Invocation;
using platform::Window;

// The target-window rule in small: the `label` argument or the caller's own window.
Result<Window*> target_window(const Invocation& inv) {
  const auto* body = std::get_if<json>(&inv.request.body);
  std::string label = inv.window_label();
  if (body && body->contains("label") && (*body)["label"].is_string()) label = (*body)["label"];
  for (Window* window : inv.services.backend.windows()) {
    if (window->label() == label) return window;
  }
  return error("window not found");
}

struct KindsFixture : ::testing::Test {
  Harness h;
  FakeWebView* view = nullptr;
  std::vector<std::thread::id> ran_on;

  void SetUp() override {
    h.allowed["plugin:kinds|title"] = {local_grant({"*"})};
    h.allowed["plugin:kinds|set_title"] = {local_grant({"*"})};
    h.allowed["plugin:kinds|close"] = {local_grant({"*"})};
    h.allowed["plugin:kinds|custom"] = {local_grant({"*"})};
    h.start();
    bridge::TargetFinder<Window> find = target_window;
    h.bridge->registry().add(bridge::CommandGroup(
        "kinds",
        {
            bridge::query<Window>("title", find,
                                  [this](Window& w) {
                                    ran_on.push_back(std::this_thread::get_id());
                                    return w.title();
                                  }),
            bridge::setter<std::string>("set_title", find, "value",
                                        [this](Window& w, const std::string& title) {
                                          ran_on.push_back(std::this_thread::get_id());
                                          w.set_title(title);
                                        }),
            bridge::action<Window>("close", find, [](Window& w) { w.destroy(); }),
            bridge::custom("custom",
                           [](Invocation& inv) { inv.responder.reject("answered by hand"); }),
        }));
    view = &h.open();
  }

  // Sends over the fallback, runs the main thread, and returns the one evaluated script.
  std::string call(std::string_view command, const json& args) {
    view->post_message(Harness::message(command, args), std::string(kFrontend));
    h.backend.run_pending();
    auto scripts = view->take_evaluated();
    return scripts.size() == 1 ? scripts.front() : "<" + std::to_string(scripts.size()) + ">";
  }
};

std::string ok(std::string_view json_text) {
  return "window.__ORVEK_INTERNALS__.runCallback(11, " + std::string(json_text) + ")";
}
std::string failed(std::string_view text) {
  return "window.__ORVEK_INTERNALS__.runCallback(22, " + json(text).dump() + ")";
}

TEST_F(KindsFixture, EachKindAnswersOnceWithItsResultOrItsFailure) {
  h.backend.window("main")->set_title("first");
  struct Case {
    std::string command;
    json args;
    std::string expected;
  } cases[] = {
      {"plugin:kinds|title", json::object(), ok(R"("first")")},
      {"plugin:kinds|title", {{"label", "other"}}, failed("window not found")},
      {"plugin:kinds|set_title", {{"value", "second"}}, ok("null")},
      {"plugin:kinds|title", json::object(), ok(R"("second")")},
      {"plugin:kinds|set_title",
       {{"value", 5}},
       failed("invalid args `value` for command `set_title`: invalid type: integer `5`, expected "
              "a string")},
      {"plugin:kinds|set_title", json::object(),
       failed("invalid args `value` for command `set_title`: command set_title missing required "
              "key value")},
      {"plugin:kinds|set_title", {{"value", "x"}, {"label", "other"}}, failed("window not found")},
      {"plugin:kinds|custom", json::object(), failed("answered by hand")},
      {"plugin:kinds|close", {{"label", "other"}}, failed("window not found")},
      {"plugin:kinds|close", json::object(), ok("null")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args), c.expected) << c.command << " " << c.args.dump();
  }
  EXPECT_TRUE(h.backend.window("main") == nullptr || h.backend.window("main")->destroyed());
  for (auto id : ran_on) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(KindsFixture, SetterAnswersOnlyAfterTheMainThreadAppliedIt) {
  view->post_message(Harness::message("plugin:kinds|set_title", {{"value", "later"}}),
                     std::string(kFrontend));
  // post_message ran the queue already; the change and its answer came together.
  EXPECT_EQ(h.backend.window("main")->title(), "later");
  EXPECT_EQ(view->take_evaluated(), std::vector<std::string>{ok("null")});
}

TEST(RunOnMain, CallsDirectlyOnTheMainThreadAndWaitsFromOthers) {
  FakeBackend backend;
  auto queue = backend.main_queue();
  auto direct = platform::run_on_main(*queue, [] { return 7; });
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(*direct, 7);

  Result<int> from_worker = error("not run");
  std::thread worker([&] {
    from_worker = platform::run_on_main(*queue, [&] {
      EXPECT_TRUE(backend.is_main_thread());
      return 8;
    });
  });
  while (backend.pending() == 0) std::this_thread::yield();
  backend.run_pending();
  worker.join();
  ASSERT_TRUE(from_worker.ok()) << from_worker.error();
  EXPECT_EQ(*from_worker, 8);
}

TEST(RunOnMain, FailsInsteadOfHangingWhenTheQueueCloses) {
  FakeBackend backend;
  auto queue = backend.main_queue();
  // Closed while the worker waits: the dropped task wakes it.
  Status waiting = error("not run");
  std::thread worker([&] { waiting = platform::run_on_main(*queue, [] {}); });
  while (backend.pending() == 0) std::this_thread::yield();
  queue->close();
  worker.join();
  ASSERT_FALSE(waiting.ok());
  EXPECT_EQ(waiting.error(), "the main thread is no longer running");

  // Closed before the call.
  Status after = ok_status();
  std::thread late([&] { after = platform::run_on_main(*queue, [] {}); });
  late.join();
  EXPECT_FALSE(after.ok());
}

// Every command the catalogue lists for a built group has a handler, and the group handles
// nothing the catalogue does not list, except the names a group deliberately leaves out.
TEST(Completeness, BuiltGroupsHandleEveryCatalogueCommand) {
  const std::set<std::string> built = {"path", "event"};
  const std::map<std::string, std::set<std::string>> not_recognised = {
      {"window", {"activity_name", "scene_identifier", "set_badge_label"}}};
  const Catalogue catalogue = build_permission_catalogue();
  const bridge::Registry groups = shell_groups(platform::Profile::windows);
  EXPECT_EQ(groups.find("tray"), nullptr);

  for (const auto& group : groups.groups()) {
    const std::string name(group.name());
    if (!built.contains(name)) continue;
    auto entry = catalogue.find("core:" + name);
    ASSERT_NE(entry, catalogue.end()) << name;
    std::set<std::string> listed;
    for (const auto& [id, permission] : entry->second.permissions) {
      listed.insert(permission.allowed_commands.begin(), permission.allowed_commands.end());
      listed.insert(permission.denied_commands.begin(), permission.denied_commands.end());
    }
    if (auto skip = not_recognised.find(name); skip != not_recognised.end()) {
      for (const auto& command : skip->second) listed.erase(command);
    }
    const auto names = group.command_names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), listed) << name;
  }
}

}  // namespace
}  // namespace ovu::testing
