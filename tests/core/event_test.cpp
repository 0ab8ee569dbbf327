// Events: the name rule, targets and their matching, payload text, the four commands of the
// "event" group as a page calls them, and the shell's window events on the fake backend.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/shell.hpp"
#include "bridge/events.hpp"
#include "bridge_harness.hpp"

namespace ovu::testing {
namespace {

using bridge::EventTarget;
using K = EventTarget::Kind;

// The rule's full refusal text. The commands put "invalid args `event` for command `...`: " in
// front of it, as BadArgumentsFailWithTheirKeyAndChangeNothing spells out.
const std::string kNameError =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// The rule goes by Unicode category, not by ASCII range: letters and the three number categories
// (Nd, Nl, No) pass, while marks, symbols, spaces and broken UTF-8 do not. The empty name is
// valid. The line separator case is written as two literals because a hex escape takes in as many
// hex digits as follow, so `\xA8b` would swallow the `b`.
TEST(EventName, LettersAndNumbersOfAnyScriptAndFourMarks) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"", true},
      {"orvek://resize", true},
      {"a-b/c:d_E9", true},
      {"\xC3\xA9t\xC3\xA9", true},         // été
      {"\xE6\x97\xA5\xE6\x9C\xAC", true},  // 日本
      {"\xD9\xA3", true},                  // Arabic-Indic digit three (Nd)
      {"\xE2\x85\xAB", true},              // Roman numeral twelve (Nl)
      {"\xC2\xBD", true},                  // one half (No)
      {"\xF0\x90\x90\x80", true},          // Deseret capital long i (astral letter)
      {"a b", false},
      {"a.b", false},
      {"a'b", false},
      {"a\"b", false},
      {"a\\b", false},
      {"a\nb", false},
      {"a\xE2\x80\xA8"
       "b",
       false},                      // line separator
      {"\xF0\x9F\x98\x80", false},  // emoji (So)
      {"\xCC\x81", false},          // combining acute (Mn)
      {"a\xC3", false},             // truncated sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::is_valid_event_name(c.name), c.valid) << c.name;
  }
}

