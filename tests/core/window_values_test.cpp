/*
 * Runs the decoders of window settings over tables of JSON texts and compares the decoded value or
 * the exact error text, so a changed word in a message fails here. The tables go through one
 * shared helper, which parses the text, calls the decoder and picks the success or failure check
 * by whether the row has an expected value. The last two tests go the other way: they turn decoded
 * values into physical pixels and a monitor record into JSON text. The tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/window_values.hpp"

namespace ovu {
namespace {

using nlohmann::json;

// One decoder against a table of JSON texts: each either decodes to `expected` or fails with
// exactly `message`.
template <class T>
struct Case {
  // Must be well-formed JSON: it is parsed before the decoder sees it, and a syntax error would
  // throw instead of giving a `Result`.
  const char* input;
  std::optional<T> expected;
  // Not looked at when `expected` is set, which is why the successful rows leave it empty.
  std::string message;
};

template <class T>
void check(Result<T> (*reader)(const json&), const std::vector<Case<T>>& cases) {
  // The ASSERT lines below return from this function only: a failing row skips the rest of its
  // table, while the calling test goes on to its next table. They also guard the `*result` and
  // `error()` reads that follow them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto result = reader(json::parse(c.input));
    if (c.expected) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_TRUE(*result == *c.expected);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

TEST(WindowValues, SizeValue) {
  // A map may carry extra keys (`depth` is dropped), but an array must have exactly two elements.
  // A wrong kind of number is an invalid type (1.5), a right kind out of range an invalid value
  // (-1). 4294967296 is 2^32, one above the largest u32, and must be refused rather than wrap to
  // 0. The outer map needs exactly one key, so both zero and two keys are reported by their count.
  check<SizeValue>(
      read_size_value,
      {
          {R"({"Physical": {"width": 800, "height": 600}})", PhysicalSize{800, 600}, ""},
          {R"({"Physical": [800, 600]})", PhysicalSize{800, 600}, ""},
          {R"({"Physical": {"width": 1, "height": 2, "depth": 3}})", PhysicalSize{1, 2}, ""},
          {R"({"Logical": {"width": 400.5, "height": 300}})", LogicalSize{400.5, 300}, ""},
          {R"({"Physical": {"width": -1, "height": 2}})", std::nullopt,
           "invalid value: integer `-1`, expected u32"},
          {R"({"Physical": {"width": 1.5, "height": 2}})", std::nullopt,
           "invalid type: floating point `1.5`, expected u32"},
          {R"({"Physical": {"width": 4294967296, "height": 2}})", std::nullopt,
           "invalid value: integer `4294967296`, expected u32"},
          {R"({"Physical": {"width": 1}})", std::nullopt, "missing field `height`"},
          {R"({"Physical": [1]})", std::nullopt,
           "invalid length 1, expected struct PhysicalSize with 2 elements"},
          {R"({"Logical": {"width": "1", "height": 2}})", std::nullopt,
           R"(invalid type: string "1", expected f64)"},
          {R"({"Physical": "big"})", std::nullopt,
           R"(invalid type: string "big", expected struct PhysicalSize)"},
          {R"({"Device": {"width": 1, "height": 2}})", std::nullopt,
           "unknown variant `Device`, expected `Physical` or `Logical`"},
          {R"({"Physical": [1, 2], "Logical": [1, 2]})", std::nullopt,
           "invalid length 2, expected a `Physical` or `Logical` size (a map with exactly one "
           "key)"},
          {R"({})", std::nullopt,
           "invalid length 0, expected a `Physical` or `Logical` size (a map with exactly one "
           "key)"},
          {R"([800, 600])", std::nullopt,
           "invalid type: sequence, expected a `Physical` or `Logical` size"},
          {"null", std::nullopt, "invalid type: null, expected a `Physical` or `Logical` size"},
      });
}

TEST(WindowValues, PositionValue) {
  // Physical coordinates are signed, so -20 passes, and 2147483648 (2^31) is the first value too
  // large for i32. The variant name has to be the key of a map: the bare string "Physical" is a
  // type error, not an unknown variant.
  check<PositionValue>(
      read_position_value,
      {
          {R"({"Physical": {"x": -20, "y": 30}})", PhysicalPosition{-20, 30}, ""},
          {R"({"Logical": {"x": 1.25, "y": -2}})", LogicalPosition{1.25, -2}, ""},
          {R"({"Logical": [1, 2]})", LogicalPosition{1, 2}, ""},
          {R"({"Physical": {"x": 2147483648, "y": 0}})", std::nullopt,
           "invalid value: integer `2147483648`, expected i32"},
          {R"({"Physical": {"y": 0}})", std::nullopt, "missing field `x`"},
          {R"({"Physical": [1, 2, 3]})", std::nullopt,
           "invalid length 3, expected struct PhysicalPosition with 2 elements"},
          {R"("Physical")", std::nullopt,
           R"(invalid type: string "Physical", expected a `Physical` or `Logical` position)"},
      });
}

TEST(WindowValues, PixelUnitAndSizeConstraints) {
  // The flag of `PixelUnitValue` is true for logical. Both units share one number field, yet a
  // physical value must still be written as an integer: 2.5 is refused there and accepted as
  // logical. Negative lengths decode unchanged; they are clamped only on conversion to pixels.
  check<PixelUnitValue>(read_pixel_unit,
                        {
                            {R"({"Physical": -5})", PixelUnitValue{false, -5}, ""},
                            {R"({"Logical": 2.5})", PixelUnitValue{true, 2.5}, ""},
                            {R"({"Physical": 2.5})", std::nullopt,
                             "invalid type: floating point `2.5`, expected i32"},
                            {R"({"Other": 1})", std::nullopt,
                             "unknown variant `Other`, expected `Physical` or `Logical`"},
                        });
  // Expected by both the map row and the array row below: the first array element is the minimum
  // width and the fourth the maximum height. The two limits left alone here stay unset.
  WindowSizeConstraints some;
  some.min_width = PixelUnitValue{false, 100};
  some.max_height = PixelUnitValue{true, 50.5};
  // A missing key and an explicit null both mean no limit. An array longer than four is refused
  // even when it holds nothing but nulls.
  check<WindowSizeConstraints>(
      read_size_constraints,
      {
          {R"({})", WindowSizeConstraints{}, ""},
          {R"({"minWidth": {"Physical": 100}, "minHeight": null, "maxHeight": {"Logical": 50.5},
               "extra": 1})",
           some, ""},
          {R"([{"Physical": 100}, null, null, {"Logical": 50.5}])", some, ""},
          {R"({"minWidth": 100})", std::nullopt,
           "invalid type: integer `100`, expected a `Physical` or `Logical` pixel value"},
          {R"([null, null, null, null, null])", std::nullopt,
           "invalid length 5, expected struct WindowSizeConstraints with 4 elements"},
          {R"("none")", std::nullopt,
           R"(invalid type: string "none", expected struct WindowSizeConstraints)"},
      });
}

TEST(WindowValues, CursorIconIsLowerCasedAndUnknownNamesAreTheDefault) {
  // Only case is folded: "notAllowed" and "NOTALLOWED" both become "notallowed" and match, while
  // "not-allowed" keeps its hyphen and falls to the default. A misspelt name therefore gives no
  // error; only a value that is not a string does.
  check<CursorIcon>(
      read_cursor_icon,
      {
          {R"("default")", CursorIcon::default_, ""},
          {R"("NOTALLOWED")", CursorIcon::not_allowed, ""},
          {R"("notAllowed")", CursorIcon::not_allowed, ""},
          {R"("nwseResize")", CursorIcon::nwse_resize, ""},
          {R"("rowresize")", CursorIcon::row_resize, ""},
          {R"("pointer")", CursorIcon::default_, ""},
          {R"("")", CursorIcon::default_, ""},
          {R"("not-allowed")", CursorIcon::default_, ""},
          {"3", std::nullopt, "invalid type: integer `3`, expected a cursor icon name"},
          {"null", std::nullopt, "invalid type: null, expected a cursor icon name"},
      });
}

TEST(WindowValues, ProgressResizeAndAttention) {
  // The decoder sets no upper limit of 100, so 250 is kept as given. Status names are matched with
  // their case, unlike cursor names: "Normal" fails where "none" and "paused" pass.
  check<ProgressBarState>(
      read_progress_bar_state,
      {
          {R"({})", ProgressBarState{}, ""},
          {R"({"progress": 250})", ProgressBarState{std::nullopt, 250}, ""},
          {R"({"status": "none"})", ProgressBarState{ProgressStatus::none, std::nullopt}, ""},
          {R"(["paused", 5])", ProgressBarState{ProgressStatus::paused, 5}, ""},
          {R"({"status": null, "progress": null})", ProgressBarState{}, ""},
          {R"({"status": "Normal"})", std::nullopt,
           "unknown variant `Normal`, expected one of `none`, `normal`, `indeterminate`, "
           "`paused`, `error`"},
          {R"({"progress": -1})", std::nullopt, "invalid value: integer `-1`, expected u64"},
      });
  // Case matters here too, and a map is refused even when its key is a valid direction.
  check<ResizeDirection>(
      read_resize_direction,
      {
          {R"("NorthWest")", ResizeDirection::north_west, ""},
          {R"("West")", ResizeDirection::west, ""},
          {R"("west")", std::nullopt,
           "unknown variant `west`, expected one of `East`, `North`, `NorthEast`, `NorthWest`, "
           "`South`, `SouthEast`, `SouthWest`, `West`"},
          {R"({"East": null})", std::nullopt, "invalid type: map, expected a resize direction"},
      });
  // The value sits inside a struct, as the member `type` or as the only element of an array, so
  // the bare string "Critical" is a type error although the name itself is valid.
  check<UserAttention>(
      read_user_attention,
      {
          {R"({"type": "Critical"})", UserAttention::critical, ""},
          {R"({"type": "Informational", "other": 1})", UserAttention::informational, ""},
          {R"(["Informational"])", UserAttention::informational, ""},
          {R"({})", std::nullopt, "missing field `type`"},
          {R"({"type": "critical"})", std::nullopt,
           "unknown variant `critical`, expected `Critical` or `Informational`"},
          {R"("Critical")", std::nullopt,
           R"(invalid type: string "Critical", expected struct UserAttentionType)"},
      });
}

TEST(WindowValues, LogicalUnitsScaleAndRoundAndClamp) {
  // 100.4 * 2 = 200.8 rounds to 201, and 50.5 * 2 is exactly 101.
  EXPECT_EQ(to_physical(SizeValue(LogicalSize{100.4, 50.5}), 2.0), (PhysicalSize{201, 101}));
  // Physical values are already in device pixels, so the scale of 2 leaves them alone.
  EXPECT_EQ(to_physical(SizeValue(PhysicalSize{7, 9}), 2.0), (PhysicalSize{7, 9}));
  // Results outside the target range stop at its ends: -5 becomes 0 and 1e300 the largest u32.
  // Converting such a double with a plain cast would be undefined behaviour.
  EXPECT_EQ(to_physical(SizeValue(LogicalSize{-5, 1e300}), 1.0), (PhysicalSize{0, 4294967295u}));
  // The same for signed positions: x stops at the smallest i32, and 10.5 * 1.5 = 15.75 rounds to
  // 16.
  EXPECT_EQ(to_physical(PositionValue(LogicalPosition{-1e300, 10.5}), 1.5),
            (PhysicalPosition{-2147483647 - 1, 16}));
  // 10 * 1.25 = 12.5, and the half goes up to 13.
  EXPECT_EQ(to_physical_length(PixelUnitValue{true, 10}, 1.25), 13u);
  // A length is unsigned, so the negative value that the decoder let through ends as 0 here.
  EXPECT_EQ(to_physical_length(PixelUnitValue{false, -3}, 2), 0u);
}

TEST(WindowValues, MonitorRecordKeepsItsKeyOrder) {
  platform::Monitor monitor;
  monitor.name = "DP-1";
  monitor.size = {1920, 1080};
  monitor.position = {-1920, 0};
  monitor.work_area_position = {-1920, 30};
  monitor.work_area_size = {1920, 1050};
  monitor.scale_factor = 1.5;
  // Compared as text, since comparing parsed objects would ignore the order of their keys.
  EXPECT_EQ(monitor_json(monitor),
            R"({"name":"DP-1","size":{"width":1920,"height":1080},"position":{"x":-1920,"y":0},)"
            R"("workArea":{"position":{"x":-1920,"y":30},"size":{"width":1920,"height":1050}},)"
            R"("scaleFactor":1.5})");
  monitor.name.reset();
  monitor.scale_factor = 1;
  const std::string unnamed = monitor_json(monitor);
  // Twelve characters are exactly `{"name":null`: a monitor without a name keeps the key instead
  // of dropping it.
  EXPECT_EQ(unnamed.substr(0, 12), R"({"name":null)");
  // A whole scale factor is still written with a fraction, 1.0 and not 1.
  EXPECT_NE(unnamed.find(R"("scaleFactor":1.0})"), std::string::npos) << unnamed;
  // A device name that is not UTF-8 still gives valid JSON.
  monitor.name = std::string("\xff\xfe");
  // `accept` also refuses strings that are not UTF-8, so the two raw bytes cannot have been copied
  // through unchanged.
  EXPECT_TRUE(json::accept(monitor_json(monitor)));
}

}  // namespace
}  // namespace ovu
