// The value decoders for colours, themes, title bar styles and window effects.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "model/json_read.hpp"
#include "model/values.hpp"

using namespace ovu;

namespace {

template <class T>
void check_read(const Result<T>& result) {
  if (!result) fuzz::check_message(result.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto parsed = parse_page_json(text);
  if (!parsed) {
    fuzz::check_message(parsed.error());
    return 0;
  }
  const nlohmann::json& value = *parsed;
  check_read(read_color(value));
  check_read(read_theme(value));
  check_read(read_title_bar_style(value));
  check_read(read_window_effects(value));
  fuzz::check_message(describe_json_type(value));
  return 0;
}