// A good target is written back as compact text with `kind` before `label`, so one string column
// can hold either result. `Any` and `App` drop a label they are given, the other kinds require
// one, and the label itself is not held to the event name rule: both the empty label and `a'b`
// pass.
TEST(EventTargetText, ReadsEveryKindAndRefusesMalformedTargets) {
  struct Case {
    json value;
    std::string expected;  // compact text, or the error
  } cases[] = {
      {{{"kind", "Any"}}, R"({"kind":"Any"})"},
      {{{"label", "x"}, {"kind", "App"}}, R"({"kind":"App"})"},
      {{{"label", "main"}, {"kind", "Window"}}, R"({"kind":"Window","label":"main"})"},
      {{{"label", "w"}, {"kind", "AnyLabel"}}, R"({"kind":"AnyLabel","label":"w"})"},
      {{{"label", ""}, {"kind", "Webview"}}, R"({"kind":"Webview","label":""})"},
      {{{"label", "a'b"}, {"kind", "WebviewWindow"}}, R"({"kind":"WebviewWindow","label":"a'b"})"},
      {json::object(), "missing field `kind`"},
      {{{"kind", "Windows"}, {"label", "x"}},
       "unknown variant `Windows`, expected one of `Any`, `AnyLabel`, `App`, `Window`, "
       "`Webview`, `WebviewWindow`"},
      {{{"kind", "Window"}}, "missing field `label`"},
  };
  for (const auto& c : cases) {
    auto target = bridge::read_event_target(c.value);
    // Folds both outcomes into one string, so a case that succeeds where an error is expected
    // fails with the target's text in the message.
    const std::string got =
        target ? bridge::event_target_json(*target) : std::string(target.error());
    EXPECT_EQ(got, c.expected) << c.value.dump();
  }
  // For values of the wrong JSON type only the refusal is checked, not its wording: a bare string
  // instead of an object, a numeric kind and a numeric label.
  EXPECT_FALSE(bridge::read_event_target(json("Any")).ok());
  EXPECT_FALSE(bridge::read_event_target({{"kind", 3}}).ok());
  EXPECT_FALSE(bridge::read_event_target({{"kind", "Window"}, {"label", 3}}).ok());
}

// Two labels are used so that a match on kind alone shows up as an extra index. Emitting to Window
// `L` gives {0, 1, 4}: the Any listener, AnyLabel `L` and Window `L`, but not Window `M` at 5 and
// not WebviewWindow `L` at 8.
TEST(EventTargetMatch, EmitToReachesExactlyTheTabledListeners) {
  const std::vector<EventTarget> listeners = {
      {K::any, ""},
      {K::any_label, "L"},
      {K::any_label, "M"},
      {K::app, ""},
      {K::window, "L"},
      {K::window, "M"},
      {K::webview, "L"},
      {K::webview, "M"},
      {K::webview_window, "L"},
      {K::webview_window, "M"},
  };
  // For each emitted target, the indexes into `listeners` that must match.
  struct Case {
    EventTarget emitted;
    // Must be ascending, since the loop below collects matches in index order and compares whole
    // vectors. App sits at index 3 and is reached only by emits to Any and App, not by AnyLabel
    // `L`.
    std::vector<int> expected;
  } cases[] = {
      {{K::any, ""}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {{K::any_label, "L"}, {0, 1, 4, 6, 8}},
      {{K::app, ""}, {0, 3}},
      {{K::window, "L"}, {0, 1, 4}},
      {{K::webview, "L"}, {0, 1, 6}},
      {{K::webview_window, "L"}, {0, 1, 8}},
  };
  for (const auto& c : cases) {
    std::vector<int> got;
    for (int i = 0; i < static_cast<int>(listeners.size()); ++i) {
      if (bridge::event_target_matches(listeners[i], c.emitted)) got.push_back(i);
    }
    EXPECT_EQ(got, c.expected) << bridge::event_target_json(c.emitted);
  }
  // Window events skip AnyLabel.
  auto window_event = bridge::to_window("L");
  // Differs from emit_to with Window `L` in two places: AnyLabel at 1 is left out, and
  // WebviewWindow `L` at 8 is let in, because a window event also concerns the web view window of
  // that label.
  std::vector<int> got;
  for (int i = 0; i < static_cast<int>(listeners.size()); ++i) {
    if (window_event(listeners[i])) got.push_back(i);
  }
  EXPECT_EQ(got, (std::vector<int>{0, 4, 8}));
}

TEST(PayloadText, CompactSortedFloatsWithFractionNonFiniteAsNull) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    json value;
    std::string expected;
  } cases[] = {
      {json::parse(R"({"b": 1, "a": [2, {"d": 0, "c": true}]})"),
       R"({"a":[2,{"c":true,"d":0}],"b":1})"},
      {1.0, "1.0"},
      {1.25, "1.25"},
      {0.1, "0.1"},
      {-3, "-3"},
      {std::nan(""), "null"},
      {json::array({inf, -inf}), "[null,null]"},
      {nullptr, "null"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"</script>'\"", R"("</script>'\"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::payload_text(c.value), c.expected);

  // An ordered_json keeps insertion order, so width stays ahead of height. The plain json type
  // would sort the same keys as height, scale, width.
  nlohmann::ordered_json ordered;
  ordered["width"] = 3;
  ordered["height"] = 4;
  ordered["scale"] = 2.0;
  EXPECT_EQ(bridge::payload_text(ordered), R"({"width":3,"height":4,"scale":2.0})");
}

// ---- the commands, as a page in `main` calls them

constexpr const char* kEventCommands[] = {"listen", "unlisten", "emit", "emit_to"};

// A successful answer goes to callback 11 and a failure to callback 22. The argument is inserted
// as it is, so callers pass JSON text: `ok("null")`, `ok("0")`.
std::string ok(std::string_view json_text) {
  return "window.__ORVEK_INTERNALS__.runCallback(11, " + std::string(json_text) + ")";
}
// Takes plain text, unlike ok(), and dumps it to a JSON string here, so quotes and backslashes in
// an error arrive escaped.
std::string failed(std::string_view text) {
  return "window.__ORVEK_INTERNALS__.runCallback(22, " + json(text).dump() + ")";
}

// An empty label leaves the key out altogether. That makes target("Window") the malformed target
// the failure cases need, and it means this helper cannot build a target whose label is the empty
// string.
json target(std::string_view kind, std::string_view label = "") {
  json t = {{"kind", kind}};
  if (!label.empty()) t["label"] = label;
  return t;
}

// Two web views share one bridge, so a test can listen in one and emit from the other. The
// caller's answer and the delivered event then land in different script lists and can be checked
// apart.
struct EventsFixture : ::testing::Test {
  Harness h;
  FakeWebView* main = nullptr;
  FakeWebView* other = nullptr;

  void SetUp() override {
    for (const char* command : kEventCommands) {
      // Each of the four commands is granted under its full `plugin:event|` name before the
      // harness starts, so a failure in these tests comes from the arguments and not from a
      // missing grant.
      h.allowed[std::string("plugin:event|") + command] = {local_grant({"*"})};
    }
    h.start();
    main = &h.open();
    other = &h.open("other", "other");
  }

  // Sends from `view` and returns every script evaluated anywhere, by web view.
  std::vector<std::string> call(FakeWebView& view, std::string_view command, const json& args) {
    view.post_message(Harness::message("plugin:event|" + std::string(command), args),
                      std::string(kFrontend));
    h.backend.run_pending();
    // Takes only the scripts of `view`. What the same call made the other web view evaluate stays
    // there until its own take_evaluated(), which is how the tests read deliveries.
    auto scripts = view.take_evaluated();
    return scripts;
  }

  // Registers a listener and returns its id, read from the answer rather than from the
  // registration script, so it also checks that the answer carries a number.
  std::uint32_t listen(FakeWebView& view, std::string_view event, const json& t,
                       std::uint32_t handler = 5) {
    auto scripts = call(view, "listen", {{"event", event}, {"target", t}, {"handler", handler}});
    // The registration script comes first and the answer second, hence back() below.
    EXPECT_EQ(scripts.size(), 2u);
    const std::string& answer = scripts.back();
    // The length of `ok("")` less its closing parenthesis is the offset at which the id begins.
    // For "...runCallback(11, 3)" the rest is "3)", and stoul stops at the parenthesis and gives
    // 3.
    return static_cast<std::uint32_t>(std::stoul(answer.substr(ok("").size() - 1)));
  }
};

TEST_F(EventsFixture, ListenRegistersInThePageThenAnswersTheIdAndEmitDeliversSorted) {
  auto scripts =
      call(*main, "listen", {{"event", "saved"}, {"target", target("Any")}, {"handler", 4242}});
  ASSERT_EQ(scripts.size(), 2u);
  // The first id is 0. The whole script is compared with its builder, and the next check then pins
  // a literal part of it, so that a change inside the builder is noticed too.
  EXPECT_EQ(scripts[0], bridge::listen_script("saved", 0, EventTarget::any(), 4242));
  EXPECT_NE(scripts[0].find(R"(value: {target: {"kind":"Any"}, handlerId: 4242},)"),
            std::string::npos)
      << scripts[0];
  EXPECT_EQ(scripts[1], ok("0"));

  // The answer goes to the caller; the event to every web view with listeners of that name.
  EXPECT_EQ(
      call(*other, "emit", {{"event", "saved"}, {"payload", json::parse(R"({"b":1,"a":2})")}}),
      std::vector<std::string>{ok("null")});
  // Written out in full instead of using dispatch_script(), so this is where the exact text is
  // fixed: the payload keys come sorted although they were sent as b, a, and the ids follow in
  // brackets.
  EXPECT_EQ(main->take_evaluated(),
            std::vector<std::string>{
                "(function () { const fn = window['__internal_unstable_listeners_function_id__']; "
                "fn && fn({event: 'saved', payload: {\"a\":2,\"b\":1}}, [0]) })()"});

  // An emit without a payload is delivered as null, not refused.
  call(*other, "emit", {{"event", "saved"}});
  EXPECT_EQ(main->take_evaluated(),
            std::vector<std::string>{bridge::dispatch_script("saved", "null", {0})});
  // With no listener of that name, the web view is not given a script at all, not even one with an
  // empty id list.
  call(*other, "emit", {{"event", "unheard"}, {"payload", 1}});
  EXPECT_TRUE(main->take_evaluated().empty());
}

// Page and native listeners draw from the same counter, whichever web view asks: 0 in `main`, 1 in
// `other`, 2 for the native one, 3 in `main` again. An id therefore names one listener across the
// whole bridge.
TEST_F(EventsFixture, IdsComeFromOneCounterSharedWithTheShellsListeners) {
  EXPECT_EQ(listen(*main, "a", target("Any")), 0u);
  EXPECT_EQ(listen(*other, "b", target("Any")), 1u);
  std::vector<std::string> heard;
  const auto native = h.bridge->events().listen_native(
      "a", EventTarget::any(), [&](const std::string& event, const std::string& payload) {
        heard.push_back(event + payload);
      });
  EXPECT_EQ(native, 2u);
  EXPECT_EQ(listen(*main, "a", target("Any")), 3u);

  // One emit feeds both sides. The native callback receives the payload as the same compact sorted
  // text that goes into the script, and the script lists only the page ids 0 and 3, without the
  // native 2.
  call(*other, "emit", {{"event", "a"}, {"payload", {{"z", 1.5}, {"y", nullptr}}}});
  EXPECT_EQ(heard, std::vector<std::string>{R"(a{"y":null,"z":1.5})"});
  EXPECT_EQ(main->take_evaluated(), std::vector<std::string>{bridge::dispatch_script(
                                        "a", R"({"y":null,"z":1.5})", {0, 3})});
  h.bridge->events().unlisten_native(native);
  // The count stays at 1 from the first emit, so the removed callback was not run again.
  call(*other, "emit", {{"event", "a"}});
  EXPECT_EQ(heard.size(), 1u);
}

TEST_F(EventsFixture, EmitToChoosesByTargetAndStillReachesEveryWebViewWithTheName) {
  // Keeps the ids of the three listeners that should be chosen. The Webview and App listeners
  // after them share the web view but must be missing from the id list.
  const auto any = listen(*main, "e", target("Any"));
  const auto window = listen(*main, "e", target("Window", "main"));
  const auto any_label = listen(*main, "e", target("AnyLabel", "main"));
  listen(*main, "e", target("Webview", "main"));
  listen(*main, "e", target("App"));
  listen(*other, "e", target("Window", "other"));

  // Here the caller is also a receiver, so both scripts land in `main`: the event goes out before
  // the command is answered.
  EXPECT_EQ(call(*main, "emit_to", {{"target", target("Window", "main")}, {"event", "e"}}),
            (std::vector<std::string>{
                bridge::dispatch_script("e", "null", {any, window, any_label}), ok("null")}));
  // `other` holds a listener of "e" that is not chosen: it still gets the script, with no id.
  EXPECT_EQ(other->take_evaluated(),
            std::vector<std::string>{bridge::dispatch_script("e", "null", {})});
}

// An unlisten that finds nothing still answers null, so a page may repeat it. The id counts only
// together with its event name: the third case names a live id under another event and must leave
// it registered.
TEST_F(EventsFixture, UnlistenDropsTheIdAndTheEmptyNameAndIgnoresUnknownOnes) {
  const auto first = listen(*main, "n", target("Any"));
  const auto second = listen(*main, "n", target("Any"));
  struct Case {
    json args;
  } cases[] = {{{{"event", "n"}, {"eventId", first}}},
               {{{"event", "n"}, {"eventId", 999}}},
               {{{"event", "never"}, {"eventId", second}}}};
  for (const auto& c : cases) {
    EXPECT_EQ(call(*main, "unlisten", c.args), std::vector<std::string>{ok("null")});
  }
  // Only the first case removed anything, so `second` is the one id left.
  call(*other, "emit", {{"event", "n"}});
  EXPECT_EQ(main->take_evaluated(),
            std::vector<std::string>{bridge::dispatch_script("n", "null", {second})});
  // Removing the last id removes the name as well. Otherwise `main` would still be sent a script
  // with an empty id list, as `other` is in the emit_to test.
  call(*main, "unlisten", {{"event", "n"}, {"eventId", second}});
  call(*other, "emit", {{"event", "n"}});
  EXPECT_TRUE(main->take_evaluated().empty());
}

// An empty error stands for success, used by the one good emit_to among the cases. It shows that
// command accepts a plain call, so the refusal after it is due to the name.
TEST_F(EventsFixture, BadArgumentsFailWithTheirKeyAndChangeNothing) {
  const std::string name_error = "invalid args `event` for command `listen`: " + kNameError;
  struct Case {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"listen", {{"event", "a b"}, {"target", target("Any")}, {"handler", 1}}, name_error},
      {"listen", {{"event", "a.b"}, {"target", target("Any")}, {"handler", 1}}, name_error},
      {"listen",
       {{"event", "x"}, {"target", json::object()}, {"handler", 1}},
       "invalid args `target` for command `listen`: missing field `kind`"},
      {"listen",
       {{"event", "x"}, {"target", target("Window")}, {"handler", 1}},
       "invalid args `target` for command `listen`: missing field `label`"},
      {"listen",
       {{"event", "x"}, {"target", target("Everyone")}, {"handler", 1}},
       "invalid args `target` for command `listen`: unknown variant `Everyone`, expected one of "
       "`Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`"},
      {"unlisten",
       {{"event", "x'"}, {"eventId", 1}},
       "invalid args `event` for command `unlisten`: " + kNameError},
      {"emit", {{"event", "x y"}}, "invalid args `event` for command `emit`: " + kNameError},
      {"emit_to", {{"event", "ok"}, {"target", target("Any")}}, ""},
      {"emit_to",
       {{"event", "\xE2\x80\xA8"}, {"target", target("Any")}},
       "invalid args `event` for command `emit_to`: " + kNameError},
  };
  for (const auto& c : cases) {
    auto scripts = call(*main, c.command, c.args);
    // One script means the answer alone. A listen that had registered would have evaluated its
    // registration script first and given two.
    ASSERT_EQ(scripts.size(), 1u) << c.args.dump();
    EXPECT_EQ(scripts[0], c.error.empty() ? ok("null") : failed(c.error)) << c.args.dump();
  }
  // Wrong types and missing keys get the argument reader's own texts.
  for (const json& args : {json{{"event", "x"}, {"target", target("Any")}, {"handler", "1"}},
                           json{{"event", "x"}, {"target", target("Any")}, {"handler", -1}},
                           json{{"target", target("Any")}, {"handler", 1}},
                           json{{"event", 3}, {"target", target("Any")}, {"handler", 1}}}) {
    auto scripts = call(*main, "listen", args);
    ASSERT_EQ(scripts.size(), 1u) << args.dump();
    // The first 40 characters end with "runCallback(2", which already tells an answer to callback
    // 22 from one to 11 without fixing the message text.
    EXPECT_TRUE(scripts[0].starts_with(failed("").substr(0, 40))) << scripts[0];
  }
  EXPECT_EQ(call(*main, "unlisten", {{"event", "x"}, {"eventId", "1"}}).size(), 1u);
  // Nothing was registered, and no id was spent on a refused listen.
  EXPECT_EQ(listen(*main, "x", target("Any")), 0u);
}

// The payload must come out as one literal: cutting the known head and tail off the script has to
// leave JSON that parses back to the very value sent. Quotes, a backslash, a closing script tag,
// both Unicode separators and a control character are in the text.
TEST_F(EventsFixture, HostilePayloadTextStaysOneJsonLiteral) {
  listen(*main, "p", target("Any"));
  const std::string hostile =
      "</script><script>alert(1)</script>'); window.x = 1; ('\"\\ \xE2\x80\xA8 \xE2\x80\xA9 \x01";
  call(*other, "emit", {{"event", "p"}, {"payload", {{"text", hostile}}}});
  auto scripts = main->take_evaluated();
  ASSERT_EQ(scripts.size(), 1u);
  const std::string& script = scripts[0];
  const std::string head =
      "(function () { const fn = window['__internal_unstable_listeners_function_id__']; "
      "fn && fn({event: 'p', payload: ";
  // The listener registered above is the first, hence id 0.
  const std::string tail = "}, [0]) })()";
  ASSERT_TRUE(script.starts_with(head)) << script;
  ASSERT_TRUE(script.ends_with(tail)) << script;
  // What lies between head and tail. The two asserts above must hold first, or the length could be
  // wrong.
  const std::string literal = script.substr(head.size(), script.size() - head.size() - tail.size());
  EXPECT_EQ(json::parse(literal), (json{{"text", hostile}}));
  // A raw line break would end a JavaScript string literal, and before ES2019 the two separators
  // did so as well, so none may appear unescaped.
  EXPECT_EQ(literal.find('\n'), std::string::npos);
  EXPECT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(literal.find("\xE2\x80\xA9"), std::string::npos);
}

TEST_F(EventsFixture, AListenInAWebViewThatIsGoneFailsAndRegistersNothing) {
  auto gone = h.bridge->services().events;
  // The reference is made directly, with no web view opened as `w`, so the listen has nowhere to
  // evaluate its registration script.
  auto ref = std::make_shared<bridge::WebViewRef>(h.backend.main_queue(), "w", "w", false, "");
  auto id = gone->listen(ref, "x", EventTarget::any(), 1);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error(), "webview not found");
  EXPECT_FALSE(gone->has_window_listener("x", "w"));
}

