// Build-time tool: packs PNG images, unchanged, into one Windows icon file (.ico), each entry
// declared with 1 plane, 32 bits per pixel and colour count 0; Windows reads PNG entries as
// they are. Only 8-bit RGBA, non-interlaced images of at most 256 by 256 pixels are taken,
// since that is what the icon directory can describe and what the shell draws with alpha.
// Usage: pack_ico <output.ico> <input.png>...

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "write_output.hpp"

namespace {

struct Png {
  std::string path;
  std::vector<unsigned char> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::uint32_t big_endian32(const std::vector<unsigned char>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Reads the file and its IHDR chunk; an empty text when it is usable, otherwise why not.
std::string read_png(Png& png) {
  std::ifstream file(png.path, std::ios::binary);
  if (!file) return "cannot read the file";
  png.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Signature (8), IHDR length (4) and type (4), then 13 bytes of header data.
  if (png.bytes.size() < 33) return "not a PNG file";
  for (std::size_t i = 0; i < sizeof kSignature; ++i) {
    if (png.bytes[i] != kSignature[i]) return "not a PNG file";
  }
  if (big_endian32(png.bytes, 8) != 13 ||
      std::string(png.bytes.begin() + 12, png.bytes.begin() + 16) != "IHDR")
    return "no image header";
  png.width = big_endian32(png.bytes, 16);
  png.height = big_endian32(png.bytes, 20);
  const unsigned bit_depth = png.bytes[24];
  const unsigned colour_type = png.bytes[25];
  const unsigned interlace = png.bytes[28];
  if (png.width == 0 || png.height == 0 || png.width > 256 || png.height > 256)
    return "size outside 1 to 256 pixels";
  if (bit_depth != 8 || colour_type != 6) return "not 8-bit RGBA";
  if (interlace != 0) return "interlaced";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <output.ico> <input.png>...\n", argv[0]);
    return 2;
  }
  std::vector<Png> images;
  for (int i = 2; i < argc; ++i) {
    Png png;
    png.path = argv[i];
    if (auto problem = read_png(png); !problem.empty()) {
      std::fprintf(stderr, "pack_ico: %s: %s\n", argv[i], problem.c_str());
      return 1;
    }
    images.push_back(std::move(png));
  }
  if (images.size() > 0xFFFF) {
    std::fprintf(stderr, "pack_ico: too many images\n");
    return 1;
  }

  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon, not a cursor
  put16(out, static_cast<std::uint32_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const auto& png : images) {
    // The directory writes 256 as 0.
    out += static_cast<char>(png.width & 0xFF);
    out += static_cast<char>(png.height & 0xFF);
    out += '\0';     // colour count: not a palette image
    out += '\0';     // reserved
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<std::uint32_t>(png.bytes.size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(png.bytes.size());
  }
  for (const auto& png : images) out.append(png.bytes.begin(), png.bytes.end());

  return ovu::tools::write_output(argv[1], out, "pack_ico") ? 0 : 1;
}
