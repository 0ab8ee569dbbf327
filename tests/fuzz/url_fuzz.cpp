// Absolute URL parsing: whatever parses serialises to a text that parses to the same URL.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "model/url.hpp"

using namespace ovu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto url = parse_absolute_url(text);
  if (!url) return 0;
  (void)url->port_or_default();
  const std::string serialized = url->serialize();
  auto again = parse_absolute_url(serialized);
  fuzz::check(again.has_value(), "serialised URL does not parse", serialized);
  fuzz::check(again->serialize() == serialized, "serialising is not stable", serialized);
  return 0;
}
