// The value decoders for colours, themes, title bar styles and window effects, and those of the
// window commands: sizes, positions, size limits, cursor shapes, progress, edges, attention.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "model/json_read.hpp"
#include "model/values.hpp"
#include "model/window_values.hpp"

using namespace ovu;

namespace {

template <class T>
void check_read(const Result<T>& result) {
  if (!result) fuzz::check_message(result.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  auto parsed = fuzz::page_json(bytes, size);
  if (!parsed) return 0;
  const nlohmann::json& value = *parsed;
  check_read(read_color(value));
  check_read(read_theme(value));
  check_read(read_title_bar_style(value));
  check_read(read_window_effects(value));
  check_read(read_size_value(value));
  check_read(read_position_value(value));
  check_read(read_pixel_unit(value));
  check_read(read_size_constraints(value));
  check_read(read_cursor_icon(value));
  check_read(read_progress_bar_state(value));
  check_read(read_resize_direction(value));
  check_read(read_user_attention(value));
  // Whatever was decoded converts to device pixels without overflow at any scale.
  if (auto size = read_size_value(value)) (void)to_physical(*size, 1e308);
  if (auto position = read_position_value(value)) (void)to_physical(*position, -1e308);
  fuzz::check_message(describe_json_type(value));
  return 0;
}
