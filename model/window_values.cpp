/*
 * Turns the JSON that pages send for sizes, positions, limits, cursors, progress and attention
 * into typed values, and turns sizes, positions and monitors back into JSON. Values tagged with a
 * unit go through unit_variant, which picks the unit and hands on the inner JSON; records go
 * through read_record, which walks a table of field names and calls back with each value. A fault
 * is returned at once, so a caller gets a whole value or the first fault met. Several readers cast
 * a table index to an enum, so those tables and enums must keep the same order.
 */
#include "model/window_values.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "model/json_read.hpp"

namespace ovu {

using nlohmann::json;

namespace {

// The index is the unit: unit_variant tests for index 1 to report a logical value, so swapping the
// names would swap the units.
constexpr std::array<std::string_view, 2> kUnitNames = {"Physical", "Logical"};

// Lower case without separators, because read_cursor_icon lowers the incoming name before
// comparing. The index is cast to CursorIcon, so a new shape must take the same place here and in
// the enum.
constexpr std::array<std::string_view, 35> kCursorNames = {
    "default", "crosshair", "hand",       "arrow",       "move",       "text",         "wait",
    "help",    "progress",  "notallowed", "contextmenu", "cell",       "verticaltext", "alias",
    "copy",    "nodrop",    "grab",       "grabbing",    "allscroll",  "zoomin",       "zoomout",
    "eresize", "nresize",   "neresize",   "nwresize",    "sresize",    "seresize",     "swresize",
    "wresize", "ewresize",  "nsresize",   "neswresize",  "nwseresize", "colresize",    "rowresize",
};

// The index is cast to ResizeDirection, so the order carries meaning even though it looks merely
// alphabetical.
constexpr std::array<std::string_view, 8> kResizeNames = {
    "East", "North", "NorthEast", "NorthWest", "South", "SouthEast", "SouthWest", "West"};

// Same order as ProgressStatus: "paused" is index 3, which the cast turns into
// ProgressStatus::paused.
constexpr std::array<std::string_view, 5> kProgressNames = {"none", "normal", "indeterminate",
                                                            "paused", "error"};

// Cast by index to UserAttention, so the order must match that enum.
constexpr std::array<std::string_view, 2> kAttentionNames = {"Critical", "Informational"};

// Copies the views, not their characters, into the list that unknown_variant takes. The tables are
// constants, so the views stay valid.
template <std::size_t N>
std::vector<std::string_view> names_of(const std::array<std::string_view, N>& names) {
  return {names.begin(), names.end()};
}

// Finds a string's position in a name table, letter case included; callers cast that index to
// their enum. A value that is not a string is a type error, while a string outside the table is
// passed to unknown_variant with the accepted names.
template <std::size_t N>
Result<std::size_t> exact_name(const json& value, const std::array<std::string_view, N>& names,
                               std::string_view expected) {
  if (!value.is_string()) return type_error(value, expected);
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return i;
  }
  return unknown_variant(text, names_of(names));
}

// A record given as an object (undeclared keys ignored) or as an array of its fields in order.
// `read(i, value)` reads field i; `required` says which fields must be there. Null counts as
// present: the field's reader decides what it means.
template <std::size_t N, class ReadField>
Status read_record(const json& value, const std::array<std::string_view, N>& fields,
                   const std::array<bool, N>& required, std::string_view expected, ReadField read) {
  if (value.is_array()) {
    // An array cannot skip a field, so the shortest accepted length reaches the last required one.
    // With {true, true} that is 2; with no required field it is 0 and [] is accepted.
    std::size_t needed = 0;
    for (std::size_t i = 0; i < N; ++i) {
      if (required[i]) needed = i + 1;
    }
    // For a logical size, [800] and [800, 600, 1] both fail here before any field is read, with
    // "struct LogicalSize with 2 elements" as the expected text.
    if (value.size() < needed || value.size() > N) {
      return length_error(value.size(), std::string(expected) + " with " + std::to_string(N) +
                                            (N == 1 ? " element" : " elements"));
    }
    // Fields beyond the end of a shorter array are optional; they are not read and keep the value
    // the caller gave them.
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto status = read(i, value[i]); !status) return status;
    }
    return ok_status();
  }
  if (!value.is_object()) return type_error(value, expected);
  // Fields are looked up in table order, not in the object's order, and so is the first fault: the
  // size {"height": "tall"} reports the missing width, not the bad height.
  for (std::size_t i = 0; i < N; ++i) {
    auto it = value.find(fields[i]);
    if (it == value.end()) {
      if (required[i]) return missing_field(fields[i]);
      continue;
    }
    if (auto status = read(i, *it); !status) return status;
  }
  return ok_status();
}

