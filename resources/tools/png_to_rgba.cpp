// Build-time tool: decodes a PNG into 8-bit non-premultiplied RGBA and writes the C++ source
// of ovu::resources::default_window_icon() holding those pixels.
// Usage: png_to_rgba <input.png> <output.cpp>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "write_output.hpp"

// Exits with 2 on a wrong argument count, 1 when reading or writing fails and 0 otherwise. The
// output is written last, so a PNG that fails to decode leaves it untouched.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <input.png> <output.cpp>\n", argv[0]);
    return 2;
  }
  // libpng's simplified API needs the structure zeroed and its version set before the first call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    std::fprintf(stderr, "png_to_rgba: %s: %s\n", argv[1], image.message);
    return 1;
  }
  // Has to precede PNG_IMAGE_SIZE, which counts by format: four bytes a pixel, so 16 by 16 gives
  // 1024.
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without padding.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "png_to_rgba: %s: %s\n", argv[1], image.message);
    return 1;
  }

  std::string out;
  out += "// Generated at build time from the 16 by 16 icon artwork; edit the PNG, not this.\n";
  out += "#include \"resources/default_icon.hpp\"\n\n#include <array>\n#include <cstdint>\n\n";
  out += "namespace ovu::resources {\n\nnamespace {\n\n";
  out += "constexpr std::array<std::uint8_t, " + std::to_string(pixels.size()) + "> kPixels{\n";
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    out += (i % 16 == 0) ? "    " : " ";
    out += std::to_string(pixels[i]) + ",";
    // Ends a row after 16 values, which is four pixels, or after the last value.
    if (i % 16 == 15 || i + 1 == pixels.size()) out += "\n";
  }
  out += "};\n\n}  // namespace\n\n";
  out += "RgbaImage default_window_icon() {\n  return {" + std::to_string(image.width) + ", " +
         std::to_string(image.height) + ", kPixels};\n}\n\n}  // namespace ovu::resources\n";

  return ovu::tools::write_output(argv[2], out, "png_to_rgba") ? 0 : 1;
}
