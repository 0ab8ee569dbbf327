/*
 * Turns the JSON a page sends for an image into RGBA pixels, and checks pixels before they become
 * an icon. read_js_image tries one form after another; the helpers drop the reader's own error, so
 * a value that fits no form ends in one general text. Only check_icon compares size with data.
 */
#include "bridge/js_image.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "model/json_read.hpp"
#include "model/values.hpp"

namespace ovu::bridge {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kByte = "an integer from 0 to 255";

std::optional<platform::Bytes> as_bytes(const Json& value) {
  auto bytes = read_byte_array(value);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Empty for whatever read_integer refuses as a 32-bit unsigned value; the reason is lost, since
// callers only ask whether the form fits.
std::optional<std::uint32_t> as_u32(const Json& value) {
  auto number = read_integer<std::uint32_t>(value);
  if (!number) return std::nullopt;
  return *number;
}

// The raw-pixels form; other keys are ignored.
std::optional<platform::Image> as_pixels(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto rgba = value.find("rgba");
  auto width = value.find("width");
  auto height = value.find("height");
  if (rgba == value.end() || width == value.end() || height == value.end()) return std::nullopt;
  auto bytes = as_bytes(*rgba);
  auto w = as_u32(*width);
  auto h = as_u32(*height);
  if (!bytes || !w || !h) return std::nullopt;
  return platform::Image{*w, *h, std::move(*bytes)};
}

}  // namespace

// Stops at the first bad element. An empty array is valid and gives empty bytes.
Result<platform::Bytes> read_byte_array(const Json& value) {
  if (!value.is_array()) return type_error(value, "an array of integers from 0 to 255");
  platform::Bytes out;
  out.reserve(value.size());
  for (const auto& element : value) {
    // Two kinds of error: 1.5 or "7" has the wrong type, while 300 is an integer outside the
    // range.
    if (!element.is_number_integer()) return type_error(element, kByte);
    auto byte = read_integer<std::uint8_t>(element);
    if (!byte) return value_error(element, kByte);
    out.push_back(*byte);
  }
  return out;
}

Result<platform::Image> read_js_image(const Json& value, const ResourceTable& table) {
  if (value.is_string()) return error("expected RGBA image data, found a file path");
  // [1, 2] and even [] are refused here as raw bytes; [1, 300] is not a byte array and falls
  // through to the general mismatch.
  if (value.is_array() && as_bytes(value))
    return error("expected RGBA image data, found raw bytes");
  if (value.is_number()) {
    // A number that cannot be a rid falls through to the mismatch, but a rid the table refuses
    // returns the table's own error.
    if (auto rid = as_u32(value)) {
      auto image = table.get<ImageResource>(*rid);
      if (!image) return error(image.error());
      return (*image)->image();
    }
  }
  if (auto pixels = as_pixels(value)) return std::move(*pixels);
  return error(std::string(kJsImageMismatch));
}

Status check_icon(const platform::Image& image) {
  const std::string w = std::to_string(image.width);
  const std::string h = std::to_string(image.height);
  // Must come first: 0x5 with no data would pass the later checks, as 0 pixels equal 0.
  if (image.width == 0 || image.height == 0) {
    return error("The specified dimensions (" + w + "x" + h + ") must be greater than zero.");
  }
  const std::size_t length = image.rgba.size();
  if (length % 4 != 0) {
    return error("The length of the `rgba` argument (" + std::to_string(length) +
                 ") isn't divisible by 4, making it impossible to interpret as 32bpp RGBA "
                 "pixels.");
  }
  const std::uint64_t pixels = length / 4;
  // Widened before multiplying: 65536x65536 would wrap to 0 in 32 bits. For 2x2, 16 bytes give 4
  // pixels and pass; 12 bytes give 3 and fail.
  const std::uint64_t expected = std::uint64_t{image.width} * image.height;
  if (pixels != expected) {
    return error("The specified dimensions (" + w + "x" + h +
                 ") don't match the number of pixels supplied by the `rgba` argument (" +
                 std::to_string(pixels) + "). For those dimensions, the expected pixel count is " +
                 std::to_string(expected) + ".");
  }
  return ok_status();
}

}  // namespace ovu::bridge
