/*
 * Sends `plugin:webview` commands through the bridge as a page would and checks the JSON answer
 * together with what changed on the fake windows and web views. The fixture grants the commands,
 * starts the harness and puts a recorder in place of the service that creates windows. A test then
 * opens its pages with h.open and goes through call, which folds success and failure into one JSON
 * value so that both compare with EXPECT_EQ.
 */
#include <gtest/gtest.h>

#include "bridge_harness.hpp"
#include "commands/webview/webview_group.hpp"

namespace ovu::testing {
namespace {

// Every command of the group, granted to pages of `main` and `other`.
class WebviewGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto group = commands::webview_group();
    for (auto name : group.command_names()) {
      h.allowed["plugin:webview|" + std::string(name)] = {local_grant({"main", "other"})};
    }
    // The group does not answer this command. Granting it makes sure that the `not found` expected
    // below cannot come from a missing grant.
    h.allowed["plugin:webview|internal_toggle_devtools"] = {local_grant({"main"})};
    h.start();
    // Replaced after h.start(), on the services of the running bridge. The label is recorded
    // before it is judged, so a refused `main` is in `created` too.
    h.bridge->services().create_window = [this](const WindowSettings& settings, bool webview) {
      created.push_back(settings.label);
      // create_webview_window has to ask for a window that comes with a web view.
      EXPECT_TRUE(webview);
      if (settings.label == "main")
        return Status(error("a window with label `main` already exists"));
      return ok_status();
    };
  }

  // The page's call, answered as JSON; an error answer comes back as {"error": text}.
  json call(FakeWebView& view, const std::string& command, const json& args = json::object()) {
    // `%3A` and `%7C` are the encoded `:` and `|`, so the request names `plugin:webview|` and the
    // command.
    auto answer =
        read_answer(view.request("ipc", h.invoke_request("plugin%3Awebview%7C" + command, args)));
    // A plain JSON string that equals no expected answer, so a lost answer shows up as a failed
    // comparison.
    if (!answer) return "no answer";
    if (answer->response != "ok") return {{"error", json::parse(answer->body)}};
    return json::parse(answer->body);
  }

  Harness h;
  std::vector<std::string> created;
};

// The shape that call gives to an error answer.
json failure(const std::string& text) {
  return {{"error", text}};
}

TEST_F(WebviewGroup, QueriesFindTheCallerOrTheNamedWebView) {
  auto& main = h.open();
  auto& other = h.open("other", "other");
  other.set_position({10, 20});
  other.set_size({300, 200});
  // Web view `main` follows its window, so resizing the window is enough to get 1440 by 900 from
  // webview_size; `other` had its size set directly.
  h.backend.window("main")->resize({1440, 900});

  EXPECT_EQ(call(main, "get_all_webviews"), json::parse(R"([{"window_label":"main","label":"main"},
                            {"window_label":"other","label":"other"}])"));
  EXPECT_EQ(call(main, "webview_size"), json::parse(R"({"width":1440,"height":900})"));
  // An empty label means the caller, the same as no label.
  EXPECT_EQ(call(main, "webview_size", {{"label", ""}}), call(main, "webview_size"));
  EXPECT_EQ(call(main, "webview_size", {{"label", "other"}}),
            json::parse(R"({"width":300,"height":200})"));
  EXPECT_EQ(call(main, "webview_position", {{"label", "other"}}),
            json::parse(R"({"x":10,"y":20})"));
  EXPECT_EQ(call(main, "webview_size", {{"label", "nope"}}), failure("webview not found"));
  EXPECT_EQ(call(main, "webview_size", {{"label", 5}}),
            failure("invalid args `label` for command `webview_size`: invalid type: integer `5`, "
                    "expected a string"));
}

TEST_F(WebviewGroup, SettersChangeTheTargetAndAnswerNull) {
  auto& main = h.open();
  auto& other = h.open("other", "other");
  EXPECT_EQ(call(main, "set_webview_zoom", {{"value", 1.5}, {"label", "other"}}), nullptr);
  EXPECT_EQ(other.zoom(), 1.5);
  EXPECT_EQ(main.zoom(), 1.0);
  EXPECT_EQ(call(main, "set_webview_auto_resize", {{"value", false}}), nullptr);
  EXPECT_FALSE(main.auto_resize());
  // With scale 2 the logical 5.5 and -3 become the physical 11 and -6 expected below.
  h.backend.window("other")->set_scale_factor(2);
  EXPECT_EQ(call(main, "set_webview_position",
                 {{"value", {{"Logical", {{"x", 5.5}, {"y", -3}}}}}, {"label", "other"}}),
            nullptr);
  EXPECT_EQ(other.position(), (platform::PhysicalPosition{11, -6}));
  EXPECT_EQ(
      call(main, "set_webview_size", {{"value", {{"Physical", {{"width", 64}, {"height", 48}}}}}}),
      nullptr);
  EXPECT_EQ(main.size(), (platform::PhysicalSize{64, 48}));
  EXPECT_EQ(call(main, "set_webview_size", {{"value", {{"Inches", {{"width", 1}}}}}}),
            failure("invalid args `value` for command `set_webview_size`: unknown variant "
                    "`Inches`, expected `Physical` or `Logical`"));
  EXPECT_EQ(call(main, "set_webview_focus"), nullptr);
  EXPECT_TRUE(main.focused());
  EXPECT_EQ(call(main, "webview_hide"), nullptr);
  EXPECT_FALSE(main.visible());
  EXPECT_EQ(call(main, "webview_show"), nullptr);
  EXPECT_TRUE(main.visible());
  // Drops the scripts gathered so far, so that the print script is the sole one in the next check.
  main.take_evaluated();
  EXPECT_EQ(call(main, "print"), nullptr);
  EXPECT_EQ(main.take_evaluated(), std::vector<std::string>{"window.print()"});
  EXPECT_EQ(call(main, "clear_all_browsing_data"), nullptr);
  EXPECT_EQ(main.data_clears(), 1);

  EXPECT_EQ(call(main, "set_webview_zoom"),
            failure("invalid args `value` for command `set_webview_zoom`: command "
                    "set_webview_zoom missing required key value"));
  // Both arguments are bad and the answer is about `value`: it is decoded before the label is
  // looked up.
  EXPECT_EQ(call(main, "set_webview_zoom", {{"value", "big"}, {"label", "nope"}}),
            failure("invalid args `value` for command `set_webview_zoom`: invalid type: string "
                    "\"big\", expected f64"));
}

