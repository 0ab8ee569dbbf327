#pragma once

#include <cstdint>
#include <vector>

namespace ovu::platform {

using Bytes = std::vector<std::uint8_t>;

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;  // non-premultiplied, rows top to bottom
};

}  // namespace ovu::platform
