#pragma once

// The image value pages send wherever an icon is wanted, and the checks an image passes before
// it becomes a system icon.

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "bridge/resources.hpp"
#include "platform/platform.hpp"

namespace ovu::bridge {

inline constexpr std::string_view kJsImageMismatch =
    "data did not match any variant of untagged enum JsImage";

// An array whose every element is an integer from 0 to 255.
Result<platform::Bytes> read_byte_array(const nlohmann::json& value);

// The forms, tried in order: a string (a file path), an array of bytes (an encoded image), a
// number (the rid of an image in `table`), an object {rgba, width, height} (raw pixels, taken
// without checks). The shell has no image decoders, so the first two are refused.
Result<platform::Image> read_js_image(const nlohmann::json& value, const ResourceTable& table);

// Zero dimensions, a byte count that is not whole pixels, dimensions that disagree with the
// pixel count; in that order, each with its own text. The caller adds its prefix.
Status check_icon(const platform::Image& image);

}  // namespace ovu::bridge