// A listener belongs to the document that registered it, whatever its target. The one made in
// `other` is aimed at window `main`, so it survives a new document in `main` and goes only when
// `other` closes.
TEST_F(EventsFixture, PageListenersGoWithTheDocumentOrWebViewThatRegisteredThem) {
  auto& events = *h.bridge->services().events;
  listen(*main, "orvek://close-requested", target("Window", "main"));
  listen(*main, "saved", target("Any"));
  listen(*other, "orvek://close-requested", target("WebviewWindow", "main"));

  // A new document in `main`: its predecessor's listeners are gone, the other web view's stay.
  main->commit_document(std::string(kFrontend) + "next");
  // Still true because of the listener in `other`: the question is who is aimed at the window, not
  // which web view registered it.
  EXPECT_TRUE(events.has_window_listener("orvek://close-requested", "main"));
  call(*other, "emit", {{"event", "saved"}});
  EXPECT_TRUE(main->take_evaluated().empty());
  // The new document's own listeners count as before.
  const auto fresh = listen(*main, "saved", target("Any"));
  // Only the fresh id is listed, so the old document's id for the same name has not come back.
  call(*other, "emit", {{"event", "saved"}});
  EXPECT_EQ(main->take_evaluated(),
            std::vector<std::string>{bridge::dispatch_script("saved", "null", {fresh})});

  other->close();
  EXPECT_FALSE(events.has_window_listener("orvek://close-requested", "main"));
}