// {"Physical": ...} or {"Logical": ...}: the one key names the unit.
Result<std::pair<bool, const json*>> unit_variant(const json& value, std::string_view expected) {
  if (!value.is_object()) return type_error(value, expected);
  // An empty object and one that names both units fail here, so neither unit wins by chance.
  if (value.size() != 1) {
    return error("invalid length " + std::to_string(value.size()) + ", expected " +
                 std::string(expected) + " (a map with exactly one key)");
  }
  const auto it = value.begin();
  for (std::size_t i = 0; i < kUnitNames.size(); ++i) {
    // The bool is true for index 1, the logical unit. The pointer refers into the given JSON, so
    // the result must not outlive it.
    if (it.key() == kUnitNames[i]) return std::pair<bool, const json*>(i == 1, &it.value());
  }
  return unknown_variant(it.key(), names_of(kUnitNames));
}

// Stores the reader's value on success; on failure the target is left as it was and the error is
// passed on as a Status. Both the target and the reader fix T, so their types must agree.
template <class T>
Status read_into(const json& value, T& out, Result<T> (*reader)(const json&)) {
  auto read = reader(value);
  if (!read) return Error{read.error()};
  out = *read;
  return ok_status();
}

// A plain function around the template, so that its address can be given to read_into. The next
// two serve the same purpose.
Result<std::uint32_t> read_u32(const json& value) {
  return read_integer<std::uint32_t>(value);
}
Result<std::int32_t> read_i32(const json& value) {
  return read_integer<std::int32_t>(value);
}
Result<std::uint64_t> read_u64(const json& value) {
  return read_integer<std::uint64_t>(value);
}

// NaN compares false with both limits and would reach the rounding unchanged, so it becomes 0
// first. An infinity ends at the limit on its side.
double clamp_to(double value, double low, double high) {
  if (std::isnan(value)) return 0;
  return value < low ? low : (value > high ? high : value);
}

std::uint32_t physical_length(double logical, double scale) {
  return static_cast<std::uint32_t>(
      std::llround(clamp_to(logical * scale, 0, std::numeric_limits<std::uint32_t>::max())));
}

