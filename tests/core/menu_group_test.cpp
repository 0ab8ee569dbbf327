/*
 * Drives the menu commands the way a page does: requests go through a fake web view over IPC, and
 * the JSON answers are compared with what is expected. Most cases then look past the answer, at
 * the MenuNode tree a fake window holds, at the changes the fake backend recorded, or at the
 * scripts sent back to the page. Menu objects are named by rids that belong to the web view that
 * got them, so a test first makes objects, then passes their rids on to later commands.
 * Accelerator parsing and the About dialog text are tested directly, without a web view.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/menus.hpp"
#include "bridge_harness.hpp"
#include "commands/menu/menu_group.hpp"
#include "model/menu_values.hpp"

namespace ovu::testing {
namespace {

using platform::Accelerator;
using platform::MenuKind;
using platform::MenuNode;

constexpr std::string_view kRun = "window.__ORVEK_INTERNALS__.runCallback(";

// Each test gets its own harness and one open web view. The helpers are layered: make, shown and
// children_of go through call, and ref turns what make answered into a payload that another
// command accepts.
class MenuGroup : public ::testing::Test {
 protected:
  // Permissions and version are filled in before the web view is opened. The grants are built from
  // the names the group itself reports, so a command added to the group is callable here without
  // touching this list.
  void SetUp() override {
    const auto group = commands::menu_group();
    for (auto name : group.command_names())
      h.allowed["plugin:menu|" + std::string(name)] = {local_grant({"main", "second"})};
    // Icons come from another command group, so it needs its own grant. It covers only main, which
    // means a test cannot make images from the second web view.
    h.allowed["plugin:image|new"] = {local_grant({"main"})};
    // This version turns up in the About texts when the metadata names none.
    h.config.version = "1.2.3";
    view = &h.open();
  }

  // The page's call: the answer's JSON, or {"error": text}.
  json call(const std::string& command, const json& args = json::object(),
            FakeWebView* from = nullptr, const std::string& group = "menu") {
    // The command name travels percent-encoded: `plugin:menu|new` is sent as
    // `plugin%3Amenu%7Cnew`. Without a `from` the call comes from the main web view, and that
    // decides whose resource table the rids are looked up in.
    auto answer = read_answer(
        (from ? from : view)
            ->request("ipc", h.invoke_request("plugin%3A" + group + "%7C" + command, args)));
    if (!answer) return "no answer";
    // The body of a refusal is JSON too, so it is parsed before it is wrapped. Successful menu
    // answers in these tests are null, strings, booleans or arrays, which is why an object can be
    // taken as the sign of an error.
    if (answer->response != "ok") return {{"error", json::parse(answer->body)}};
    return json::parse(answer->body);
  }
  static json failure(std::string text) { return {{"error", std::move(text)}}; }

  // `new` with a fresh handler channel; answers [rid, id].
  json make(const std::string& kind, const json& options = nullptr, int channel = 1) {
    // Null options count as no options at all. Objects made with the default share channel number
    // 1, so tests that watch deliveries pass numbers of their own.
    return call("new", {{"kind", kind},
                        {"options", options},
                        {"handler", "__CHANNEL__:" + std::to_string(channel)}});
  }
  // The two-element form [rid, kind] places an existing object in a menu, where an inline payload
  // would create a new one.
  json ref(const json& made, const std::string& kind) { return json::array({made[0], kind}); }

  // The menu tree the window shows once the page has set `menu` as its menu bar.
  std::shared_ptr<MenuNode> shown(const json& menu) {
    // This has a side effect: the menu becomes the bar of main. Calling it twice in a row for one
    // menu fails, because a window refuses a bar it already shows. The returned node is the live
    // one, so later field commands can be observed through it.
    const json answer = call("set_as_window_menu", {{"rid", menu[0]}});
    EXPECT_FALSE(answer.is_object()) << answer;  // no error
    return h.backend.window("main")->menu();
  }

  // [id, kind] of each child, as `items` reports them.
  json children_of(const json& menu, const std::string& kind) {
    json out = json::array();
    // Entries are [rid, id, kind]. The rid is left out because `items` gives out new ones on each
    // call, which would make comparison with a fixed list impossible.
    for (const auto& entry : call("items", {{"rid", menu[0]}, {"kind", kind}}))
      out.push_back(json::array({entry[1], entry[2]}));
    return out;
  }

  Harness h;
  // Not owned here; it points at the web view that SetUp opens through the harness.
  FakeWebView* view = nullptr;
};

TEST(MenuAccelerator, TextsThatParseAndTextsThatLeaveNoAccelerator) {
  using platform::kModifierAlt;
  using platform::kModifierCtrl;
  using platform::kModifierShift;
  using platform::kModifierSuper;
  // Modifiers come first and the key last, with case and surrounding spaces ignored. Synonyms fold
  // into one bit, so "Alt+Option+x" is just Alt with KeyX. CmdOrCtrl means Ctrl here, while
  // Command and Cmd mean Super. Keys are stored under their long code name, so "0", "=" and "esc"
  // become Digit0, Equal and Escape.
  const std::vector<std::pair<std::string, Accelerator>> accepted = {
      {"ctrl + shift + k", {kModifierCtrl | kModifierShift, "KeyK"}},
      {" CmdOrCtrl+Q ", {kModifierCtrl, "KeyQ"}},
      {"Alt+Option+x", {kModifierAlt, "KeyX"}},
      {"Command+Super+Cmd+`", {kModifierSuper, "Backquote"}},
      {"F5", {0, "F5"}},
      {"shift+F24", {kModifierShift, "F24"}},
      {"Control+0", {kModifierCtrl, "Digit0"}},
      {"Ctrl+Digit9", {kModifierCtrl, "Digit9"}},
      {"ctrl+keyz", {kModifierCtrl, "KeyZ"}},
      {"Ctrl+=", {kModifierCtrl, "Equal"}},
      {"Ctrl+\\", {kModifierCtrl, "Backslash"}},
      {"numplus", {0, "NumpadAdd"}},
      {"Shift+Num7", {kModifierShift, "Numpad7"}},
      {"Ctrl+NumpadEnter", {kModifierCtrl, "NumpadEnter"}},
      {"esc", {0, "Escape"}},
      {"Alt+Up", {kModifierAlt, "ArrowUp"}},
      {"VolumeMute", {0, "AudioVolumeMute"}},
      {"CommandOrControl+PageDown", {kModifierCtrl, "PageDown"}},
  };
  for (const auto& [text, expected] : accepted) {
    EXPECT_EQ(parse_accelerator(text), std::optional<Accelerator>(expected)) << text;
  }
  // Each text breaks one part of the grammar. "K+Ctrl" has the key before the modifier,
  // "Ctrl+Shift" has no key, and "+K" and "Ctrl++" contain empty parts. Function keys run from F1
  // to F24 without a leading zero, so F0, F25 and F05 fail. "Plus" is not a key name, although
  // "numplus" is.
  for (std::string text :
       {"", "   ", "K+Ctrl", "Ctrl+", "+K", "Ctrl++", "Hyper+K", "Ctrl+Shift", "F0", "F25", "F05",
        "Numpad10", "Key1", "KeyAB", "Ctrl+ +K", "ß", "Ctrl+Plus"}) {
    EXPECT_EQ(parse_accelerator(text), std::nullopt) << text;
  }
}

TEST(MenuAbout, DialogLinesFollowTheMetadataThatIsThere) {
  // The fields are given by position: name, version, authors, license, website and website label.
  // The authors are joined with a comma, and the label is written in front of the address.
  AboutMetadata full{"Ovu PRO", "1.2.3",           std::vector<std::string>{"Ann", "Bo"},
                     "MIT",     "https://ovu.pro", "Home"};
  auto dialog = about_dialog(full);
  EXPECT_EQ(dialog.title, "About Ovu PRO");
  EXPECT_EQ(dialog.text,
            "Name: Ovu PRO\nVersion: 1.2.3\nAuthors: Ann, Bo\nLicense: MIT\n"
            "Website: Home https://ovu.pro\n");
  // A missing field leaves out its whole line instead of an empty one, and a website without a
  // label shows the bare address.
  AboutMetadata bare;
  bare.name = "X";
  bare.website = "https://x.test";
  EXPECT_EQ(about_dialog(bare).text, "Name: X\nWebsite: https://x.test\n");
}

TEST_F(MenuGroup, NewGivesCounterIdsUnlessTheOptionsNameOne) {
  // No options are passed, so the id has to come from the counter. The check below accepts digits
  // only and does not depend on where the counter starts.
  const json first = make("MenuItem");
  const json second = make("MenuItem");
  ASSERT_TRUE(first.is_array()) << first;
  EXPECT_NE(first[1], second[1]);
  EXPECT_EQ(first[1].get<std::string>().find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(make("MenuItem", {{"id", "save"}, {"text", "Save"}})[1], "save");
  // An item made without options exists and has an empty text; it is not an error.
  EXPECT_EQ(call("text", {{"rid", first[0]}, {"kind", "MenuItem"}}), "");
  // These three refusals come from different steps: a valid kind whose required part is missing, a
  // kind outside the known names, and a call without its handler. The texts are compared whole
  // because the page receives them as they are.
  EXPECT_EQ(call("new", {{"kind", "Predefined"}, {"handler", "__CHANNEL__:1"}}),
            failure("a \"Predefined\" menu item needs an `item`"));
  EXPECT_EQ(call("new", {{"kind", "Window"}, {"handler", "__CHANNEL__:1"}}),
            failure("invalid args `kind` for command `new`: unknown variant `Window`, expected "
                    "one of `Menu`, `MenuItem`, `Predefined`, `Submenu`, `Check`, `Icon`"));
  EXPECT_EQ(call("new", {{"kind", "MenuItem"}}),
            failure("invalid args `handler` for command `new`: command new missing required "
                    "key handler"));
}

TEST_F(MenuGroup, AMenuBuiltFromEveryPayloadForm) {
  const json existing = make("MenuItem", {{"id", "existing"}, {"text", "Old"}});
  // The answer is the image's rid, a plain number, and that is what the "Pic" element below passes
  // as its icon.
  const json image =
      call("new", {{"rgba", json::array({1, 2, 3, 255})}, {"width", 1}, {"height", 1}}, nullptr,
           "image");
  // The array mixes one reference with eight inline forms, and the checks below rely on the tree
  // keeping this order. The keys decide the kind: `checked` makes a check item, `items` a submenu,
  // `icon` an icon item and `item` a predefined one.
  const json menu =
      make("Menu",
           {{"items", json::array({ref(existing, "MenuItem"),
                                   {{"text", "&Plain"}, {"accelerator", "Ctrl+P"}, {"id", "plain"}},
                                   {{"text", "Check"}, {"checked", true}, {"enabled", false}},
                                   {{"item", "Separator"}},
                                   {{"text", "Sub"}, {"items", json::array({{{"text", "Inner"}}})}},
                                   {{"text", "Pic"}, {"icon", image}},
                                   {{"text", "Named"}, {"icon", "Folder"}},
                                   {{"item", "Copy"}, {"text", "Copy it"}},
                                   {{"item", {{"About", {{"authors", {"Ann"}}}}}}}})}});
  ASSERT_TRUE(menu.is_array()) << menu;
  auto tree = shown(menu);
  ASSERT_TRUE(tree);
  // This has to stop the test on failure, since the lines below index up to c[8].
  ASSERT_EQ(tree->children.size(), 9u);
  const auto& c = tree->children;
  EXPECT_EQ(c[0]->id, "existing");
  EXPECT_EQ(c[1]->kind, MenuKind::item);
  EXPECT_EQ(c[1]->text, "&Plain");
  EXPECT_EQ(c[1]->accelerator, (Accelerator{platform::kModifierCtrl, "KeyP"}));
  EXPECT_EQ(c[2]->kind, MenuKind::check);
  EXPECT_TRUE(c[2]->checked);
  EXPECT_FALSE(c[2]->enabled);
  EXPECT_EQ(c[3]->kind, MenuKind::predefined);
  EXPECT_EQ(c[3]->predefined, platform::PredefinedItem::separator);
  EXPECT_EQ(c[4]->kind, MenuKind::submenu);
  ASSERT_EQ(c[4]->children.size(), 1u);
  EXPECT_EQ(c[4]->children[0]->text, "Inner");
  EXPECT_EQ(c[5]->kind, MenuKind::icon);
  ASSERT_TRUE(c[5]->icon);
  EXPECT_EQ(c[5]->icon->rgba, (Bytes{1, 2, 3, 255}));
  EXPECT_EQ(c[6]->kind, MenuKind::icon);
  EXPECT_FALSE(c[6]->icon);  // system icon names show nothing here
  EXPECT_EQ(c[7]->text, "Copy it");
  // Replacing the text of a predefined item keeps its built-in accelerator.
  EXPECT_EQ(c[7]->accelerator, (Accelerator{platform::kModifierCtrl, "KeyC"}));
  // The About dialog falls back to the application's name and version.
  EXPECT_EQ(c[8]->text, "&About");
  EXPECT_EQ(c[8]->about.title, "About Ovu PRO");
  EXPECT_EQ(c[8]->about.text, "Name: Ovu PRO\nVersion: 1.2.3\nAuthors: Ann\n");
}

TEST_F(MenuGroup, PayloadsThatDoNotDecodeFailTheCommand) {
  const std::string prefix = "invalid args `options` for command `new`: ";
  const std::string mismatch =
      prefix + "data did not match any variant of untagged enum MenuItemPayloadKind";
  // Two failures are told apart. A payload that fits no form gets the general mismatch text. The
  // number 4000000000 fits in 32 bits and so decodes as a rid, but nothing is stored under it, so
  // the lookup fails with its own message, for a reference and for an icon alike.
  const std::vector<std::pair<json, std::string>> cases = {
      {42, mismatch},
      {json::object(), mismatch},
      {{{"enabled", true}}, mismatch},
      {json::array({1}), mismatch},
      {json::array({1, "Window"}), mismatch},
      {{{"checked", true}}, mismatch},
      {{{"item", "Bogus"}}, mismatch},
      {{{"item", "Copy"}, {"text", 5}}, mismatch},
      // Only the forms without a handler are left, and they need what this one lacks.
      {{{"text", "a"}, {"handler", "nope"}}, mismatch},
      {json::array({4000000000u, "MenuItem"}), "The resource id 4000000000 is invalid."},
      {{{"text", "a"}, {"icon", 4000000000u}}, "The resource id 4000000000 is invalid."},
  };
  for (const auto& [payload, message] : cases) {
    EXPECT_EQ(make("Menu", {{"items", json::array({payload})}}), failure(message)) << payload;
  }
  // Here the options themselves have the wrong type, not an element of the list, so the message
  // names the type that was found and the one expected.
  EXPECT_EQ(make("Menu", {{"items", "none"}}),
            failure(prefix + "invalid type: string \"none\", expected a sequence"));
  EXPECT_EQ(make("MenuItem", {{"text", 5}}),
            failure(prefix + "invalid type: integer `5`, expected a string"));
}

// The forms are tried in order and the first that decodes is taken: an element that fails as
// the form its keys suggest may still be a later one.
TEST_F(MenuGroup, AnItemsElementIsTheFirstFormThatDecodesIt) {
  // A key with an unusable value is passed over, not reported: `checked` set to "yes" rules out
  // the check form, and the element ends up as a plain item thanks to its text. The two elements
  // that fit several forms show the order, with check before submenu and submenu before icon. The
  // last one has no text, so it cannot be a check item and stays predefined.
  const std::vector<std::pair<json, MenuKind>> cases = {
      {{{"text", "a"}, {"checked", "yes"}}, MenuKind::item},
      {{{"text", "a"}, {"checked", nullptr}}, MenuKind::item},
      {{{"text", "a"}, {"items", json::array({7})}}, MenuKind::item},
      {{{"text", "a"}, {"icon", true}}, MenuKind::item},
      {{{"text", "a"}, {"items", json::array()}, {"icon", "Folder"}}, MenuKind::submenu},
      {{{"text", "a"}, {"checked", false}, {"items", json::array()}}, MenuKind::check},
      {{{"item", "Bogus"}, {"text", "a"}}, MenuKind::item},
      {{{"item", "Copy"}, {"checked", true}}, MenuKind::predefined},
  };
  for (const auto& [payload, kind] : cases) {
    SCOPED_TRACE(payload.dump());
    const json menu = make("Menu", {{"items", json::array({payload})}});
    ASSERT_TRUE(menu.is_array()) << menu;
    auto tree = shown(menu);
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->children.size(), 1u);
    EXPECT_EQ(tree->children[0]->kind, kind);
  }
}

TEST_F(MenuGroup, ChildrenAreEditedAsTheTableSays) {
  std::map<std::string, json> item;
  for (std::string id : {"a", "b", "c", "d", "e", "f", "g"})
    item[id] = make("MenuItem", {{"id", id}, {"text", id}});
  // The menu starts as a, b, c; d to g exist but have no place yet.
  const json menu =
      make("Menu", {{"items", json::array({ref(item["a"], "MenuItem"), ref(item["b"], "MenuItem"),
                                           ref(item["c"], "MenuItem")})}});
  auto refs = [&](std::initializer_list<std::string> ids) {
    json out = json::array();
    for (const auto& id : ids) out.push_back(ref(item[id], "MenuItem"));
    return out;
  };
  const json target = {{"rid", menu[0]}, {"kind", "Menu"}};
  // Lays the extra arguments over a copy of the target, so one call's arguments do not leak into
  // the next.
  auto with = [&](json extra) {
    json args = target;
    args.update(extra);
    return args;
  };
  // Traced from a b c: append gives a b c d, prepend keeps the order of its list and gives e f a b
  // c d, and g at position 3 gives e f a g b c d. Position 99 lies past the end and is taken as
  // the end, which puts a in the menu a second time.
  EXPECT_EQ(call("append", with({{"items", refs({"d"})}})), nullptr);
  EXPECT_EQ(call("prepend", with({{"items", refs({"e", "f"})}})), nullptr);
  EXPECT_EQ(call("insert", with({{"items", refs({"g"})}, {"position", 3}})), nullptr);
  EXPECT_EQ(call("insert", with({{"items", refs({"a"})}, {"position", 99}})), nullptr);
  auto ids = [&] {
    json out = json::array();
    for (const auto& entry : children_of(menu, "Menu")) out.push_back(entry[0]);
    return out;
  };
  EXPECT_EQ(ids(), json({"e", "f", "a", "g", "b", "c", "d", "a"}));

  // Removing by reference takes out the first occurrence only, so the a at the end stays.
  EXPECT_EQ(call("remove", with({{"item", ref(item["a"], "MenuItem")}})), nullptr);
  EXPECT_EQ(ids(), json({"e", "f", "g", "b", "c", "d", "a"}));
  EXPECT_EQ(call("remove", with({{"item", ref(item["e"], "MenuItem")}})), nullptr);
  EXPECT_EQ(call("remove", with({{"item", ref(item["e"], "MenuItem")}})),
            failure("menu error: This menu item is not a child of this `Menu` or `Submenu`"));
  // Position 1 is g at this point, since e was removed above and f now comes first.
  const json removed = call("remove_at", with({{"position", 1}}));
  EXPECT_EQ(removed[1], "g");
  EXPECT_EQ(removed[2], "MenuItem");
  EXPECT_NE(removed[0], item["g"][0]);  // a fresh rid for the same object
  // Five children are left, so position 6 names none. The answer is null without an error, and the
  // list is unchanged, unlike removing by reference, which fails for an item that is not there.
  EXPECT_EQ(call("remove_at", with({{"position", 6}})), nullptr);
  EXPECT_EQ(ids(), json({"f", "b", "c", "d", "a"}));

  const json got = call("get", with({{"id", "c"}}));
  EXPECT_EQ(got[1], "c");
  EXPECT_EQ(call("get", with({{"id", "zz"}})), nullptr);
  // Asking twice shows that the rids are handed out anew on each call while ids and order stay the
  // same.
  const json once = call("items", target);
  const json twice = call("items", target);
  ASSERT_EQ(once.size(), 5u);
  for (std::size_t i = 0; i < once.size(); ++i) {
    EXPECT_NE(once[i][0], twice[i][0]);
    EXPECT_EQ(once[i][1], twice[i][1]);
  }
  // The backend heard of every change to the children.
  std::size_t children_changes = 0;
  for (const auto& change : h.backend.menu_changes())
    children_changes += change.change == platform::MenuChange::children;
  // Seven edits took effect: one append, one prepend, two inserts, two removes and one remove_at.
  // The refused remove and the remove_at past the end are not reported, nor is the building of the
  // menu.
  EXPECT_EQ(children_changes, 7u);
}

TEST_F(MenuGroup, KindsOutsideACommandsSetAndRidsOfAnotherKindAreRefused) {
  const json item = make("MenuItem", {{"text", "x"}});
  const json menu = make("Menu");
  const json sub = make("Submenu", {{"text", "Sub"}});
  const std::string invalid_item =
      "The resource id " + std::to_string(item[0].get<std::uint32_t>()) + " is invalid.";
  // There are two layers of refusal. A kind the command does not work on is turned down as
  // unexpected, even when the rid really has that kind. A kind it does accept selects what the rid
  // must refer to, so a MenuItem rid passed as Check is reported as an invalid rid.
  const std::vector<std::tuple<std::string, json, json>> cases = {
      {"append",
       {{"rid", item[0]}, {"kind", "MenuItem"}, {"items", json::array()}},
       failure("unexpected menu item kind")},
      {"text", {{"rid", menu[0]}, {"kind", "Menu"}}, failure("unexpected menu item kind")},
      {"set_accelerator",
       {{"rid", sub[0]}, {"kind", "Submenu"}, {"accelerator", "F1"}},
       failure("unexpected menu item kind")},
      {"is_enabled", {{"rid", item[0]}, {"kind", "Check"}}, failure(invalid_item)},
      {"is_checked", {{"rid", item[0]}}, failure(invalid_item)},
      {"set_as_window_menu", {{"rid", item[0]}}, failure(invalid_item)},
      {"set_as_help_menu_for_nsapp", {{"rid", item[0]}}, failure(invalid_item)},
      {"set_as_help_menu_for_nsapp", {{"rid", sub[0]}}, nullptr},
      {"set_as_windows_menu_for_nsapp", {{"rid", sub[0]}}, nullptr},
      {"append",
       {{"rid", menu[0]}, {"kind", "Menu"}, {"items", json::array({ref(menu, "Menu")})}},
       failure("unexpected menu item kind")},
      {"append",
       {{"rid", sub[0]}, {"kind", "Submenu"}, {"items", json::array({ref(sub, "Submenu")})}},
       failure("menu error: a submenu cannot be placed inside itself")},
  };
  for (const auto& [command, args, expected] : cases) {
    EXPECT_EQ(call(command, args), expected) << command << " " << args;
  }
  // Nor through a child: the outer submenu inside the inner one would loop.
  const json inner = make("Submenu", {{"text", "Inner"}});
  // This nesting must succeed first, because the refusal below depends on inner already being
  // inside sub.
  ASSERT_EQ(
      call("append",
           {{"rid", sub[0]}, {"kind", "Submenu"}, {"items", json::array({ref(inner, "Submenu")})}}),
      nullptr);
  EXPECT_EQ(
      call("append",
           {{"rid", inner[0]}, {"kind", "Submenu"}, {"items", json::array({ref(sub, "Submenu")})}}),
      failure("menu error: a submenu cannot be placed inside itself"));
}

TEST_F(MenuGroup, FieldCommandsChangeWhatTheWindowShows) {
  const json check = make("Check", {{"text", "Wrap"}, {"accelerator", "Alt+W"}});
  const json icon = make("Icon", {{"text", "Pic"}});
  const json menu =
      make("Menu", {{"items", json::array({ref(check, "Check"), ref(icon, "Icon")})}});
  // The menu is attached before the edits, so the checks read the nodes the window is showing and
  // not only what the commands answer.
  auto tree = shown(menu);
  ASSERT_TRUE(tree);
  MenuNode& c = *tree->children[0];
  MenuNode& i = *tree->children[1];
  const json as_check = {{"rid", check[0]}, {"kind", "Check"}};
  auto with = [](json args, json extra) {
    args.update(extra);
    return args;
  };
  EXPECT_EQ(call("set_text", with(as_check, {{"text", "Wrap lines"}})), nullptr);
  EXPECT_EQ(call("text", as_check), "Wrap lines");
  EXPECT_EQ(call("set_enabled", with(as_check, {{"enabled", false}})), nullptr);
  EXPECT_EQ(call("is_enabled", as_check), false);
  // The two checked commands take no kind, because they apply to check items alone.
  EXPECT_EQ(call("set_checked", {{"rid", check[0]}, {"checked", true}}), nullptr);
  EXPECT_EQ(call("is_checked", {{"rid", check[0]}}), true);
  EXPECT_EQ(c.text, "Wrap lines");
  EXPECT_FALSE(c.enabled);
  EXPECT_TRUE(c.checked);
  // Guards the next line, since back() on an empty list is undefined.
  ASSERT_FALSE(h.backend.menu_changes().empty());
  EXPECT_EQ(h.backend.menu_changes().back().node, &c);

  // Accelerator texts that do not parse leave none, and the command succeeds.
  const std::vector<std::pair<json, std::optional<Accelerator>>> accelerators = {
      {" ctrl + SHIFT + k ",
       Accelerator{platform::kModifierCtrl | platform::kModifierShift, "KeyK"}},
      {"K+Ctrl", std::nullopt},
      {"F2", Accelerator{0, "F2"}},
      {"Ctrl+", std::nullopt},
      {"Ctrl+S", Accelerator{platform::kModifierCtrl, "KeyS"}},
      {"Hyper+K", std::nullopt},
      {nullptr, std::nullopt},
  };
  // Each text that does not parse follows one that does, so finding no accelerator afterwards
  // proves that the old one was cleared and not merely left alone.
  for (const auto& [text, expected] : accelerators) {
    EXPECT_EQ(call("set_accelerator", with(as_check, {{"accelerator", text}})), nullptr);
    EXPECT_EQ(c.accelerator, expected) << text;
  }

  const json as_icon = {{"rid", icon[0]}, {"kind", "Icon"}};
  const json good =
      call("new", {{"rgba", json::array({0, 0, 0, 255})}, {"width", 1}, {"height", 1}}, nullptr,
           "image");
  // Four bytes make one pixel, but 2x1 needs two. Making the image still answers a rid, and the
  // mismatch comes to light only when set_icon uses it below.
  const json bad = call("new", {{"rgba", json::array({0, 0, 0, 255})}, {"width", 2}, {"height", 1}},
                        nullptr, "image");
  EXPECT_EQ(call("set_icon", with(as_icon, {{"icon", good}})), nullptr);
  EXPECT_TRUE(i.icon);
  // The image set just before must survive this call, so the steps have to stay in this order.
  EXPECT_EQ(call("set_icon", with(as_icon, {{"icon", "Folder"}})), nullptr);
  EXPECT_TRUE(i.icon) << "a system icon name changes nothing";
  EXPECT_EQ(call("set_icon", with(as_icon, {{"icon", bad}})),
            failure("The specified dimensions (2x1) don't match the number of pixels supplied "
                    "by the `rgba` argument (1). For those dimensions, the expected pixel count "
                    "is 2."));
  EXPECT_TRUE(i.icon) << "a refused icon leaves the one before";
  EXPECT_EQ(call("set_icon", with(as_icon, {{"icon", true}})),
            failure("invalid args `icon` for command `set_icon`: data did not match any "
                    "variant of untagged enum Icon"));
  // Null is the one value here that takes the icon away.
  EXPECT_EQ(call("set_icon", with(as_icon, {{"icon", nullptr}})), nullptr);
  EXPECT_FALSE(i.icon);
}

TEST_F(MenuGroup, AnActivationReachesTheChannelRegisteredUnderItsIdAndNoOther) {
  const json save = make("MenuItem", {{"id", "save"}, {"text", "Save"}}, 3);
  const json menu = make(
      "Menu",
      {{"items",
        json::array(
            {ref(save, "MenuItem"),
             {{"id", "wrap"}, {"text", "Wrap"}, {"checked", false}, {"handler", "__CHANNEL__:4"}},
             {{"id", "quiet"}, {"text", "Quiet"}}})}},
      5);
  auto tree = shown(menu);
  ASSERT_TRUE(tree);
  auto* window = h.backend.window("main");
  // Throws away whatever the setup sent to the page, so the comparisons below see only what the
  // activations cause.
  view->take_evaluated();

  window->activate(*tree->children[0]);
  window->activate(*tree->children[1]);
  window->activate(*tree->children[2]);  // no channel: nothing is sent
  // Messages reach the page through the backend's queue, so it has to be run before the scripts
  // are read. Each channel counts its own messages, which is why both start at index 0. Channel 5
  // belongs to the menu itself and gets nothing, even for the item that has no channel.
  h.backend.run_pending();
  EXPECT_EQ(view->take_evaluated(),
            (std::vector<std::string>{std::string(kRun) + "3, { message: \"save\", index: 0 })",
                                      std::string(kRun) + "4, { message: \"wrap\", index: 0 })"}));
  // A check item flips when activated, and the window hears of it.
  EXPECT_TRUE(tree->children[1]->checked);
  EXPECT_EQ(h.backend.menu_changes().back().node, tree->children[1].get());

  // A later object with the same id takes the id's channel over.
  make("MenuItem", {{"id", "save"}, {"text", "Save as"}}, 6);
  // The node activated is still the old one; only its id is shared with the new object. The
  // message nevertheless goes to channel 6, because the channel is looked up by id at the time of
  // activation. The end of channel 3 carries index 1, one past its single message.
  window->activate(*tree->children[0]);
  h.backend.run_pending();
  // The replaced channel is let go, which ends it.
  EXPECT_EQ(view->take_evaluated(),
            (std::vector<std::string>{std::string(kRun) + "3, { end: true, index: 1 })",
                                      std::string(kRun) + "6, { message: \"save\", index: 0 })"}));
}

TEST_F(MenuGroup, PredefinedItemsDoTheirWorkOnTheWindow) {
  const json menu = make(
      "Menu", {{"items", json::array({{{"item", "Copy"}},
                                      {{"item", "Minimize"}},
                                      {{"item", "Maximize"}},
                                      {{"item", "Fullscreen"}},
                                      {{"item", {{"About", {{"name", "Demo"}, {"version", "9"}}}}}},
                                      {{"item", "Quit"}}})}});
  auto tree = shown(menu);
  ASSERT_TRUE(tree);
  auto* window = h.backend.window("main");
  // The fake window records each effect separately, so it can be minimized, maximized and
  // fullscreen at once and one pass over the items is enough.
  for (const auto& item : tree->children) window->activate(*item);
  EXPECT_EQ(window->edits(), std::vector<platform::EditCommand>{platform::EditCommand::copy});
  EXPECT_TRUE(window->is_minimized());
  EXPECT_TRUE(window->is_maximized());
  EXPECT_TRUE(window->is_fullscreen());
  ASSERT_EQ(window->abouts().size(), 1u);
  EXPECT_EQ(window->abouts()[0].title, "About Demo");
  // Name and version given in the metadata win over the application's own.
  EXPECT_EQ(window->abouts()[0].text, "Name: Demo\nVersion: 9\n");
  EXPECT_EQ(h.backend.exit_code(), 0);
}

TEST_F(MenuGroup, TheDefaultMenu) {
  const json menu = call("create_default");
  ASSERT_TRUE(menu.is_array()) << menu;
  EXPECT_EQ(h.backend.window("main")->menu(), nullptr) << "it is not attached anywhere";
  const json subs = children_of(menu, "Menu");
  ASSERT_EQ(subs.size(), 4u);
  // These two submenus have fixed ids, unlike the counter ids given to other objects, so they can
  // be found by name.
  EXPECT_EQ(subs[2], json({"__orvek_window_menu__", "Submenu"}));
  EXPECT_EQ(subs[3], json({"__orvek_help_menu__", "Submenu"}));
  auto tree = shown(menu);
  ASSERT_TRUE(tree);
  std::vector<std::string> texts;
  for (const auto& sub : tree->children) {
    std::string line = sub->text + ":";
    for (const auto& item : sub->children) line += " " + item->text;
    texts.push_back(line);
  }
  // The two spaces after Redo are a separator, which has an empty text but still adds its leading
  // space to the line.
  EXPECT_EQ(texts, (std::vector<std::string>{"File: Close &Exit",
                                             "Edit: Undo Redo  Cu&t &Copy &Paste Select &All",
                                             "Window: &Minimize Ma&ximize Close", "Help: &About"}));
  const auto& about = tree->children[3]->children[0]->about;
  EXPECT_EQ(about.title, "About Ovu PRO");
  EXPECT_EQ(about.text, "Name: Ovu PRO\nVersion: 1.2.3\n");
  EXPECT_EQ(tree->children[1]->children[0]->accelerator,
            (Accelerator{platform::kModifierCtrl, "KeyZ"}));
  EXPECT_EQ(tree->children[0]->children[0]->accelerator,
            (Accelerator{platform::kModifierAlt, "F4"}));
}

TEST_F(MenuGroup, WindowMenusAndTheApplicationMenu) {
  FakeWebView& second_view = h.open("second", "second");
  auto* main = h.backend.window("main");
  auto* second = h.backend.window("second");
  const json own = make("Menu", {{"id", "own"}});
  const json app1 = make("Menu", {{"id", "app1"}});
  const json app2 = make("Menu", {{"id", "app2"}});

  // A window name that matches nothing answers null and leaves the calling window alone; it does
  // not fall back to it.
  EXPECT_EQ(call("set_as_window_menu", {{"rid", own[0]}, {"window", "nowhere"}}), nullptr);
  EXPECT_EQ(main->menu(), nullptr);
  // Rids belong to the web view that got them.
  EXPECT_EQ(
      call("set_as_window_menu", {{"rid", own[0]}}, &second_view),
      failure("The resource id " + std::to_string(own[0].get<std::uint32_t>()) + " is invalid."));
  // Ids need not be unique across web views: this is a separate object with the same id but a rid
  // of its own.
  const json second_own =
      call("new", {{"kind", "Menu"}, {"options", {{"id", "own"}}}, {"handler", "__CHANNEL__:1"}},
           &second_view);
  EXPECT_EQ(call("set_as_window_menu", {{"rid", second_own[0]}}, &second_view), nullptr);
  ASSERT_TRUE(second->menu());
  EXPECT_EQ(second->menu()->id, "own");

  // The application menu goes to windows without a menu of their own.
  EXPECT_EQ(call("set_as_app_menu", {{"rid", app1[0]}}), nullptr);
  EXPECT_EQ(main->menu()->id, "app1");
  EXPECT_EQ(second->menu()->id, "own");
  // The answer describes the application menu that was replaced, as [rid, id, kind], so index 1 is
  // its id.
  const json previous = call("set_as_app_menu", {{"rid", app2[0]}});
  EXPECT_EQ(previous[1], "app1");
  EXPECT_EQ(main->menu()->id, "app2");
  EXPECT_EQ(second->menu()->id, "own");

  // A window's own menu answers what it replaced, the application menu included.
  const json replaced = call("set_as_window_menu", {{"rid", own[0]}, {"window", "main"}});
  EXPECT_EQ(replaced[1], "app2");
  EXPECT_EQ(main->menu()->id, "own");

  // Windows opened later show the application menu.
  platform::WindowOptions later;
  later.label = "later";
  auto* third = h.backend.create_window(later, platform::Image{}, {}).value();
  // The window was created directly on the backend, so the menu service has to be told of it by
  // hand before it can receive the application menu.
  h.bridge->services().menus->window_opened(*third);
  ASSERT_TRUE(h.backend.window("later")->menu());
  EXPECT_EQ(h.backend.window("later")->menu()->id, "app2");
}

// The windows profile's menu system refuses a bar the window already shows; the page gets the
// refusal and the shell's record of what each window shows stays as it was.
TEST_F(MenuGroup, ARefusedMenuBarReachesThePageAndChangesNothing) {
  auto* main = h.backend.window("main");
  const json own = make("Menu", {{"id", "own"}});
  const json other = make("Menu", {{"id", "other"}});
  const json app = make("Menu", {{"id", "app"}});
  const std::string already = "menu error: This menu has already been initialized for this hwnd`";

  // The application menu set twice: the window that shows it keeps it, without a refusal.
  EXPECT_EQ(call("set_as_app_menu", {{"rid", app[0]}}), nullptr);
  // The menu replaces itself, so the answer names it as its own predecessor.
  EXPECT_EQ(call("set_as_app_menu", {{"rid", app[0]}})[1], "app");
  EXPECT_EQ(main->menu()->id, "app");
  EXPECT_EQ(call("set_as_window_menu", {{"rid", app[0]}}), failure(already));

  EXPECT_EQ(call("set_as_window_menu", {{"rid", own[0]}})[1], "app");
  EXPECT_EQ(call("set_as_window_menu", {{"rid", own[0]}}), failure(already));
  EXPECT_EQ(main->menu()->id, "own");
  // The answer names own as the menu replaced, which shows that the refused call just before did
  // not disturb the record.
  EXPECT_EQ(call("set_as_window_menu", {{"rid", other[0]}})[1], "own");
  EXPECT_EQ(main->menu()->id, "other");
}

TEST_F(MenuGroup, PopupsGoToTheNamedWindowAtThePointGiven) {
  h.open("second", "second");
  // The factor differs from that of main so that the conversion shows: the logical point (10, 4.5)
  // becomes the physical point (20, 9). Physical points are passed through unchanged, negative
  // ones included.
  h.backend.window("second")->set_scale_factor(2.0);
  const json menu = make("Menu", {{"items", json::array({{{"text", "One"}}})}});
  const json args = {{"rid", menu[0]}, {"kind", "Menu"}};
  auto with = [&](json extra) {
    json out = args;
    out.update(extra);
    return out;
  };
  EXPECT_EQ(call("popup", args), nullptr);
  EXPECT_EQ(
      call("popup", with({{"window", "second"}, {"at", {{"Logical", {{"x", 10}, {"y", 4.5}}}}}})),
      nullptr);
  EXPECT_EQ(call("popup", with({{"at", {{"Physical", {{"x", -3}, {"y", 7}}}}}})), nullptr);
  // An unknown window answers null and opens nothing, so the counts below stay at two for main and
  // one for second.
  EXPECT_EQ(call("popup", with({{"window", "nowhere"}})), nullptr);
  const auto& main_popups = h.backend.window("main")->popups();
  const auto& second_popups = h.backend.window("second")->popups();
  ASSERT_EQ(main_popups.size(), 2u);
  EXPECT_EQ(main_popups[0].at, std::nullopt);  // at the pointer
  EXPECT_EQ(main_popups[1].at, (platform::PhysicalPosition{-3, 7}));
  ASSERT_EQ(second_popups.size(), 1u);
  EXPECT_EQ(second_popups[0].at, (platform::PhysicalPosition{20, 9}));
  EXPECT_EQ(second_popups[0].menu->children[0]->text, "One");
}

}  // namespace
}  // namespace ovu::testing
