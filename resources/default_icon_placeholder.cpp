#include "resources/default_icon.hpp"

#include <array>

namespace ovu::resources {

// Stand-in until the build decodes the icon artwork.
RgbaImage default_window_icon() {
  static const std::array<std::uint8_t, 16 * 16 * 4> pixels{};
  return {16, 16, pixels};
}

}  // namespace ovu::resources
