// The window group through the endpoint on the fake backend: the target-window rule, what each
// command kind does with bad arguments, the results of the queries and the effects of changes.

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "app/shell.hpp"
#include "bridge/events.hpp"
#include "bridge_harness.hpp"
#include "commands/window/window_group.hpp"
#include "model/window_values.hpp"
#include "tests/window_grants.hpp"

namespace ovu::testing {
namespace {

using platform::fake::FakeWindow;

// A harness whose grants cover the whole window group for a page of whatever label, so an error
// answer in these tests comes from the command itself and not from a missing grant. Tests that
// need other groups add their grants before they open a page.
struct WindowHarness : Harness {
  WindowHarness() {
    const auto group = commands::window_group(Profile::windows);
    for (auto name : group.command_names()) {
      allowed["plugin:window|" + std::string(name)] = {local_grant({"*"})};
    }
    // The icon and member order tests make an image first and then refer to it by its id.
    allowed["plugin:image|new"] = {local_grant({"*"})};
    // The group leaves these three out. They are granted all the same, so that `not found` is the
    // answer of the command lookup.
    for (const char* name : {"activity_name", "scene_identifier", "set_badge_label"}) {
      allowed["plugin:window|" + std::string(name)] = {local_grant({"*"})};
    }
  }

  // Invokes a window command from `view` and returns the answer.
  Answer call(FakeWebView& view, const std::string& command, const json& args = json::object()) {
    auto answer =
        read_answer(view.request("ipc", invoke_request("plugin%3Awindow%7C" + command, args)));
    // A missing answer is recorded here, and the empty Answer returned below then fails the
    // caller's comparison as well, without reading an empty optional.
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(Answer{});
  }
  // Any command, its name encoded as the page encodes it.
  Answer call_in(FakeWebView& view, const std::string& encoded, const json& args) {
    auto answer = read_answer(view.request("ipc", invoke_request(encoded, args)));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(Answer{});
  }
  // Sends a raw body in place of JSON arguments, to reach the errors of commands that look for a
  // key in it. The three bytes have no meaning to the tests.
  Answer call_bytes(FakeWebView& view, const std::string& command) {
    auto request = invoke_request("plugin%3Awindow%7C" + command);
    // Overwrites the first header's value, so this relies on invoke_request putting the content
    // type first.
    request.headers[0].second = "application/octet-stream";
    request.body = {1, 2, 3};
    auto answer = read_answer(view.request("ipc", std::move(request)));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(Answer{});
  }
};

// Builds the text of an argument error. For command `title`, key `label` and text `t` it gives:
// invalid args `label` for command `title`: t.
std::string invalid(const std::string& command, const std::string& key, const std::string& text) {
  return "invalid args `" + key + "` for command `" + command + "`: " + text;
}

// Compares the body as text and not as parsed JSON, so member order and number spelling count:
// `1.0` and `1` differ here.
void expect_ok(const Answer& answer, const std::string& body) {
  EXPECT_EQ(answer.response, "ok") << answer.body;
  EXPECT_EQ(answer.body, body);
}

// Parses without exceptions: a body that is not JSON becomes a discarded value and fails the
// comparison, with the body printed, where a throw would end the test.
void expect_error(const Answer& answer, const std::string& message) {
  EXPECT_EQ(answer.response, "error") << answer.body;
  EXPECT_EQ(json::parse(answer.body, nullptr, false), json(message)) << answer.body;
}

TEST(WindowGroup, HandlesItsCommandsAndNotTheThreeItLeavesOut) {
  auto group = commands::window_group(Profile::windows);
  // An exact count, so adding or removing a command in the group means changing this number too.
  EXPECT_EQ(group.command_names().size(), 75u);
  WindowHarness h;
  auto& view = h.open();
  for (const char* name : {"activity_name", "scene_identifier", "set_badge_label"}) {
    expect_error(h.call(view, name), std::string("Command ") + name + " not found");
  }
}

// No label, a null label and an empty label all mean the caller's window. A label that names no
// window is an error for queries, setters and plain actions alike, and does not fall back to the
// caller.
TEST(WindowGroup, TheTargetIsTheCallersWindowUnlessALabelNamesAnother) {
  WindowHarness h;
  auto& view = h.open();
  h.open("other", "other");
  h.backend.window("main")->set_title("Main");
  h.backend.window("other")->set_title("Other");
  expect_ok(h.call(view, "title"), R"("Main")");
  expect_ok(h.call(view, "title", {{"label", nullptr}}), R"("Main")");
  expect_ok(h.call(view, "title", {{"label", ""}}), R"("Main")");
  expect_ok(h.call(view, "title", {{"label", "other"}}), R"("Other")");
  expect_error(h.call(view, "title", {{"label", "missing"}}), "window not found");
  expect_error(h.call(view, "set_title", {{"label", "missing"}, {"value", "x"}}),
               "window not found");
  expect_error(h.call(view, "maximize", {{"label", "missing"}}), "window not found");
  expect_error(h.call(view, "title", {{"label", 3}}),
               invalid("title", "label", "invalid type: integer `3`, expected a string"));
  // None of the failed calls above may have touched the caller's window in place of the missing
  // one.
  EXPECT_EQ(h.backend.window("main")->title(), "Main");

  expect_ok(h.call(view, "set_title", {{"label", "other"}, {"value", "Renamed"}}), "null");
  EXPECT_EQ(h.backend.window("other")->title(), "Renamed");
  auto all = json::parse(h.call(view, "get_all_windows").body);
  // Sorted first, so the test does not depend on the order in which windows are listed.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, json({"main", "other"}));
}

// Each kind's refusals: a missing or mistyped value, and a raw-bytes body, change nothing.
TEST(WindowGroup, ArgumentErrorsOfEachKind) {
  WindowHarness h;
  auto& view = h.open();
  FakeWindow& main = *h.backend.window("main");
  main.set_title("Kept");
  const std::string bytes_value =
      "command set_title expected a value for key value but the IPC call used a bytes payload";
  // `message` is the whole expected error text, including the part that names the command and the
  // key.
  struct ErrorCase {
    std::string command;
    json args;
    std::string message;
  };
  // The cases go from a missing key through a wrong JSON type to a wrong part inside a value.
  // `set_badge_count` shows that 1.5 is refused and not rounded, and `monitor_from_point` that a
  // number sent as text is not converted.
  const ErrorCase cases[] = {
      {"set_title", json::object(),
       invalid("set_title", "value", "command set_title missing required key value")},
      {"set_title",
       {{"value", nullptr}},
       invalid("set_title", "value", "invalid type: null, expected a string")},
      {"set_title",
       {{"value", 5}},
       invalid("set_title", "value", "invalid type: integer `5`, expected a string")},
      {"set_resizable",
       {{"value", "yes"}},
       invalid("set_resizable", "value", R"(invalid type: string "yes", expected a boolean)")},
      {"set_size",
       {{"value", {{"Physical", {{"width", 1}}}}}},
       invalid("set_size", "value", "missing field `height`")},
      {"set_background_color",
       {{"value", "#12345"}},
       invalid("set_background_color", "value",
               "Invalid hex color length, must be either 3, 6 or 8, for example: #fff, #ffffff, "
               "or #ffffffff")},
      {"set_effects",
       {{"value", {{"effects", json::array()}, {"blur", 1}}}},
       invalid("set_effects", "value",
               "unknown field `blur`, expected one of `effects`, `state`, `radius`, `color`")},
      {"request_user_attention",
       {{"value", {{"type", "Loud"}}}},
       invalid("request_user_attention", "value",
               "unknown variant `Loud`, expected `Critical` or `Informational`")},
      {"monitor_from_point",
       {{"y", 1}},
       invalid("monitor_from_point", "x", "command monitor_from_point missing required key x")},
      {"monitor_from_point",
       {{"x", "1"}, {"y", 1}},
       invalid("monitor_from_point", "x", R"(invalid type: string "1", expected f64)")},
      {"set_badge_count",
       {{"value", 1.5}},
       invalid("set_badge_count", "value", "invalid type: floating point `1.5`, expected i64")},
      {"create", json::object(),
       invalid("create", "options", "command create missing required key options")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    expect_error(h.call(view, c.command, c.args), c.message);
  }
  // The message names the key that was asked for first: `value` for set_title, but `label` for
  // title and maximize, which take no value.
  expect_error(h.call_bytes(view, "set_title"), invalid("set_title", "value", bytes_value));
  expect_error(h.call_bytes(view, "title"),
               invalid("title", "label",
                       "command title expected a value for key label but the IPC call used a "
                       "bytes payload"));
  expect_error(h.call_bytes(view, "maximize"),
               invalid("maximize", "label",
                       "command maximize expected a value for key label but the IPC call used a "
                       "bytes payload"));
  // get_all_windows reads no key, so a body of bytes does not matter to it.
  expect_ok(h.call_bytes(view, "get_all_windows"), R"(["main"])");
  // These three stand for the refused set_title, maximize and set_resizable calls above: a call
  // that fails on its arguments must not have changed the window halfway.
  EXPECT_EQ(main.title(), "Kept");
  EXPECT_FALSE(main.is_maximized());
  EXPECT_TRUE(main.is_resizable());
}

// The fake window has a frame, which is what makes inner and outer answers differ: 2 wider and 31
// higher in size, and the inner area starts 1 right and 30 down from the outer corner. So 1440 by
// 900 gives 1442 by 931, and 10, 20 gives 11, 50.
TEST(WindowGroup, QueriesAnswerTheWindowsState) {
  WindowHarness h;
  auto& view = h.open();
  FakeWindow& main = *h.backend.window("main");
  main.resize({1440, 900});
  main.move({10, 20});
  expect_ok(h.call(view, "inner_size"), R"({"width":1440,"height":900})");
  expect_ok(h.call(view, "outer_size"), R"({"width":1442,"height":931})");
  expect_ok(h.call(view, "outer_position"), R"({"x":10,"y":20})");
  expect_ok(h.call(view, "inner_position"), R"({"x":11,"y":50})");
  // A whole scale factor keeps its decimal point in the answer text.
  expect_ok(h.call(view, "scale_factor"), "1.0");
  expect_ok(h.call(view, "theme"), R"("light")");
  expect_ok(h.call(view, "is_enabled"), "true");
  expect_ok(h.call(view, "is_always_on_top"), "false");

  // Placed directly to the right of the first monitor, which is 1920 wide, so that the two share
  // an edge at x 1920.
  platform::Monitor second;
  second.name = "FAKE-2";
  second.size = {1280, 1024};
  second.position = {1920, 0};
  second.work_area_size = {1280, 1024};
  second.work_area_position = {1920, 0};
  // Appends to the current list, so FAKE-1 stays first and remains the primary monitor.
  auto monitors = h.backend.monitors();
  monitors.push_back(second);
  h.backend.set_monitors(monitors);
  // Written out by hand, since it pins member names, member order and `1.0`; the second monitor
  // can then go through monitor_json.
  const std::string first_json =
      R"({"name":"FAKE-1","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},)"
      R"("workArea":{"position":{"x":0,"y":0},"size":{"width":1920,"height":1040}},)"
      R"("scaleFactor":1.0})";
  expect_ok(h.call(view, "primary_monitor"), first_json);
  expect_ok(h.call(view, "current_monitor"), first_json);
  // x 1920 is one past the first monitor's last column, 1919, and so belongs to the second. The y
  // of 5.5 shows that fractions are accepted.
  expect_ok(h.call(view, "monitor_from_point", {{"x", 1920}, {"y", 5.5}}), monitor_json(second));
  // A point left of both monitors is no error; the answer is null.
  expect_ok(h.call(view, "monitor_from_point", {{"x", -1}, {"y", 0}}), "null");
  expect_ok(h.call(view, "available_monitors"),
            "[" + first_json + "," + monitor_json(second) + "]");
  // With no monitors, the single query answers null and the list query an empty array.
  h.backend.set_monitors({});
  expect_ok(h.call(view, "primary_monitor"), "null");
  expect_ok(h.call(view, "available_monitors"), "[]");

