// The image value a page sends wherever an icon is wanted, read against a table that holds one
// image, and the icon checks on whatever it yields.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "bridge/js_image.hpp"
#include "fuzz_check.hpp"
#include "model/json_read.hpp"

using namespace ovu;

namespace {

// Rids 0, 1, 2, ... so that seeds can name the image and its neighbours.
bridge::ResourceTable& table() {
  static bridge::ResourceTable* t = [] {
    auto* made = new bridge::ResourceTable(
        [next = std::uint32_t{0}](std::span<std::uint8_t> out) mutable -> Status {
          for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<std::uint8_t>(next >> (8 * i));
          ++next;
          return ok_status();
        });
    (void)made->add(std::make_shared<bridge::ImageResource>(platform::Image{1, 1, {1, 2, 3, 4}}));
    (void)made->add(std::make_shared<bridge::Resource>());
    return made;
  }();
  return *t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  auto parsed = fuzz::page_json(bytes, size);
  if (!parsed) return 0;
  auto image = bridge::read_js_image(*parsed, table());
  if (!image) {
    fuzz::check_message(image.error());
    return 0;
  }
  if (auto icon = bridge::check_icon(*image); icon) {
    fuzz::check(std::uint64_t{image->width} * image->height * 4 == image->rgba.size(),
                "icon checks passed an image whose size does not fit its bytes");
  } else {
    fuzz::check_message(icon.error());
  }
  return 0;
}