// ---- the shell's window events

class ShellEvents : public ::testing::Test {
 protected:
  static constexpr std::string_view kOrigin = "http://127.0.0.1:4321/";
  FakeBackend backend_{Profile::linux};
  AppContext context_ = build_app_context(kOrigin);
  // Built from the two members above, so it has to be declared after them: members are initialised
  // in declaration order and destroyed in reverse.
  Shell shell_{backend_, context_, "k"};
  // Both pointers are borrowed from backend_ and are valid only once setup() has created the
  // `main` window.
  FakeWebView* page_ = nullptr;
  platform::fake::FakeWindow* window_ = nullptr;

  void SetUp() override {
    ASSERT_TRUE(shell_.setup().ok());
    page_ = backend_.webview("main");
    window_ = backend_.window("main");
    // Drops whatever setup evaluated, so that a test's first scripts are its own.
    page_->take_evaluated();
  }

  // The "k" is the same one shell_ was built with. Like call() above, this runs the queued work
  // and then returns what the page evaluated.
  std::vector<std::string> send(std::string_view command, const json& args) {
    page_->post_message(Harness::message(command, args, true, "k"), std::string(kOrigin));
    backend_.run_pending();
    return page_->take_evaluated();
  }
  std::uint32_t listen(std::string_view event, const json& t) {
    auto scripts = send("plugin:event|listen", {{"event", event}, {"target", t}, {"handler", 9}});
    EXPECT_EQ(scripts.size(), 2u);
    return static_cast<std::uint32_t>(std::stoul(scripts.back().substr(ok("").size() - 1)));
  }
};

