#pragma once

// Value encodings of the window commands (also used by the web view and menu groups): sizes and
// positions in device or device-independent pixels, size limits, monitors, cursor shapes,
// taskbar progress, resize edges and attention requests. Readers fail with the decoding messages
// of model/values.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "model/values.hpp"
#include "platform/platform.hpp"

namespace ovu {

using platform::CursorIcon;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::ResizeDirection;
using platform::UserAttention;

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

// {"Physical": {width, height}} (u32) or {"Logical": {width, height}} (f64).
using SizeValue = std::variant<PhysicalSize, LogicalSize>;
// {"Physical": {x, y}} (i32) or {"Logical": {x, y}} (f64).
using PositionValue = std::variant<PhysicalPosition, LogicalPosition>;

// {"Physical": i32} or {"Logical": f64}.
struct PixelUnitValue {
  bool logical = false;
  double value = 0;
  bool operator==(const PixelUnitValue&) const = default;
};

struct WindowSizeConstraints {
  std::optional<PixelUnitValue> min_width;
  std::optional<PixelUnitValue> min_height;
  std::optional<PixelUnitValue> max_width;
  std::optional<PixelUnitValue> max_height;
  bool operator==(const WindowSizeConstraints&) const = default;
};

enum class ProgressStatus { none, normal, indeterminate, paused, error };

struct ProgressBarState {
  std::optional<ProgressStatus> status;
  std::optional<std::uint64_t> progress;
  bool operator==(const ProgressBarState&) const = default;
};

Result<SizeValue> read_size_value(const nlohmann::json& value);
Result<PositionValue> read_position_value(const nlohmann::json& value);
Result<PixelUnitValue> read_pixel_unit(const nlohmann::json& value);
// Other keys are ignored; an absent or null side has no limit.
Result<WindowSizeConstraints> read_size_constraints(const nlohmann::json& value);
// Any string: compared in lower case with the shape names; an unknown name is the default shape.
Result<CursorIcon> read_cursor_icon(const nlohmann::json& value);
Result<ProgressBarState> read_progress_bar_state(const nlohmann::json& value);
// "East", "North", "NorthEast", ... exactly.
Result<ResizeDirection> read_resize_direction(const nlohmann::json& value);
// {"type": "Critical" | "Informational"}. Null (stop asking) is the caller's to check first.
Result<UserAttention> read_user_attention(const nlohmann::json& value);

// Device pixels from either unit: logical values are multiplied by `scale` and rounded, then
// clamped to the integer range.
PhysicalSize to_physical(const SizeValue& size, double scale);
PhysicalPosition to_physical(const PositionValue& position, double scale);
std::uint32_t to_physical_length(const PixelUnitValue& unit, double scale);

// Sizes and positions as pages read them, members in the order their records declare: width
// then height, x then y.
nlohmann::ordered_json size_record(PhysicalSize size);
nlohmann::ordered_json position_record(PhysicalPosition position);

// A monitor as pages read it, keys in this order: name, size, position, workArea, scaleFactor.
std::string monitor_json(const platform::Monitor& monitor);

}  // namespace ovu
