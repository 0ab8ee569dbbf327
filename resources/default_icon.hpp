#pragma once

#include <cstdint>
#include <span>

namespace ovu::resources {

// The 16 by 16 window icon, decoded at build time from resources/icons/16x16.png: RGBA,
// non-premultiplied, rows top to bottom.
struct RgbaImage {
  std::uint32_t width;
  std::uint32_t height;
  std::span<const std::uint8_t> rgba;
};

RgbaImage default_window_icon();

}  // namespace ovu::resources