// Five listeners hear of resize by name but only three match: AnyLabel `main` is skipped by window
// events and Window `other` is another window. The kept ids must appear in registration order.
TEST_F(ShellEvents, WindowEventsCarryTheirPayloadsToWindowListenersOnly) {
  const auto any = listen("orvek://resize", target("Any"));
  const auto window = listen("orvek://resize", target("Window", "main"));
  listen("orvek://resize", target("AnyLabel", "main"));
  const auto pair = listen("orvek://resize", target("WebviewWindow", "main"));
  listen("orvek://resize", target("Window", "other"));
  for (const char* name : {"orvek://move", "orvek://focus", "orvek://blur", "orvek://scale-change",
                           "orvek://theme-changed"}) {
    listen(name, target("Window", "main"));
  }
  window_->resize({1200, 800});
  backend_.run_pending();
  EXPECT_EQ(page_->take_evaluated(),
            std::vector<std::string>{bridge::dispatch_script(
                "orvek://resize", R"({"width":1200,"height":800})", {any, window, pair})});

  // The cases run in order on one window and lean on what came before: the scale change reports
  // 1200 by 800 because of the resize above, and focus is gained before it is lost.
  struct Case {
    std::function<void()> raise;
    std::string event;
    std::string payload;
  } cases[] = {
      {[&] {
         window_->move({-5, 40});
       },
       "orvek://move", R"({"x":-5,"y":40})"},
      {[&] { window_->set_focused(true); }, "orvek://focus", "null"},
      {[&] { window_->set_focused(false); }, "orvek://blur", "null"},
      {[&] { window_->set_scale_factor(2.0); }, "orvek://scale-change",
       R"({"scaleFactor":2.0,"size":{"width":1200,"height":800}})"},
      {[&] { window_->set_system_theme(platform::Theme::dark); }, "orvek://theme-changed",
       R"("dark")"},
      {[&] { window_->set_system_theme(platform::Theme::light); }, "orvek://theme-changed",
       R"("light")"},
  };
  for (const auto& c : cases) {
    c.raise();
    backend_.run_pending();
    auto scripts = page_->take_evaluated();
    // Exactly one script per change. The scale change in particular must not raise a resize too,
    // although resize has listeners here.
    ASSERT_EQ(scripts.size(), 1u) << c.event;
    // Stops at the opening bracket of the id list, so these cases fix the event and payload but
    // not which ids were chosen.
    const std::string expected_head =
        "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && "
        "fn({event: '" +
        c.event + "', payload: " + c.payload + "}, [";
    EXPECT_TRUE(scripts[0].starts_with(expected_head)) << scripts[0];
  }
}

