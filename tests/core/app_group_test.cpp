/*
 * Calls the app command group as a page would and compares the JSON that comes back. The fixture
 * opens a web view on a fresh Harness, grants window main the group's commands and two image
 * commands, and fills in the shell's identity, mostly from the application context. The fixture's
 * tests then go through call(), which sends an ipc request and turns the answer into one JSON
 * value. A last table test checks the bundle markers without a page.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/context.hpp"
#include "app/groups.hpp"
#include "bridge_harness.hpp"

namespace ovu::testing {
namespace {

class AppGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    const AppContext context = build_app_context(kFrontend);
    const auto& icon = context.default_icon;
    open_page(platform::Image{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}});
  }

  // A page of the `main` web view, on a shell whose app group has `default_icon`.
  void open_page(std::optional<platform::Image> default_icon) {
    h = std::make_unique<Harness>();
    // Built only for its names, so a command added to the group is granted here without a change.
    const auto group = commands::app_group({});
    for (auto name : group.command_names()) {
      h->allowed["plugin:app|" + std::string(name)] = {local_grant({"main"})};
    }
    // Granted although the group has no such command, so that the call passes the gate and is
    // answered with "not found" instead of a refusal.
    h->allowed["plugin:app|register_listener"] = {local_grant({"main"})};
    // Needed to read an icon back through its resource id.
    for (const char* command : {"plugin:image|size", "plugin:image|rgba"})
      h->allowed[command] = {local_grant({"main"})};
    const AppContext context = build_app_context(kFrontend);
    // The MSI marker is what makes bundle_type answer msi.
    h->identity = {context.package.name, to_string(context.package.version),
                   context.config.identifier, "__ORVEK_BUNDLE_TYPE_VAR_MSI",
                   std::move(default_icon)};
    // The view comes from the new harness, so it is set again each time h is replaced.
    view = &h->open();
  }

  // The page's call: the answer's JSON, or {"error": text}.
  json call(const std::string& command, const json& args = json::object(),
            const std::string& group = "app") {
    auto answer = read_answer(
        view->request("ipc", h->invoke_request("plugin%3A" + group + "%7C" + command, args)));
    // Returned as a string, so a missing answer fails the caller's comparison with a readable
    // value.
    if (!answer) return "no answer";
    if (answer->response != "ok") return {{"error", json::parse(answer->body)}};
    return json::parse(answer->body);
  }

  std::unique_ptr<Harness> h;
  FakeWebView* view = nullptr;
};

TEST_F(AppGroup, IdentityAndTheCommandsThatDoNothingHere) {
  const std::vector<std::pair<std::string, json>> cases = {
      {"name", "Ovu PRO"},
      {"version", "0.1.0"},
      {"identifier", "com.rozivuvo.vivazi.desktop"},
      {"orvek_version", "2.11.2"},
      {"bundle_type", "msi"},
      {"supports_multiple_windows", true},
      {"fetch_data_store_identifiers", json::array()},
      {"app_show", nullptr},
      {"app_hide", nullptr},
      {"register_listener", {{"error", "Command register_listener not found"}}},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(call(command), expected) << command;
}

TEST_F(AppGroup, ArgumentsAreCheckedEvenWhereNothingHappens) {
  // Sixteen bytes with both limits, 0 and 255; the refused rows then break the length (3), the
  // range (256) and the type.
  const json uuid = json::array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255});
  EXPECT_EQ(call("remove_data_store", {{"uuid", uuid}}), nullptr);
  EXPECT_EQ(call("set_dock_visibility", {{"visible", false}}), nullptr);
  const std::string prefix = "invalid args `uuid` for command `remove_data_store`: ";
  const std::vector<std::pair<json, std::string>> refused = {
      {json::array({1, 2, 3}), prefix + "invalid length 3, expected an array of 16 bytes"},
      {json::array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 256}),
       prefix + "invalid value: integer `256`, expected u8"},
      {"0102", prefix + "invalid type: string \"0102\", expected an array of 16 bytes"},
  };
  for (const auto& [value, message] : refused) {
    EXPECT_EQ(call("remove_data_store", {{"uuid", value}}), json({{"error", message}})) << value;
  }
  EXPECT_EQ(call("set_dock_visibility", {{"visible", "yes"}}),
            json({{"error",
                   "invalid args `visible` for command `set_dock_visibility`: invalid type: "
                   "string \"yes\", expected a boolean"}}));
}

TEST_F(AppGroup, DefaultWindowIconIsANewImageOfTheCallingWebViewOnEachCall) {
  // Each call makes a new image and answers with its id. Both ids are read afterwards, so the
  // first must outlive the second call.
  const json first = call("default_window_icon");
  const json second = call("default_window_icon");
  ASSERT_TRUE(first.is_number_unsigned()) << first;
  ASSERT_TRUE(second.is_number_unsigned()) << second;
  EXPECT_NE(first, second);
  const auto icon = resources::default_window_icon();
  // The pixels come back as a flat JSON array of numbers; 16 by 16 at four bytes each makes 1024.
  const json pixels(std::vector<int>(icon.rgba.begin(), icon.rgba.end()));
  for (const auto& rid : {first, second}) {
    EXPECT_EQ(call("size", {{"rid", rid}}, "image"), json({{"width", 16}, {"height", 16}}));
    EXPECT_EQ(call("rgba", {{"rid", rid}}, "image"), pixels);
  }
}

TEST_F(AppGroup, DefaultWindowIconIsNullWithoutOne) {
  // Replaces the page from SetUp with one on a shell without an icon.
  open_page(std::nullopt);
  EXPECT_EQ(call("default_window_icon"), nullptr);
}

TEST_F(AppGroup, AppThemeReachesEveryWindowAndThoseOpenedLater) {
  using platform::Theme;
  h->open("other", "other");
  auto theme_of = [&](const char* label) { return h->backend.window(label)->theme(); };
  // Only main gets a dark desktop, so that main and other must differ once the theme is cleared.
  h->backend.window("main")->set_system_theme(Theme::dark);
  // Names match in any case, and an unknown one such as blue gives light. It stands between two
  // dark rows, so each call has to change at least the window other.
  const std::vector<std::pair<json, Theme>> cases = {
      {"DARK", Theme::dark}, {"blue", Theme::light}, {"dArK", Theme::dark}};
  for (const auto& [theme, expected] : cases) {
    EXPECT_EQ(call("set_app_theme", {{"theme", theme}}), nullptr) << theme;
    EXPECT_EQ(theme_of("main"), expected) << theme;
    EXPECT_EQ(theme_of("other"), expected) << theme;
  }
  // Opened after the last theme, dArK, was set, and must take it on.
  h->open("late", "late");
  EXPECT_EQ(theme_of("late"), Theme::dark);

  // Without a theme each window follows its desktop again.
  EXPECT_EQ(call("set_app_theme", {{"theme", nullptr}}), nullptr);
  EXPECT_EQ(h->backend.app_theme(), std::nullopt);
  EXPECT_EQ(theme_of("main"), Theme::dark);
  EXPECT_EQ(theme_of("other"), Theme::light);
  // Light differs from main's dark desktop, so the next call, with no theme key at all, is seen to
  // clear it just as null does.
  EXPECT_EQ(call("set_app_theme", {{"theme", "light"}}), nullptr);
  EXPECT_EQ(call("set_app_theme"), nullptr);
  EXPECT_EQ(theme_of("main"), Theme::dark);

  EXPECT_EQ(call("set_app_theme", {{"theme", 1}}),
            json({{"error",
                   "invalid args `theme` for command `set_app_theme`: invalid type: integer "
                   "`1`, expected a string"}}));
  // The refused call must leave the theme as it was.
  EXPECT_EQ(theme_of("main"), Theme::dark);
}

TEST(BundleKind, MarkersAsATable) {
  // A marker is a 24-character prefix and three letters, 27 in all, the size checked at the end.
  // The match is exact: DEBX, an empty ending or another prefix gives no kind, and NON is a
  // well-formed marker without one.
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"__ORVEK_BUNDLE_TYPE_VAR_DEB", "deb"},         {"__ORVEK_BUNDLE_TYPE_VAR_RPM", "rpm"},
      {"__ORVEK_BUNDLE_TYPE_VAR_APP", "appimage"},    {"__ORVEK_BUNDLE_TYPE_VAR_MSI", "msi"},
      {"__ORVEK_BUNDLE_TYPE_VAR_NSS", "nsis"},        {"__ORVEK_BUNDLE_TYPE_VAR_NON", std::nullopt},
      {"__ORVEK_BUNDLE_TYPE_VAR_DEBX", std::nullopt}, {"__ORVEK_BUNDLE_TYPE_VAR_", std::nullopt},
      {"__OTHER__BUNDLE_TYPE_VAR_DEB", std::nullopt},
  };
  for (const auto& [marker, kind] : cases) EXPECT_EQ(commands::bundle_kind(marker), kind) << marker;
  // A plain build carries a marker of no kind.
  EXPECT_EQ(bundle_marker().size(), 27u);
}

}  // namespace
}  // namespace ovu::testing
