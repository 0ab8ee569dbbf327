/*
 * Feeds JSON to read_window_settings and checks the settings or the exact error text that comes
 * back. Most tests go through read_both, which reads the same input once as raw text and once as a
 * parsed json value and expects the two results to match. Inputs whose meaning a parsed value
 * can't carry, such as repeated keys, written order or malformed text, go to the text form alone.
 * The accepted key list is shared by two tests: one pins the unknown-field message, the other
 * shows that no listed key is treated as unknown.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/window_settings.hpp"

namespace ovu {
namespace {

using nlohmann::json;

// Written out here rather than taken from the reader, so that the message's order is checked.
const char* const kAcceptedKeys[] = {
    "label",
    "create",
    "url",
    "user-agent",
    "userAgent",
    "drag-drop-enabled",
    "dragDropEnabled",
    "center",
    "x",
    "y",
    "width",
    "height",
    "min-width",
    "minWidth",
    "min-height",
    "minHeight",
    "max-width",
    "maxWidth",
    "max-height",
    "maxHeight",
    "prevent-overflow",
    "preventOverflow",
    "resizable",
    "maximizable",
    "minimizable",
    "closable",
    "title",
    "fullscreen",
    "focus",
    "focusable",
    "transparent",
    "maximized",
    "visible",
    "decorations",
    "always-on-bottom",
    "alwaysOnBottom",
    "always-on-top",
    "alwaysOnTop",
    "visible-on-all-workspaces",
    "visibleOnAllWorkspaces",
    "content-protected",
    "contentProtected",
    "skip-taskbar",
    "skipTaskbar",
    "windowClassname",
    "theme",
    "title-bar-style",
    "titleBarStyle",
    "traffic-light-position",
    "trafficLightPosition",
    "hidden-title",
    "hiddenTitle",
    "accept-first-mouse",
    "acceptFirstMouse",
    "tabbing-identifier",
    "tabbingIdentifier",
    "additional-browser-args",
    "additionalBrowserArgs",
    "shadow",
    "window-effects",
    "windowEffects",
    "incognito",
    "parent",
    "proxy-url",
    "proxyUrl",
    "zoom-hotkeys-enabled",
    "zoomHotkeysEnabled",
    "browser-extensions-enabled",
    "browserExtensionsEnabled",
    "use-https-scheme",
    "useHttpsScheme",
    "devtools",
    "background-color",
    "backgroundColor",
    "background-throttling",
    "backgroundThrottling",
    "javascript-disabled",
    "javascriptDisabled",
    "allow-link-preview",
    "allowLinkPreview",
    "disable-input-accessory-view",
    "disableInputAccessoryView",
    "disable_input_accessory_view",
    "data-directory",
    "dataDirectory",
    "data-store-identifier",
    "dataStoreIdentifier",
    "scroll-bar-style",
    "scrollBarStyle",
    "activity-name",
    "activityName",
    "created-by-activity-name",
    "createdByActivityName",
    "requested-by-scene-identifier",
    "requestedBySceneIdentifier",
    "general-autofill-enabled",
    "generalAutofillEnabled",
};
// Makes a changed list length a deliberate edit: adding or dropping a key stops the build until
// this number changes too. Every spelling counts separately, so a setting with a dashed and a
// camel-case form adds two.
static_assert(std::size(kAcceptedKeys) == 97);

// Reads through both entry points, which must agree whenever the text has no repeated key.
Result<WindowSettings> read_both(const std::string& text) {
  // The explicit string_view picks the text overload; a std::string could convert to json as well
  // as to string_view.
  auto from_text = read_window_settings(std::string_view(text));
  // json::parse throws on malformed text, so callers must pass well-formed JSON. It also keeps one
  // value per repeated key and sorts the keys, so an input with two different faults might report
  // a different one on each route.
  auto from_json = read_window_settings(json::parse(text));
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and can't be used in a
  // function that returns a result.
  EXPECT_EQ(from_text.ok(), from_json.ok()) << text;
  // The value is touched only when both reads succeeded, and the error only when both failed. A
  // mixed outcome has already been recorded by the check above.
  if (from_text.ok() && from_json.ok()) {
    EXPECT_EQ(*from_text, *from_json) << text;
  } else if (!from_text.ok() && !from_json.ok()) {
    EXPECT_EQ(from_text.error(), from_json.error()) << text;
  }
  // Callers examine the text route's result; the json route has been held equal to it by now.
  return from_text;
}

TEST(ReadWindowSettings, OnlyALabelGivesTheDefaults) {
  auto settings = read_both(R"({"label": "x"})");
  ASSERT_TRUE(settings.ok()) << settings.error();
  WindowSettings expected;
  expected.label = "x";
  // Both sides take their defaults from the same struct, so this still passes if a default changes
  // there. The literal checks that follow are what catch such a change.
  EXPECT_EQ(*settings, expected);
  // The defaults a page relies on, spelt out rather than taken from the struct.
  EXPECT_EQ(settings->url, (WindowUrl{WindowUrl::Kind::app, "index.html"}));
  EXPECT_EQ(settings->width, 800);
  EXPECT_EQ(settings->height, 600);
  EXPECT_FALSE(settings->center);
  EXPECT_TRUE(settings->create);
  EXPECT_TRUE(settings->resizable);
  EXPECT_TRUE(settings->focus);
  EXPECT_TRUE(settings->visible);
  EXPECT_TRUE(settings->decorations);
  EXPECT_TRUE(settings->drag_drop_enabled);
  EXPECT_TRUE(settings->allow_link_preview);
  EXPECT_TRUE(settings->general_autofill_enabled);
  EXPECT_FALSE(settings->min_width.has_value());
  EXPECT_FALSE(settings->background_color.has_value());
  EXPECT_EQ(settings->title_bar_style, TitleBarStyle::visible);
  EXPECT_EQ(settings->scroll_bar_style, ScrollBarStyle::standard);

  // The label may be left out too and then falls back to `main`, which is why the first input uses
  // a different label.
  auto empty = read_both("{}");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->label, "main");
}

// The input `minwidth` differs from `minWidth` only in case, so this also shows that keys are
// matched case-sensitively.
TEST(ReadWindowSettings, UndeclaredKeyListsEveryAcceptedKeyInOrder) {
  std::string expected = "unknown field `minwidth`, expected one of ";
  for (std::size_t i = 0; i < std::size(kAcceptedKeys); ++i) {
    // The separator goes before every key but the first, giving "one of `label`, `create`, `url`"
    // with no trailing comma.
    if (i > 0) expected += ", ";
    expected += std::string("`") + kAcceptedKeys[i] + "`";
  }
  auto result = read_both(R"({"minwidth": 1})");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), expected);
}

TEST(ReadWindowSettings, EveryAcceptedKeyIsRead) {
  // Five booleans in a sequence fit none of the settings, so each key must reach its reader and
  // fail there rather than be reported as undeclared.
  for (const char* key : kAcceptedKeys) {
    // The doubled braces build an object with one member, for example {"label": [true, true, true,
    // true, true]}. Five entries also miss the sequence lengths accepted elsewhere in these tests:
    // two for a margin or position, three for a colour and 16 for the data store identifier.
    auto result = read_both(json{{key, json::array({true, true, true, true, true})}}.dump());
    ASSERT_FALSE(result.ok()) << key;
    // Searching backwards from position 0 can match only at the start, so this is a "does not
    // start with" test. The closing backtick keeps one key from matching a longer one that begins
    // the same way.
    EXPECT_NE(result.error().rfind(std::string("unknown field `") + key + "`", 0), 0u)
        << result.error();
  }
}

// The message names the camel-case form whichever spelling comes first. To the JSON parser the two
// spellings are different keys, so both survive parsing and read_both can be used here.
TEST(ReadWindowSettings, TwoFormsOfOneSettingAreADuplicate) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"minWidth": 1, "min-width": 2})", "duplicate field `minWidth`"},
      {R"({"min-width": 1, "minWidth": 2})", "duplicate field `minWidth`"},
      {R"({"userAgent": "a", "user-agent": "b"})", "duplicate field `userAgent`"},
      {R"({"disable_input_accessory_view": true, "disable-input-accessory-view": true})",
       "duplicate field `disableInputAccessoryView`"},
  };
  for (const auto& [input, message] : cases) {
    auto result = read_both(input);
    ASSERT_FALSE(result.ok()) << input;
    EXPECT_EQ(result.error(), message) << input;
  }
}

TEST(ReadWindowSettings, TextWithAKeyTwiceIsADuplicate) {
  // Text route only: a parsed json object would hold a single `width`, and the repetition would be
  // gone before the reader saw it.
  auto result = read_window_settings(std::string_view(R"({"width": 1, "width": 2})"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "duplicate field `width`");

  // Repeating the dashed spelling is still reported under `minWidth`, a name that does not occur
  // in the input.
  auto aliased = read_window_settings(std::string_view(R"({"min-width": 1, "min-width": 2})"));
  ASSERT_FALSE(aliased.ok());
  EXPECT_EQ(aliased.error(), "duplicate field `minWidth`");

  // Only the top level counts: records inside values follow their own rules.
  auto nested = read_window_settings(
      std::string_view(R"({"backgroundColor": {"red": 1, "red": 2, "green": 0, "blue": 0}})"));
  // Shows only that the repeated `red` is tolerated; which of its two values wins is left open.
  ASSERT_TRUE(nested.ok()) << nested.error();
}

TEST(ReadWindowSettings, TextIsReadInWrittenOrder) {
  // The first fault in the text is the one reported, and a bad first value of a repeated key
  // is not hidden by the good second one.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"width": "wide", "bogus": 1})", R"(invalid type: string "wide", expected a number)"},
      {R"({"width": "wide", "width": 2})", R"(invalid type: string "wide", expected a number)"},
      {R"({"width": 2, "width": "wide"})", "duplicate field `width`"},
  };
  // In the third case the repeat is noticed before its value is looked at, so the duplicate is
  // reported and not the wrong type. A parsed object would lose this order, since its keys are
  // sorted and `bogus` would precede `width`.
  for (const auto& [input, message] : cases) {
    auto result = read_window_settings(std::string_view(input));
    ASSERT_FALSE(result.ok()) << input;
    EXPECT_EQ(result.error(), message) << input;
  }
}

TEST(ReadWindowSettings, RefusesWhatIsNoObject) {
  EXPECT_EQ(read_both("[]").error(), "invalid type: sequence, expected a window settings object");
  EXPECT_EQ(read_both("null").error(), "invalid type: null, expected a window settings object");
  EXPECT_EQ(read_both(R"("main")").error(),
            R"(invalid type: string "main", expected a window settings object)");

  // Malformed texts bypass read_both, where json::parse would throw instead of returning an error.
  auto broken = read_window_settings(std::string_view(R"({"label": )"));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("parse error", 0), 0u) << broken.error();
  EXPECT_FALSE(read_window_settings(std::string_view("")).ok());
  // A complete object followed by further text is refused rather than read up to its closing
  // brace.
  EXPECT_FALSE(read_window_settings(std::string_view(R"({"label": "a"} x)")).ok());
}

TEST(ReadWindowSettings, DeeplyNestedValueFailsCleanly) {
  // Deep enough that a reader descending one call per bracket would risk exhausting the stack.
  const std::size_t depth = 200000;
  std::string text = R"({"title": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
  auto result = read_window_settings(std::string_view(text));
  ASSERT_FALSE(result.ok());
  // The brackets balance, so the text is valid JSON and the fault is one of type: the outermost
  // bracket already shows that the title is no string.
  EXPECT_EQ(result.error(), "invalid type: sequence, expected a string");
}

// Failures of the JSON reader itself come in the shell's words, never the library's.
TEST(ReadWindowSettings, ReaderFailuresUseTheShellsWording) {
  // Columns count from 1 and point at the last character read. In the second case the stray string
  // "a" fills columns 10 to 12, hence 12; in the first the text has 10 characters, so its end is
  // column 11. The out-of-range numbers are valid JSON syntax but exceed what a double can hold,
  // and their message carries no position.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"width": 1e999})", "parse error: number out of range"},
      {R"({"width": -1e400, "height": 1})", "parse error: number out of range"},
      {R"({"label": )", "parse error at line 1, column 11: unexpected end of input"},
      {R"({"label" "a"})", "parse error at line 1, column 12: unexpected character"},
      {"{\"label\": \"a\x01\"}", "parse error at line 1, column 13: invalid string"},
      {R"({"label": "a"} x)", "parse error at line 1, column 16: unexpected text after the value"},
  };
  for (const auto& [input, message] : cases) {
    auto result = read_window_settings(std::string_view(input));
    ASSERT_FALSE(result.ok()) << input;
    EXPECT_EQ(result.error(), message) << input;
  }
}

TEST(ReadWindowSettings, ReadsEachKindOfValue) {
  // Mixes dashed, camel-case and underscored keys, and whole with fractional numbers, in one valid
  // input.
  auto settings = read_both(R"({
    "label": "second", "create": false, "url": "https://example.test/a?b=c",
    "user-agent": "UA", "dragDropEnabled": false, "x": 10, "y": -20.5,
    "width": 1024.5, "height": 768, "max-width": 2000, "maxHeight": null,
    "preventOverflow": {"width": 8, "height": 16, "extra": 1},
    "title": "T", "alwaysOnTop": true, "theme": "DARK", "title-bar-style": "Overlay",
    "trafficLightPosition": [3, 4], "windowEffects": {"effects": ["mica"]},
    "parent": "main", "devtools": true, "background-color": [1, 2, 3],
    "backgroundThrottling": "suspend", "disable_input_accessory_view": true,
    "dataStoreIdentifier": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255],
    "scrollBarStyle": "fluentOverlay", "activityName": null, "generalAutofillEnabled": false
  })");
  ASSERT_TRUE(settings.ok()) << settings.error();
  WindowSettings expected;
  expected.label = "second";
  expected.create = false;
  expected.url = {WindowUrl::Kind::external, "https://example.test/a?b=c"};
  expected.user_agent = "UA";
  expected.drag_drop_enabled = false;
  expected.x = 10;
  expected.y = -20.5;
  expected.width = 1024.5;
  expected.height = 768;
  // `maxHeight` was given as null, which leaves it unset just as omitting it would, so nothing is
  // assigned for it here. The same goes for `activityName`.
  expected.max_width = 2000;
  // The margin's `extra` member is ignored, whereas an unknown member inside `windowEffects` is an
  // error, as a later test shows.
  expected.prevent_overflow = OverflowMargin{8, 16};
  expected.title = "T";
  expected.always_on_top = true;
  // Written as `DARK` in the input: theme names match regardless of case here, unlike scroll bar
  // styles, where `Default` is refused.
  expected.theme = Theme::dark;
  expected.title_bar_style = TitleBarStyle::overlay;
  expected.traffic_light_position = LogicalPosition{3, 4};
  expected.window_effects = WindowEffectsConfig{{WindowEffect::mica}, {}, {}, {}};
  expected.parent = "main";
  expected.devtools = true;
  // Three components leave out alpha, which becomes 255.
  expected.background_color = Color{1, 2, 3, 255};
  expected.background_throttling = BackgroundThrottling::suspend;
  expected.disable_input_accessory_view = true;
  expected.data_store_identifier =
      std::array<std::uint8_t, 16>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255};
  expected.scroll_bar_style = ScrollBarStyle::fluentOverlay;
  expected.general_autofill_enabled = false;
  // Comparing whole structs also catches a setting that changed although the input never mentioned
  // it.
  EXPECT_EQ(*settings, expected);
}

TEST(ReadWindowSettings, UrlWithASchemeIsExternalAnythingElseAnAppPath) {
  const std::pair<const char*, WindowUrl::Kind> cases[] = {
      {"https://app.example/", WindowUrl::Kind::external},
      {"about:blank", WindowUrl::Kind::external},
      {"data:text/html,hi", WindowUrl::Kind::external},
      {"index.html", WindowUrl::Kind::app},
      {"/settings/profile.html", WindowUrl::Kind::app},
      {"pages/a:b.html", WindowUrl::Kind::app},
      {"1http://x", WindowUrl::Kind::app},
      {"", WindowUrl::Kind::app},
  };
  for (const auto& [url, kind] : cases) {
    auto settings = read_both(json{{"url", url}}.dump());
    ASSERT_TRUE(settings.ok()) << settings.error();
    // The text is kept unchanged for both kinds. The extra parentheses stop the macro from
    // splitting its arguments at the comma inside the braces.
    EXPECT_EQ(settings->url, (WindowUrl{kind, url})) << url;
  }
}

TEST(ReadWindowSettings, PreventOverflowTakesABooleanOrAMargin) {
  EXPECT_EQ(read_both(R"({"preventOverflow": true})")->prevent_overflow, PreventOverflow(true));
  // A sequence is read by position, width first and then height.
  EXPECT_EQ(read_both(R"({"prevent-overflow": [1, 2]})")->prevent_overflow,
            PreventOverflow(OverflowMargin{1, 2}));
  EXPECT_FALSE(read_both(R"({"preventOverflow": null})")->prevent_overflow.has_value());
  // A margin needs both sides; the absent one is not filled in with a default.
  EXPECT_EQ(read_both(R"({"preventOverflow": {"width": 1}})").error(), "missing field `height`");
}

TEST(ReadWindowSettings, WrongValuesFailTheRead) {
  // Each input has a single fault, so both routes must report the same one whatever order they
  // visit the keys in. Settings that may be unset say "or null" in their message, while `width`
  // refuses null. The bytes 256 and -1 sit just outside either end of 0 to 255, and `#12345` has
  // five digits where 3, 6 or 8 are allowed.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"resizable": "yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"width": null})", "invalid type: null, expected a number"},
      {R"({"minWidth": "1"})", R"(invalid type: string "1", expected a number or null)"},
      {R"({"label": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"userAgent": false})", "invalid type: boolean `false`, expected a string or null"},
      {R"({"url": {}})", "invalid type: map, expected a URL or an application path"},
      {R"({"backgroundColor": "#12345"})",
       "Invalid hex color length, must be either 3, 6 or 8, for example: #fff, #ffffff, or "
       "#ffffffff"},
      {R"({"backgroundColor": true})",
       "data did not match any variant of untagged enum InnerColor"},
      {R"({"windowEffects": {"effects": [], "x": 1}})",
       "unknown field `x`, expected one of `effects`, `state`, `radius`, `color`"},
      {R"({"scrollBarStyle": "Default"})",
       "unknown variant `Default`, expected `default` or `fluentOverlay`"},
      {R"({"scrollBarStyle": null})", "invalid type: null, expected a scroll bar style"},
      {R"({"backgroundThrottling": "off"})",
       "unknown variant `off`, expected one of `disabled`, `suspend`, `throttle`"},
      {R"({"dataStoreIdentifier": [1, 2]})", "invalid length 2, expected an array of 16 bytes"},
      {R"({"dataStoreIdentifier": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256]})",
       "invalid value: integer `256`, expected an integer from 0 to 255"},
      {R"({"dataStoreIdentifier": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1]})",
       "invalid value: integer `-1`, expected an integer from 0 to 255"},
      {R"({"trafficLightPosition": {"x": 1}})", "missing field `y`"},
      {R"({"titleBarStyle": null})", "invalid type: null, expected a title bar style string"},
      {R"({"preventOverflow": "no"})",
       R"(invalid type: string "no", expected a boolean, a margin {width, height} or null)"},
  };
  for (const auto& [input, message] : cases) {
    auto result = read_both(input);
    // Stops the test at the first input that is wrongly accepted, because the next check needs an
    // error to read.
    ASSERT_FALSE(result.ok()) << input;
    EXPECT_EQ(result.error(), message) << input;
  }
}

}  // namespace
}  // namespace ovu