// Sizes that arrive before the queue runs replace one another, so a page is not flooded while the
// user drags an edge. Fifty calls, ending at 1000 + 50 by 700 + 50, give a single script with 1050
// by 750.
TEST_F(ShellEvents, ALiveResizeDeliversOnlyTheLatestSizeInOrderWithOtherEvents) {
  listen("orvek://resize", target("Any"));
  listen("orvek://focus", target("Any"));
  for (std::uint32_t i = 1; i <= 50; ++i) window_->resize({1000 + i, 700 + i});
  backend_.run_pending();
  EXPECT_EQ(page_->take_evaluated(), std::vector<std::string>{bridge::dispatch_script(
                                         "orvek://resize", R"({"width":1050,"height":750})", {0})});

  // A size still waiting goes out before a later event.
  window_->resize({900, 600});
  // The focus change is raised while 900 by 600 is still waiting. The size must be sent first, or
  // the page would see the events in the wrong order.
  window_->set_focused(true);
  backend_.run_pending();
  EXPECT_EQ(page_->take_evaluated(),
            (std::vector<std::string>{
                bridge::dispatch_script("orvek://resize", R"({"width":900,"height":600})", {0}),
                bridge::dispatch_script("orvek://focus", "null", {1})}));
  // The size sent early must not go out a second time from the work that was queued for it.
  backend_.run_pending();
  EXPECT_TRUE(page_->take_evaluated().empty());
}