// Alpha 0 stays 0 and a partial alpha becomes 255: `#00000080` has alpha 128 and is shown opaque.
// Null and a missing value both give opaque white.
TEST_F(WebviewGroup, BackgroundColourKeepsOnlyTransparentOrOpaque) {
  auto& main = h.open();
  struct Case {
    json args;
    platform::Color shown;
  };
  for (const auto& c : std::vector<Case>{
           {{{"value", "#00000080"}}, {0, 0, 0, 255}},
           {{{"value", "#00000000"}}, {0, 0, 0, 0}},
           {{{"value", nullptr}}, {255, 255, 255, 255}},
           {json::object(), {255, 255, 255, 255}},
           {{{"value", {1, 2, 3}}}, {1, 2, 3, 255}},
       }) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(call(main, "set_webview_background_color", c.args), nullptr);
    EXPECT_EQ(main.background(), c.shown);
  }
  EXPECT_EQ(call(main, "set_webview_background_color", {{"value", "#12345"}}),
            failure("invalid args `value` for command `set_webview_background_color`: Invalid hex "
                    "color length, must be either 3, 6 or 8, for example: #fff, #ffffff, or "
                    "#ffffffff"));
}

TEST_F(WebviewGroup, CloseTakesTheWebViewOutAndLeavesTheWindow) {
  auto& main = h.open();
  h.open("other", "other");
  EXPECT_EQ(call(main, "webview_close", {{"label", "other"}}), nullptr);
  EXPECT_NE(h.backend.window("other"), nullptr);
  EXPECT_EQ(h.backend.webview("other"), nullptr);
  EXPECT_EQ(call(main, "get_all_webviews"),
            json::parse(R"([{"window_label":"main","label":"main"}])"));
  // The closed web view's label now gets the same answer as an unknown one.
  EXPECT_EQ(call(main, "webview_size", {{"label", "other"}}), failure("webview not found"));
}

// An existing target window is refused, a label that names no window is answered with null, and an
// unknown web view is reported even though the target window exists.
TEST_F(WebviewGroup, ReparentAndTheCommandsThatAreNotThere) {
  auto& main = h.open();
  h.open("other", "other");
  EXPECT_EQ(call(main, "reparent", {{"window", "other"}}),
            failure("cannot reparent when using a WebviewWindow"));
  EXPECT_EQ(call(main, "reparent", {{"window", "closed"}}), nullptr);
  EXPECT_EQ(call(main, "reparent", {{"window", "other"}, {"label", "nope"}}),
            failure("webview not found"));
  EXPECT_EQ(call(main, "reparent"),
            failure("invalid args `window` for command `reparent`: command reparent missing "
                    "required key window"));
  // Answered with the fixed message and no complaint about the undeclared key.
  EXPECT_EQ(call(main, "create_webview", {{"anything", 1}}),
            failure(std::string(commands::kCreateWebviewNotEnabled)));
  EXPECT_EQ(call(main, "internal_toggle_devtools"),
            failure("Command internal_toggle_devtools not found"));
}

TEST_F(WebviewGroup, CreateWebviewWindowDecodesTheOptionsAndAsksTheShell) {
  auto& main = h.open();
  EXPECT_EQ(call(main, "create_webview_window", {{"options", {{"label", "second"}}}}), nullptr);
  EXPECT_EQ(created, std::vector<std::string>{"second"});
  EXPECT_EQ(call(main, "create_webview_window", {{"options", {{"label", "main"}}}}),
            failure("a window with label `main` already exists"));
  // The misspelt key fails in decoding, so the create service is not called and `created` stays at
  // two: `second` and the refused `main`.
  const std::string undeclared =
      call(main, "create_webview_window", {{"options", {{"labell", "x"}}}})["error"];
  // Only the start is compared, since the list of declared names goes on.
  EXPECT_TRUE(undeclared.starts_with(
      "invalid args `options` for command `create_webview_window`: unknown field `labell`, "
      "expected one of `label`, `create`, `url`,"))
      << undeclared;
  EXPECT_EQ(created.size(), 2u);
}

}  // namespace
}  // namespace ovu::testing
