// The window-settings readers: the text reader and the object reader agree on every text
// without repeated keys.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "model/json_read.hpp"
#include "model/window_settings.hpp"

using namespace ovu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto from_raw_text = read_window_settings(text);
  if (!from_raw_text) fuzz::check_message(from_raw_text.error());

  auto parsed = parse_page_json(text);
  if (!parsed) return 0;
  // Written back by the library: no repeated keys, members in key order, which is the order the
  // object reader uses.
  const std::string canonical =
      parsed->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto value = nlohmann::json::parse(canonical);
  auto from_text = read_window_settings(std::string_view(canonical));
  auto from_object = read_window_settings(value);
  fuzz::check(from_text.ok() == from_object.ok(), "readers disagree on success", canonical);
  if (from_text.ok()) {
    fuzz::check(*from_text == *from_object, "readers disagree on the settings", canonical);
  } else {
    fuzz::check_message(from_object.error());
    fuzz::check(from_text.error() == from_object.error(), "readers disagree on the error",
                canonical);
  }
  return 0;
}