// Any and AnyLabel listeners are told of the request but do not hold the window. Only Window or
// WebviewWindow with this window's label does, so a page that merely logs events cannot block the
// close.
TEST_F(ShellEvents, CloseRequestIsCancelledOnlyByAListenerAimedAtThisWindow) {
  struct Case {
    std::vector<json> targets;
    bool stays_open;
  } cases[] = {
      {{}, false},
      {{target("Any"), target("AnyLabel", "main"), target("Window", "other")}, false},
      {{target("Window", "main")}, true},
      {{target("WebviewWindow", "main")}, true},
  };
  for (const auto& c : cases) {
    // A new backend and shell for each case, because a close that goes through destroys the only
    // window and sets the exit code.
    FakeBackend backend(Profile::linux);
    Shell shell(backend, context_, "k");
    ASSERT_TRUE(shell.setup().ok());
    auto* page = backend.webview("main");
    for (const auto& t : c.targets) {
      page->post_message(
          Harness::message("plugin:event|listen",
                           {{"event", "orvek://close-requested"}, {"target", t}, {"handler", 1}},
                           true, "k"),
          std::string(kOrigin));
    }
    // Clears the registration scripts and answers, so that the first script read below is the
    // event.
    page->take_evaluated();
    auto* window = backend.window("main");
    window->close();
    backend.run_pending();
    EXPECT_EQ(!window->destroyed(), c.stays_open) << c.targets.size();
    // `main` is the only window, so the application exits exactly when the close goes through.
    EXPECT_EQ(backend.exit_code().has_value(), !c.stays_open);
    if (!c.targets.empty()) {
      // Every close-request listener hears of it, whether the window stays or not.
      auto scripts = page->take_evaluated();
      ASSERT_FALSE(scripts.empty());
      EXPECT_TRUE(scripts[0].starts_with(
          "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && "
          "fn({event: 'orvek://close-requested', payload: null}, "))
          << scripts[0];
    }
  }
}