  h.backend.set_cursor(platform::ScreenPoint{3, 4.5});
  expect_ok(h.call(view, "cursor_position"), R"({"x":3.0,"y":4.5})");
  // Unlike a missing monitor, an unknown cursor position is an error and not null.
  h.backend.set_cursor(std::nullopt);
  expect_error(h.call(view, "cursor_position"), "runtime error: failed to get cursor position");
}

// Runs a list of changes on one window and looks at the fake's state after each. A change that
// reaches the window answers null, so the state is the real check.
TEST(WindowGroup, ChangesReachTheWindow) {
  WindowHarness h;
  auto& view = h.open();
  FakeWindow& main = *h.backend.window("main");
  // Scale 2 makes logical and physical values differ; at scale 1 a forgotten conversion would go
  // unnoticed.
  main.set_scale_factor(2);
  // An attention request to a focused window is dropped, so the window must be unfocused for the
  // Critical step to show.
  main.set_focused(false);
  // `done` sees the window right after its own command has run, before the next step.
  struct Step {
    std::string command;
    json args;
    std::function<bool(const FakeWindow&)> done;
  };
  // The steps share one window and the order matters: the constraint steps, the two toggles and
  // the progress steps start from what the step before them left. Names are matched loosely in
  // places: `NOTALLOWED` is found whatever its case, while `pointer` gives the default cursor and
  // theme `blue` gives light.
  const Step steps[] = {
      {"set_size",
       {{"value", {{"Logical", {{"width", 400}, {"height", 300.25}}}}}},
       [](const FakeWindow& w) {
         // Width 400 times 2 is 800; height 300.25 times 2 is 600.5, which is rounded up to 601.
         return w.inner_size() == platform::PhysicalSize{800, 601};
       }},
      {"set_position",
       {{"value", {{"Physical", {{"x", -5}, {"y", 7}}}}}},
       [](const FakeWindow& w) {
         // Negative coordinates are valid and must come through with their sign.
         return w.outer_position() == platform::PhysicalPosition{-5, 7};
       }},
      {"set_min_size",
       {{"value", {{"Physical", {{"width", 10}, {"height", 20}}}}}},
       [](const FakeWindow& w) {
         // The order of the fields is minimum width, minimum height, maximum width, maximum
         // height; an empty one means no limit.
         return w.size_constraints() == platform::SizeConstraints{10, 20, {}, {}};
       }},
      {"set_max_size",
       {{"value", {{"Logical", {{"width", 100}, {"height", 200}}}}}},
       [](const FakeWindow& w) {
         // Logical 100 by 200 becomes 200 by 400, and the minimum from the step before stays.
         return w.size_constraints() == platform::SizeConstraints{10, 20, 200, 400};
       }},
      {"set_min_size", json::object(),
       [](const FakeWindow& w) {
         // A call without a value lifts the minimum and leaves the maximum alone.
         return w.size_constraints() == platform::SizeConstraints{{}, {}, 200, 400};
       }},
      {"set_size_constraints",
       {{"value", {{"minWidth", {{"Logical", 5}}}}}},
       [](const FakeWindow& w) {
         // This command replaces the whole set, unlike the two before it: the logical 5 becomes
         // 10, and the maximum of 200 by 400 is gone because it was not sent.
         return w.size_constraints() == platform::SizeConstraints{10, {}, {}, {}};
       }},
      {"set_cursor_icon",
       {{"value", "NOTALLOWED"}},
       [](const FakeWindow& w) { return w.state().cursor_icon == CursorIcon::not_allowed; }},
      {"set_cursor_icon",
       {{"value", "pointer"}},
       [](const FakeWindow& w) { return w.state().cursor_icon == CursorIcon::default_; }},
      {"set_theme",
       {{"value", "Dark"}},
       [](const FakeWindow& w) { return w.theme() == platform::Theme::dark; }},
      {"set_theme",
       {{"value", "blue"}},
       [](const FakeWindow& w) { return w.state().forced_theme == platform::Theme::light; }},
      {"set_theme",
       {{"value", nullptr}},
       [](const FakeWindow& w) { return !w.state().forced_theme.has_value(); }},
      {"set_background_color",
       {{"value", "#FFF"}},
       [](const FakeWindow& w) {
         // The three-digit form gives full channels and an opaque alpha.
         return w.state().background == Color{255, 255, 255, 255};
       }},
      {"set_background_color", json::object(),
       [](const FakeWindow& w) { return !w.state().background.has_value(); }},
      {"set_simple_fullscreen",
       {{"value", true}},
       [](const FakeWindow& w) { return w.is_fullscreen(); }},
      {"set_enabled", {{"value", false}}, [](const FakeWindow& w) { return !w.is_enabled(); }},
      {"set_always_on_top",
       {{"value", true}},
       [](const FakeWindow& w) { return w.is_always_on_top(); }},
      {"set_cursor_position",
       {{"value", {{"Logical", {{"x", 1}, {"y", 2}}}}}},
       [](const FakeWindow& w) {
         // The position counts from the window's inner area and not from the screen: logical 1, 2
         // at scale 2 is 2 right and 4 down from the inner corner.
         return w.state().cursor_moved_to ==
                platform::PhysicalPosition{w.inner_position().x + 2, w.inner_position().y + 4};
       }},
      {"start_resize_dragging",
       {{"value", "SouthEast"}},
       [](const FakeWindow& w) { return w.state().resize_drag == ResizeDirection::south_east; }},
      {"request_user_attention",
       {{"value", {{"type", "Critical"}}}},
       [](const FakeWindow& w) { return w.state().attention == UserAttention::critical; }},
      {"request_user_attention",
       {{"value", nullptr}},
       [](const FakeWindow& w) { return !w.state().attention.has_value(); }},
      {"toggle_maximize", json::object(), [](const FakeWindow& w) { return w.is_maximized(); }},
      {"toggle_maximize", json::object(), [](const FakeWindow& w) { return !w.is_maximized(); }},
      {"set_content_protected",
       {{"value", true}},
       [](const FakeWindow& w) { return w.state().content_protected; }},
      // An absent field keeps what the taskbar shows.
      {"set_progress_bar",
       {{"value", {{"status", "paused"}, {"progress", 250}}}},
       [](const FakeWindow& w) {
         // A progress above 100 is passed on as sent; it is not cut to 100.
         return w.state().progress_state == platform::ProgressState::paused &&
                w.state().progress_percent == 250u;
       }},
      {"set_progress_bar",
       {{"value", {{"status", "none"}}}},
       [](const FakeWindow& w) {
         // Only the status was sent, so the 250 of the step before must still be there.
         return w.state().progress_state == platform::ProgressState::none &&
                w.state().progress_percent == 250u;
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command + " " + step.args.dump());
    expect_ok(h.call(view, step.command, step.args), "null");
    EXPECT_TRUE(step.done(main));
  }
  // Accepted where the desktop has nothing to do with them.
  for (const auto& [command, value] : std::vector<std::pair<std::string, json>>{
           {"set_title_bar_style", "overlay"},
           {"set_badge_count", 3},
           {"set_badge_count", nullptr},
           {"set_effects", {{"effects", {"sidebar", "acrylic", "mica"}}}},
           {"set_effects", nullptr},
           {"set_shadow", false}}) {
    SCOPED_TRACE(command);
    // The answer alone is checked here, null meaning that the call was accepted.
    expect_ok(h.call(view, command, {{"value", value}}), "null");
  }
}

// set_icon and set_overlay_icon take an image either as the id that `plugin:image|new` answered or
// as a record with the pixels inside. They differ on null, which clears the overlay but is refused
// as an icon.
TEST(WindowGroup, IconsComeFromTheCallersImagesAndMustBeWholePixels) {
  WindowHarness h;
  auto& view = h.open();
  // Two pixels of four bytes each, made by the same page that uses the image later.
  auto made = read_answer(view.request(
      "ipc", h.invoke_request(
                 "plugin%3Aimage%7Cnew",
                 {{"rgba", json::array({1, 2, 3, 4, 5, 6, 7, 8})}, {"width", 2}, {"height", 1}})));
  ASSERT_TRUE(made && made->response == "ok");
  const FakeWindow& main = *h.backend.window("main");

  // The body of the answer is the image's id, sent back here as the value.
  expect_ok(h.call(view, "set_icon", {{"value", json::parse(made->body)}}), "null");
  ASSERT_TRUE(main.state().icon);
  EXPECT_EQ(main.state().icon->rgba, (platform::Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // One pixel given inline, with no image made beforehand. Its bytes differ from the first icon's,
  // so the change can be seen.
  expect_ok(h.call(view, "set_icon",
                   {{"value", {{"rgba", json::array({9, 9, 9, 9})}, {"width", 1}, {"height", 1}}}}),
            "null");
  EXPECT_EQ(main.state().icon->rgba, (platform::Bytes{9, 9, 9, 9}));
  expect_ok(h.call(view, "set_overlay_icon", {{"value", json::parse(made->body)}}), "null");
  ASSERT_TRUE(main.state().overlay);
  EXPECT_EQ(main.state().overlay->rgba, (platform::Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  expect_ok(h.call(view, "set_overlay_icon", {{"value", nullptr}}), "null");
  EXPECT_FALSE(main.state().overlay);

  const std::string mismatch = "data did not match any variant of untagged enum JsImage";
  // An array whose numbers all fit a byte is taken for raw bytes, but 300 does not fit, so `[1,
  // 300]` matches no form. For records, 0 by 1 is reported as a zero dimension although its single
  // pixel does not match either, 3 bytes are no whole pixel, and 2 by 2 needs 4 pixels where 4
  // bytes hold 1.
  const struct {
    json value;
    std::string message;
  } refused[] = {
      {"/tmp/icon.png", "expected RGBA image data, found a file path"},
      {json::array({137, 80, 78, 71}), "expected RGBA image data, found raw bytes"},
      {nullptr, invalid("set_icon", "value", mismatch)},
      {json::array({1, 300}), invalid("set_icon", "value", mismatch)},
      {{{"rgba", json::array({1, 2, 3, 4})}, {"width", 0}, {"height", 1}},
       "runtime error: invalid icon: The specified dimensions (0x1) must be greater than zero."},
      {{{"rgba", json::array({1, 2, 3})}, {"width", 1}, {"height", 1}},
       "runtime error: invalid icon: The length of the `rgba` argument (3) isn't divisible by 4, "
       "making it impossible to interpret as 32bpp RGBA pixels."},
      {{{"rgba", json::array({1, 2, 3, 4})}, {"width", 2}, {"height", 2}},
       "runtime error: invalid icon: The specified dimensions (2x2) don't match the number of "
       "pixels supplied by the `rgba` argument (1). For those dimensions, the expected pixel "
       "count is 4."},
  };
  for (const auto& [value, message] : refused) {
    SCOPED_TRACE(value.dump());
    expect_error(h.call(view, "set_icon", {{"value", value}}), message);
    // Null is skipped for the overlay, where it is a valid way to clear it.
    if (!value.is_null()) {
      // An argument error names its command, so it has to be rebuilt for set_overlay_icon; the
      // other texts are the same for both commands.
      const auto overlay = message.starts_with("invalid args")
                               ? invalid("set_overlay_icon", "value", mismatch)
                               : message;
      expect_error(h.call(view, "set_overlay_icon", {{"value", value}}), overlay);
    }
  }
  // A failed call leaves the icon as it was.
  EXPECT_EQ(main.state().icon->rgba, (platform::Bytes{9, 9, 9, 9}));
  // An id that no image has here. The test asks only that the message mentions the id and leaves
  // its wording open.
  const std::string unknown_rid = h.call(view, "set_icon", {{"value", 4000000}}).body;
  EXPECT_NE(unknown_rid.find("4000000"), std::string::npos) << unknown_rid;
}

// A request that does not apply to the window's present state answers null and does nothing; it is
// not reported as an error.
TEST(WindowGroup, AttentionAndMaximizeLeaveTheActiveOrFixedWindowAlone) {
  WindowHarness h;
  auto& view = h.open();
  FakeWindow& main = *h.backend.window("main");
  main.set_focused(true);
  expect_ok(h.call(view, "request_user_attention", {{"value", {{"type", "Informational"}}}}),
            "null");
  // The fake counts requests, so this shows that none reached the focused window.
  EXPECT_EQ(main.state().attention_requests, 0);
  // A window of fixed size ignores the toggle; once it is resizable again, the same call maximizes
  // it.
  main.set_resizable(false);
  expect_ok(h.call(view, "internal_toggle_maximize"), "null");
  EXPECT_FALSE(main.is_maximized());
  main.set_resizable(true);
  expect_ok(h.call(view, "internal_toggle_maximize"), "null");
  EXPECT_TRUE(main.is_maximized());
  // Makes the fake fail its next operation with this text, which must reach the page unchanged.
  main.refuse_next("runtime error: no pointer");
  expect_error(h.call(view, "start_dragging"), "runtime error: no pointer");
}

TEST(WindowGroup, CloseAsksAndDestroyDoesNot) {
  WindowHarness h;
  auto& view = h.open();
  h.open("other", "other");
  int asked = 0;
  // Returning true holds the window open, so the test can see that close only asks.
  h.backend.window("other")->events().close_requested = [&] {
    ++asked;
    return true;
  };
  expect_ok(h.call(view, "close", {{"label", "other"}}), "null");
  EXPECT_EQ(asked, 1);
  EXPECT_NE(h.backend.window("other"), nullptr);
  expect_ok(h.call(view, "destroy", {{"label", "other"}}), "null");
  // Still 1: destroy removed the window without calling the handler.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(h.backend.window("other"), nullptr);
}

// Records the native side writes list their members in the order the records declare, not
// sorted: pages that compare texts or read the first member rely on it.
TEST(WindowGroup, NativeRecordsKeepTheirDeclaredMemberOrder) {
  WindowHarness h;
  // Grants from two other groups, added before the page opens; the window commands and
  // `plugin:image|new` are covered by WindowHarness.
  for (const char* name : {"plugin:webview|webview_size", "plugin:webview|webview_position",
                           "plugin:webview|get_all_webviews", "plugin:image|size"}) {
    h.allowed[name] = {local_grant({"*"})};
  }
  auto& view = h.open();
  h.backend.window("main")->resize({1440, 900});
  h.backend.window("main")->move({10, 20});
  // Set after the window's resize, since a web view that follows its window would otherwise end up
  // at 1440 by 900.
  view.set_size({300, 200});
  view.set_position({4, 5});
  h.backend.set_cursor(platform::ScreenPoint{7.5, 8});
  // Made only for its id, which the `size` case at the end of the table sends as `rid`.
  const auto image = h.call_in(view, "plugin%3Aimage%7Cnew",
                               {{"rgba", json::array({1, 2, 3, 4})}, {"width", 1}, {"height", 1}});
  struct Case {
    std::string command;
    json args;
    std::string text;
  };
  // The cursor case also pins number spelling: 8 is answered as `8.0`, while sizes and window
  // positions stay whole numbers.
  const Case cases[] = {
      {"plugin%3Awindow%7Cinner_size", json::object(), R"({"width":1440,"height":900})"},
      {"plugin%3Awindow%7Couter_size", json::object(), R"({"width":1442,"height":931})"},
      {"plugin%3Awindow%7Cinner_position", json::object(), R"({"x":11,"y":50})"},
      {"plugin%3Awindow%7Couter_position", json::object(), R"({"x":10,"y":20})"},
      {"plugin%3Awindow%7Ccursor_position", json::object(), R"({"x":7.5,"y":8.0})"},
      {"plugin%3Awebview%7Cwebview_size", json::object(), R"({"width":300,"height":200})"},
      {"plugin%3Awebview%7Cwebview_position", json::object(), R"({"x":4,"y":5})"},
      {"plugin%3Awebview%7Cget_all_webviews", json::object(),
       R"([{"window_label":"main","label":"main"}])"},
      {"plugin%3Aimage%7Csize", {{"rid", json::parse(image.body)}}, R"({"width":1,"height":1})"},
  };
  // Goes through expect_ok, which compares raw text; comparing parsed objects would not notice a
  // changed member order.
  for (const auto& c : cases) expect_ok(h.call_in(view, c.command, c.args), c.text);
}

// A page's window and web view work is done in the order the page sent it, on either
// transport: a query sent right after a change, before the main thread has run anything,
// answers the changed state.
TEST(WindowGroup, AQuerySentAfterAChangeAnswersTheChangedStateOnBothTransports) {
  WindowHarness h;
  for (const char* name : {"set_webview_size", "webview_size"}) {
    h.allowed["plugin:webview|" + std::string(name)] = {local_grant({"*"})};
  }
  auto& view = h.open();
  struct Pair {
    std::string change;
    json args;
    std::string query;
    json expected;
  };
  // One pair for the window group and one for the web view group, since both must keep the order.
  const Pair pairs[] = {
      {"plugin:window|set_title", {{"value", "changed"}}, "plugin:window|title", "changed"},
      {"plugin:webview|set_webview_size",
       {{"value", {{"Physical", {{"width", 321}, {"height", 123}}}}}},
       "plugin:webview|webview_size",
       {{"width", 321}, {"height", 123}}},
  };
  // Replaces the first `:` and the first `|`, so `plugin:window|title` becomes
  // `plugin%3Awindow%7Ctitle`. A command without either would make replace throw, as find then
  // returns npos.
  auto encoded = [](std::string command) {
    command.replace(command.find(':'), 1, "%3A");
    command.replace(command.find('|'), 1, "%7C");
    return command;
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.change);
    // Starting values that differ from the expected ones, so an answer taken before the change
    // cannot pass.
    h.backend.window("main")->set_title("before");
    view.set_size({10, 10});
    // send_request leaves its answer to be filled in later, and both requests are sent before
    // run_pending lets the main thread work. Running it between the two would make the test pass
    // without proving the order.
    auto changed = view.send_request("ipc", h.invoke_request(encoded(pair.change), pair.args));
    auto asked = view.send_request("ipc", h.invoke_request(encoded(pair.query)));
    h.backend.run_pending();
    ASSERT_TRUE(changed->has_value() && asked->has_value());
    EXPECT_EQ(json::parse(text_of((*asked)->body)), pair.expected);

    // Undoes the first round's change, so the message transport has to make it again for the query
    // to answer it.
    h.backend.window("main")->set_title("before");
    view.set_size({10, 10});
    // Clears out older scripts, so the last one read below comes from this round.
    view.take_evaluated();
    // Messages carry the command name as it is; only requests need it encoded.
    view.send_message(Harness::message(pair.change, pair.args), std::string(kFrontend));
    view.send_message(Harness::message(pair.query, json::object()), std::string(kFrontend));
    h.backend.run_pending();
    const auto scripts = view.take_evaluated();
    ASSERT_FALSE(scripts.empty());
    // The answer to a message comes back as a script calling callback 11, and the query was sent
    // last, so the last script is taken as its answer.
    const std::string prefix = "window.__ORVEK_INTERNALS__.runCallback(11, ";
    ASSERT_TRUE(scripts.back().starts_with(prefix)) << scripts.back();
    const std::string argument = scripts.back().substr(prefix.size());
    // What follows the prefix is the JSON argument and a closing bracket, and dropping the last
    // character leaves the JSON: `"changed")` becomes `"changed"`.
    EXPECT_EQ(json::parse(argument.substr(0, argument.size() - 1)), pair.expected)
        << scripts.back();
  }
}

// `create` through the real shell on the fake backend: its label rules and its event. (It once
// hung: the grant capability ranged over a catalogue that was already destroyed.)
TEST(WindowGroup, CreateOpensABareWindowAndAnnouncesIt) {
  // Backend and context are declared before the shell, so they are destroyed after it.
  FakeBackend backend;
  AppContext context = build_app_context(std::string(kFrontend));
  // Has to be set before the shell is built from the context, so that the page may call the window
  // commands.
  context.permissions = build_permission_table(whole_window_group_capability());
  Shell shell(backend, context, std::string(kKey));
  ASSERT_TRUE(shell.setup().ok());
  FakeWebView& view = *backend.webview("main");
  // Used only to build requests; its own backend plays no part in this test.
  Harness requests;
  // The page must be listening before the window is created, or the event would not be sent to it
  // as a script.
  const auto listened = read_answer(view.request(
      "ipc",
      requests.invoke_request(
          "plugin%3Aevent%7Clisten",
          {{"event", "orvek://window-created"}, {"target", {{"kind", "Any"}}}, {"handler", 9}})));
  ASSERT_TRUE(listened && listened->response == "ok") << (listened ? listened->body : "");
  // Drops scripts from setup and listening, so those read later follow the create call.
  view.take_evaluated();
  auto call = [&](const json& args) {
    auto answer =
        read_answer(view.request("ipc", requests.invoke_request("plugin%3Awindow%7Ccreate", args)));
    return answer.value_or(Answer{});
  };
  expect_ok(call({{"options", {{"label", "tools"}, {"title", "Tools"}, {"width", 300}}}}), "null");
  FakeWindow* tools = backend.window("tools");
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(tools->title(), "Tools");
  EXPECT_EQ(tools->inner_size().width, 300u);
  // `create` makes a window alone; a web view in it would be the work of create_webview_window.
  EXPECT_TRUE(tools->webviews().empty());
  const auto scripts = view.take_evaluated();
  // Searches all the scripts, so the test does not depend on what else ran or in which order.
  EXPECT_TRUE(std::any_of(scripts.begin(), scripts.end(), [](const std::string& script) {
    return script.find("orvek://window-created") != std::string::npos &&
           script.find("tools") != std::string::npos;
  })) << (scripts.empty() ? "no script" : scripts.back());

  const std::string labels_message =
      "runtime error: Window labels must only include alphanumeric characters, `-`, `/`, `:` "
      "and `_`.";
  struct CreateCase {
    json options;
    std::string message;
  };
  // A label in use, a space and a dot are refused. `userAgent` and `user-agent` are two spellings
  // of one field, so sending both counts as a duplicate. An entry with an incomplete message, such
  // as the array's, gives just the part to compare.
  const CreateCase refused[] = {
      {{{"label", "tools"}}, "a window with label `tools` already exists"},
      {{{"label", "two words"}}, labels_message},
      {{{"label", "a.b"}}, labels_message},
      {{{"label", "a"}, {"userAgent", "x"}, {"user-agent", "y"}},
       invalid("create", "options", "duplicate field `userAgent`")},
      {{{"label", "a"}, {"colour", 1}},
       invalid("create", "options", "unknown field `colour`, expected one of")},
      {json::array({1}), invalid("create", "options", "")},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.options.dump());
    const Answer answer = call({{"options", c.options}});
    EXPECT_EQ(answer.response, "error");
    const std::string text = json::parse(answer.body, nullptr, false).get<std::string>();
    // Compares as many characters as the expected message has, so the list of field names after
    // `expected one of` can grow freely.
    EXPECT_EQ(text.substr(0, c.message.size()), c.message);
  }
  // `main` and `tools`: no refused call left a window behind.
  EXPECT_EQ(backend.windows().size(), 2u);
}

}  // namespace
}  // namespace ovu::testing