// Keeps negative values, as a position may lie left of or above the origin. Halves round away from
// zero: -10.5 at scale 1 gives -11.
std::int32_t physical_coordinate(double logical, double scale) {
  return static_cast<std::int32_t>(
      std::llround(clamp_to(logical * scale, std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

// Settles the unit first, then reads both fields with that unit's number type. The inner record
// may be an array, so {"Logical": [800, 600]} equals {"Logical": {"width": 800, "height": 600}}.
Result<SizeValue> read_size_value(const json& value) {
  auto variant = unit_variant(value, "a `Physical` or `Logical` size");
  if (!variant) return Error{variant.error()};
  const auto& [logical, inner] = *variant;
  constexpr std::array<std::string_view, 2> fields = {"width", "height"};
  if (logical) {
    LogicalSize size;
    auto status = read_record(
        *inner, fields, {true, true}, "struct LogicalSize", [&](std::size_t i, const json& v) {
          // Both branches name a field, so the conditional yields the field itself and read_into
          // writes straight into it.
          return read_into(v, i == 0 ? size.width : size.height, &read_double);
        });
    if (!status) return Error{status.error()};
    return SizeValue(size);
  }
  PhysicalSize size;
  auto status = read_record(*inner, fields, {true, true}, "struct PhysicalSize",
                            [&](std::size_t i, const json& v) {
                              return read_into(v, i == 0 ? size.width : size.height, &read_u32);
                            });
  if (!status) return Error{status.error()};
  return SizeValue(size);
}

Result<PositionValue> read_position_value(const json& value) {
  auto variant = unit_variant(value, "a `Physical` or `Logical` position");
  if (!variant) return Error{variant.error()};
  const auto& [logical, inner] = *variant;
  constexpr std::array<std::string_view, 2> fields = {"x", "y"};
  if (logical) {
    LogicalPosition position;
    auto status = read_record(*inner, fields, {true, true}, "struct LogicalPosition",
                              [&](std::size_t i, const json& v) {
                                return read_into(v, i == 0 ? position.x : position.y, &read_double);
                              });
    if (!status) return Error{status.error()};
    return PositionValue(position);
  }
  PhysicalPosition position;
  auto status = read_record(*inner, fields, {true, true}, "struct PhysicalPosition",
                            [&](std::size_t i, const json& v) {
                              return read_into(v, i == 0 ? position.x : position.y, &read_i32);
                            });
  if (!status) return Error{status.error()};
  return PositionValue(position);
}

// The tag wraps a bare number here, not a record: {"Logical": 12.5} gives {true, 12.5}.
Result<PixelUnitValue> read_pixel_unit(const json& value) {
  auto variant = unit_variant(value, "a `Physical` or `Logical` pixel value");
  if (!variant) return Error{variant.error()};
  const auto& [logical, inner] = *variant;
  if (logical) {
    auto number = read_double(*inner);
    if (!number) return Error{number.error()};
    return PixelUnitValue{true, *number};
  }
  auto number = read_i32(*inner);
  if (!number) return Error{number.error()};
  // A double holds every i32 exactly, so both units share one field without loss.
  return PixelUnitValue{false, static_cast<double>(*number)};
}

// Each side carries its own unit, so a logical minimum may stand beside a physical maximum. The
// sides are not compared: a minimum above its maximum is returned as given.
Result<WindowSizeConstraints> read_size_constraints(const json& value) {
  WindowSizeConstraints out;
  constexpr std::array<std::string_view, 4> fields = {"minWidth", "minHeight", "maxWidth",
                                                      "maxHeight"};
  // Same order as the field names: index i selects both the name and the place its value is
  // stored.
  std::array<std::optional<PixelUnitValue>*, 4> slots = {&out.min_width, &out.min_height,
                                                         &out.max_width, &out.max_height};
  auto status = read_record(value, fields, {false, false, false, false},
                            "struct WindowSizeConstraints", [&](std::size_t i, const json& v) {
                              // Null leaves the slot empty, so [null, null, {"Physical": 900}]
                              // sets a maximum width alone.
                              if (v.is_null()) return ok_status();
                              auto unit = read_pixel_unit(v);
                              if (!unit) return Status(Error{unit.error()});
                              *slots[i] = *unit;
                              return ok_status();
                            });
  if (!status) return Error{status.error()};
  return out;
}

// "NotAllowed" is lowered to "notallowed" and found at index 9; "not-allowed" matches nothing and
// gives the default shape. A value that is not a string is the one error.
Result<CursorIcon> read_cursor_icon(const json& value) {
  if (!value.is_string()) return type_error(value, "a cursor icon name");
  const std::string name = ascii_lower(value.get_ref<const std::string&>());
  for (std::size_t i = 0; i < kCursorNames.size(); ++i) {
    if (kCursorNames[i] == name) return static_cast<CursorIcon>(i);
  }
  return CursorIcon::default_;
}

// Absent and null fields stay empty, so a caller can tell "not given" from a status of none or a
// progress of 0. No upper limit is put on the progress here.
Result<ProgressBarState> read_progress_bar_state(const json& value) {
  ProgressBarState out;
  constexpr std::array<std::string_view, 2> fields = {"status", "progress"};
  auto status = read_record(value, fields, {false, false}, "struct ProgressBarState",
                            [&](std::size_t i, const json& v) -> Status {
                              if (v.is_null()) return ok_status();
                              if (i == 0) {
                                auto index = exact_name(v, kProgressNames, "a progress status");
                                if (!index) return Error{index.error()};
                                out.status = static_cast<ProgressStatus>(*index);
                                return ok_status();
                              }
                              auto progress = read_u64(v);
                              if (!progress) return Error{progress.error()};
                              out.progress = *progress;
                              return ok_status();
                            });
  if (!status) return Error{status.error()};
  return out;
}

Result<ResizeDirection> read_resize_direction(const json& value) {
  auto index = exact_name(value, kResizeNames, "a resize direction");
  if (!index) return Error{index.error()};
  return static_cast<ResizeDirection>(*index);
}

Result<UserAttention> read_user_attention(const json& value) {
  // A starting value that a successful read has replaced, because the one field is required and a
  // null in it is a type error.
  UserAttention out = UserAttention::critical;
  constexpr std::array<std::string_view, 1> fields = {"type"};
  auto status = read_record(value, fields, {true}, "struct UserAttentionType",
                            [&](std::size_t, const json& v) -> Status {
                              auto index = exact_name(v, kAttentionNames, "a user attention type");
                              if (!index) return Error{index.error()};
                              out = static_cast<UserAttention>(*index);
                              return ok_status();
                            });
  if (!status) return Error{status.error()};
  return out;
}

PhysicalSize to_physical(const SizeValue& size, double scale) {
  if (const auto* physical = std::get_if<PhysicalSize>(&size)) return *physical;
  const auto& logical = std::get<LogicalSize>(size);
  return {physical_length(logical.width, scale), physical_length(logical.height, scale)};
}

PhysicalPosition to_physical(const PositionValue& position, double scale) {
  if (const auto* physical = std::get_if<PhysicalPosition>(&position)) return *physical;
  const auto& logical = std::get<LogicalPosition>(position);
  return {physical_coordinate(logical.x, scale), physical_coordinate(logical.y, scale)};
}

// A physical value uses scale 1 but still passes through the clamp, so a physical -20 gives 0.
std::uint32_t to_physical_length(const PixelUnitValue& unit, double scale) {
  return physical_length(unit.value, unit.logical ? scale : 1.0);
}

// The ordered type keeps the written order; plain json would sort the keys and put height first.
nlohmann::ordered_json size_record(PhysicalSize size) {
  return {{"width", size.width}, {"height", size.height}};
}

nlohmann::ordered_json position_record(PhysicalPosition position) {
  return {{"x", position.x}, {"y", position.y}};
}

std::string monitor_json(const platform::Monitor& monitor) {
  using ordered = nlohmann::ordered_json;
  const auto size = size_record;
  const auto position = position_record;
  // Keys appear in the order of the assignments below, so moving one changes the text that pages
  // receive.
  ordered out = ordered::object();
  // The key is present even without a name, with null as its value. Both branches are built as
  // ordered values because the conditional needs one type.
  out["name"] = monitor.name ? ordered(*monitor.name) : ordered(nullptr);
  out["size"] = size(monitor.size);
  out["position"] = position(monitor.position);
  out["workArea"] = ordered{{"position", position(monitor.work_area_position)},
                            {"size", size(monitor.work_area_size)}};
  out["scaleFactor"] = monitor.scale_factor;
  // A device name is the window system's text, not necessarily UTF-8.
  return out.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

}  // namespace ovu