// The user's close must not depend on a page that is no longer there.
TEST_F(ShellEvents, ACloseListenerOfAReplacedDocumentNoLongerKeepsTheWindowOpen) {
  listen("orvek://close-requested", target("Window", "main"));
  window_->close();
  backend_.run_pending();
  // Proves the listener did hold the window. Without this the later close would show nothing about
  // the replaced document.
  ASSERT_FALSE(window_->destroyed());
  // Same origin, new document: the listener goes with the page that registered it, and the next
  // close finds nobody to wait for.
  page_->commit_document(std::string(kOrigin) + "elsewhere");
  window_->close();
  backend_.run_pending();
  EXPECT_TRUE(window_->destroyed());
  EXPECT_EQ(backend_.exit_code(), 0);
}

// Enter and drop carry paths and position, over only the position, leave nothing. Positions are
// floating point, so 10.0 keeps its fraction, unlike the whole numbers in resize and move. The
// quote in the second path checks that paths are escaped as JSON.
TEST_F(ShellEvents, DragEventsCarryPathsAndPhysicalPositionsWhileDropsAreHandled) {
  for (const char* name :
       {"orvek://drag-enter", "orvek://drag-over", "orvek://drag-drop", "orvek://drag-leave"}) {
    listen(name, target("Window", "main"));
  }
  const std::vector<std::string> paths = {"/home/u/a b.txt", "/tmp/\"q\".png"};
  struct Case {
    std::function<void(platform::fake::FakeWindow&)> raise;
    std::string event;
    std::string payload;
  } cases[] = {
      {[&](auto& w) {
         w.drag_enter(paths, {10.0, 20.5});
       },
       "orvek://drag-enter",
       R"({"paths":["/home/u/a b.txt","/tmp/\"q\".png"],"position":{"x":10.0,"y":20.5}})"},
      {[](auto& w) {
         w.drag_over({11.0, 21.0});
       },
       "orvek://drag-over", R"({"position":{"x":11.0,"y":21.0}})"},
      {[&](auto& w) {
         w.drop(paths, {12.0, 22.0});
       },
       "orvek://drag-drop",
       R"({"paths":["/home/u/a b.txt","/tmp/\"q\".png"],"position":{"x":12.0,"y":22.0}})"},
      {[](auto& w) { w.drag_leave(); }, "orvek://drag-leave", "null"},
  };
  for (const auto& c : cases) {
    c.raise(*window_);
    backend_.run_pending();
    auto scripts = page_->take_evaluated();
    // One script for each raise, so no drag event brings another along with it.
    ASSERT_EQ(scripts.size(), 1u) << c.event;
    EXPECT_TRUE(scripts[0].find("fn({event: '" + c.event + "', payload: " + c.payload + "}, [") !=
                std::string::npos)
        << scripts[0];
  }

  // A window whose settings turn drops off hears none of it.
  FakeBackend backend(Profile::linux);
  AppContext context = build_app_context(kOrigin);
  // Set before the shell is built from this context, since the window is created from these
  // settings in setup().
  context.config.windows.front().drag_drop_enabled = false;
  Shell shell(backend, context, "k");
  ASSERT_TRUE(shell.setup().ok());
  auto* page = backend.webview("main");
  // The target is Any, which receives a window's events when they are sent, so the silence after
  // the drop is due to the setting and not to the match.
  page->post_message(
      Harness::message("plugin:event|listen",
                       {{"event", "orvek://drag-drop"}, {"target", target("Any")}, {"handler", 1}},
                       true, "k"),
      std::string(kOrigin));
  backend.run_pending();
  page->take_evaluated();
  backend.window("main")->drop(paths, {1.0, 1.0});
  backend.run_pending();
  EXPECT_TRUE(page->take_evaluated().empty());
}

// The listeners are aimed at App, which window events pass over, so hearing these shows that
// creation is announced without that filter. The window is announced before its web view, both
// with the new label.
TEST_F(ShellEvents, CreationEventsReachEveryListenerOfTheirName) {
  std::vector<std::string> heard;
  for (const char* name : {"orvek://window-created", "orvek://webview-created"}) {
    // The callback captures `heard` by reference and runs during create_window(), so the vector is
    // filled when the call returns.
    shell_.bridge().events().listen_native(
        name, EventTarget{K::app, ""}, [&](const std::string& event, const std::string& payload) {
          heard.push_back(event + payload);
        });
  }
  WindowSettings second;
  second.label = "second";
  second.url = {WindowUrl::Kind::external, std::string(kOrigin)};
  ASSERT_TRUE(shell_.create_window(second).ok());
  EXPECT_EQ(heard, (std::vector<std::string>{R"(orvek://window-created{"label":"second"})",
                                             R"(orvek://webview-created{"label":"second"})"}));
}

}  // namespace
}  // namespace ovu::testing
