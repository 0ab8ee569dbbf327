/*
 * Checks how JSON from a page is decoded into colours, themes, title bar styles and window
 * effects, and what text a refusal carries. A reader returns a result that holds either the value
 * or an error, and the tests compare error texts whole, so a changed word in a message fails here.
 * Window effects build on the colour rules and pass the colour message on, and the last test
 * checks the message builders on their own.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/values.hpp"

namespace ovu {
namespace {

using nlohmann::json;

// Also expected from read_window_effects for a bad `color`, where it arrives without a field name
// in front.
const std::string kLengthMessage =
    "Invalid hex color length, must be either 3, 6 or 8, for example: #fff, #ffffff, or "
    "#ffffffff";
// For a text of accepted length that holds something other than a hex digit: in `+12345` the sign
// counts as one of six characters and is then refused.
const std::string kDigitMessage = "invalid digit found in string";
// The one answer for JSON that fits no form: a channel outside 0 to 255, a fraction, too few or
// too many channels, or a bare boolean, null or number.
const std::string kVariantMessage = "data did not match any variant of untagged enum InnerColor";

// An empty `color` means the input must be refused; `message` is compared only then.
struct ColorCase {
  const char* input;  // JSON text
  std::optional<Color> color;
  std::string message;
};

// One leading `#` is optional and dropped, so `##123` is left with four characters and fails on
// length. The short form doubles its digits: `#123` gives 0x11, 0x22, 0x33. Alpha is 255 unless
// given, as in `80ff0080`, which reads as 128, 255, 0, 128.
TEST(ReadColor, TextArrayAndObjectForms) {
  const ColorCase cases[] = {
      {R"("#123")", Color{0x11, 0x22, 0x33, 0xff}, ""},
      {R"("#FFF")", Color{255, 255, 255, 255}, ""},
      {R"(" #aabbcc ")", Color{170, 187, 204, 255}, ""},
      {R"("80ff0080")", Color{128, 255, 0, 128}, ""},
      {R"("#AbCdEf")", Color{0xab, 0xcd, 0xef, 255}, ""},
      {R"("12345")", std::nullopt, kLengthMessage},
      {R"("#")", std::nullopt, kLengthMessage},
      {R"("##123")", std::nullopt, kLengthMessage},
      {R"("#ggg")", std::nullopt, kDigitMessage},
      {R"("+12345")", std::nullopt, kDigitMessage},
      {R"([1, 2, 3])", Color{1, 2, 3, 255}, ""},
      {R"([1, 2, 3, 4])", Color{1, 2, 3, 4}, ""},
      {R"({"red": 1, "green": 2, "blue": 3})", Color{1, 2, 3, 255}, ""},
      {R"({"red": 1, "green": 2, "blue": 3, "alpha": 0, "other": true})", Color{1, 2, 3, 0}, ""},
      {R"([1, 256, 3])", std::nullopt, kVariantMessage},
      {R"([1, -1, 3])", std::nullopt, kVariantMessage},
      {R"([1.5, 2, 3])", std::nullopt, kVariantMessage},
      {R"([1, 2])", std::nullopt, kVariantMessage},
      {R"([1, 2, 3, 4, 5])", std::nullopt, kVariantMessage},
      {R"({"red": 1, "green": 2})", std::nullopt, kVariantMessage},
      {R"({"red": 1, "green": 2, "blue": "3"})", std::nullopt, kVariantMessage},
      {"true", std::nullopt, kVariantMessage},
      {"null", std::nullopt, kVariantMessage},
      {"7", std::nullopt, kVariantMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto result = read_color(json::parse(c.input));
    if (c.color) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, *c.color);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

// An unknown name falls back to light or visible, but a value that is not a string is refused, so
// a caller must still handle an error.
TEST(ReadThemeAndTitleBarStyle, CompareWithoutCaseAndFallBack) {
  EXPECT_EQ(*read_theme("Dark"), Theme::dark);
  EXPECT_EQ(*read_theme("DARK"), Theme::dark);
  EXPECT_EQ(*read_theme("light"), Theme::light);
  EXPECT_EQ(*read_theme("blue"), Theme::light);
  EXPECT_EQ(read_theme(json()).error(), "invalid type: null, expected a theme string");

  EXPECT_EQ(*read_title_bar_style("Overlay"), TitleBarStyle::overlay);
  EXPECT_EQ(*read_title_bar_style("TRANSPARENT"), TitleBarStyle::transparent);
  EXPECT_EQ(*read_title_bar_style("Visible"), TitleBarStyle::visible);
  EXPECT_EQ(*read_title_bar_style("anything"), TitleBarStyle::visible);
  EXPECT_EQ(read_title_bar_style(1).error(),
            "invalid type: integer `1`, expected a title bar style string");
}

TEST(ReadWindowEffects, ReadsRecordAndArrayForms) {
  auto full = read_window_effects(json::parse(
      R"({"effects": ["sidebar", "acrylic", "mica"], "state": "active", "radius": 4.5,
          "color": "#010203"})"));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->effects, (std::vector<WindowEffect>{WindowEffect::sidebar, WindowEffect::acrylic,
                                                      WindowEffect::mica}));
  EXPECT_EQ(full->state, WindowEffectState::active);
  EXPECT_EQ(full->radius, 4.5);
  EXPECT_EQ(full->color, (Color{1, 2, 3, 255}));

  // A null `state` reads as an absent one: the result equals a default-built config.
  auto minimal = read_window_effects(json::parse(R"({"effects": [], "state": null})"));
  ASSERT_TRUE(minimal.ok()) << minimal.error();
  EXPECT_EQ(*minimal, WindowEffectsConfig{});

  // In the array form the position names the field: the first entry is `effects`, the second
  // `state`, and later ones may be left out.
  auto array = read_window_effects(json::parse(R"([["tabbedDark"], "inactive"])"));
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array->effects, std::vector<WindowEffect>{WindowEffect::tabbedDark});
  EXPECT_EQ(array->state, WindowEffectState::inactive);
}

// Effect names keep their case, unlike theme names: `Mica` is unknown although `mica` is declared.
// `effects` must be present even if empty, which is why `[]` is too short.
TEST(ReadWindowEffects, RefusesUndeclaredKeysAndBadValues) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"effects": [], "blur": true})",
       "unknown field `blur`, expected one of `effects`, `state`, `radius`, `color`"},
      {R"({"state": "active"})", "missing field `effects`"},
      {R"({"effects": ["Mica"]})",
       "unknown variant `Mica`, expected one of `appearanceBased`, `light`, `dark`, "
       "`mediumLight`, `ultraDark`, `titlebar`, `selection`, `menu`, `popover`, `sidebar`, "
       "`headerView`, `sheet`, `windowBackground`, `hudWindow`, `fullScreenUI`, `tooltip`, "
       "`contentBackground`, `underWindowBackground`, `underPageBackground`, `mica`, `micaDark`, "
       "`micaLight`, `tabbed`, `tabbedDark`, `tabbedLight`, `blur`, `acrylic`"},
      {R"({"effects": "mica"})",
       "invalid type: string \"mica\", expected an array of window effect names"},
      {R"({"effects": [], "state": "on"})",
       "unknown variant `on`, expected one of `followsWindowActiveState`, `active`, `inactive`"},
      {R"({"effects": [], "radius": "2"})",
       "invalid type: string \"2\", expected a number or null"},
      {R"({"effects": [], "color": "#12"})", kLengthMessage.c_str()},
      {R"([])", "invalid length 0, expected an array of 1 to 4 window effects fields"},
      {R"(true)", "invalid type: boolean `true`, expected a window effects record"},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    auto result = read_window_effects(json::parse(input));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), message);
  }
}

TEST(DecodingMessages, DescribeTheValueThatWasSent) {
  EXPECT_EQ(type_error(json(), "a boolean").message, "invalid type: null, expected a boolean");
  EXPECT_EQ(type_error(false, "x").message, "invalid type: boolean `false`, expected x");
  EXPECT_EQ(type_error(-3, "x").message, "invalid type: integer `-3`, expected x");
  // 2^64 - 1 does not fit a signed 64-bit integer; the message must show it unsigned and not as
  // -1.
  EXPECT_EQ(type_error(json::parse("18446744073709551615"), "x").message,
            "invalid type: integer `18446744073709551615`, expected x");
  EXPECT_EQ(type_error(1.5, "x").message, "invalid type: floating point `1.5`, expected x");
  // The expected text is a raw literal, so the message itself holds backslashes: the quote and the
  // line break appear escaped.
  EXPECT_EQ(type_error("a\"b\n", "x").message, R"(invalid type: string "a\"b\n", expected x)");
  EXPECT_EQ(type_error(json::array(), "x").message, "invalid type: sequence, expected x");
  EXPECT_EQ(type_error(json::object(), "x").message, "invalid type: map, expected x");
  // A string built in code may hold bytes that are not UTF-8; describing it must not throw.
  EXPECT_EQ(describe_json_type(std::string("\xff")), "string \"\xEF\xBF\xBD\"");

  EXPECT_EQ(unknown_variant("a", {"b"}).message, "unknown variant `a`, expected `b`");
  // Two choices are joined with `or`; longer lists, as in the window effects test, use `expected
  // one of`.
  EXPECT_EQ(unknown_variant("a", {"b", "c"}).message, "unknown variant `a`, expected `b` or `c`");
}

}  // namespace
}  // namespace ovu
