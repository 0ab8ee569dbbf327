/*
 * Lets a page store raw RGBA pixels as an image and read the pixels or the size back. `new` puts
 * an ImageResource into the calling web view's resource table and answers its rid; `rgba` and
 * `size` take that rid, find the image through image_arg and send JSON text through answer_with.
 * The two commands for encoded bytes and file paths answer with a fixed error.
 */
#include "commands/image/image_group.hpp"

#include <memory>
#include <string>

#include "bridge/command_kinds.hpp"
#include "bridge/js_image.hpp"
#include "bridge/wire.hpp"

namespace ovu::commands {

namespace {

using bridge::arg;
using bridge::ImageResource;
using bridge::Invocation;
using Json = nlohmann::json;

// The shell decodes no image files, so a page must send pixels.
constexpr std::string_view kFromBytesUnsupported =
    "creating an image from encoded bytes is not supported: this shell has no image decoders; "
    "send RGBA pixels to `new` instead";
constexpr std::string_view kFromPathUnsupported =
    "creating an image from a file path is not supported: this shell has no image decoders; "
    "send RGBA pixels to `new` instead";

// A missing or malformed `rid` and a failed lookup both come back as errors. The shared pointer
// keeps the image alive while the caller reads from it.
Result<std::shared_ptr<ImageResource>> image_arg(const Invocation& inv) {
  auto rid = arg<std::uint32_t>(inv, "rid");
  if (!rid) return error(rid.error());
  return inv.webview->resources().get<ImageResource>(*rid);
}

// Settles the call once, with the error or with the text. The text goes out as finished JSON, so
// whatever is passed here must already be valid JSON.
void answer_with(Invocation& inv, Result<std::string> json_text) {
  if (!json_text) return inv.responder.reject(json_text.error());
  inv.responder.respond(bridge::InvokeResponse::ok_json(std::move(*json_text)));
}

}  // namespace

bridge::CommandGroup image_group() {
  return bridge::CommandGroup(
      "image",
      {
          bridge::call("new",
                       [](const Invocation& inv) -> Result<Json> {
                         // The arguments are decoded one after another and the first failure ends
                         // the call, so the table gains an entry only once all three have been
                         // read.
                         auto rgba = arg<platform::Bytes>(inv, "rgba", bridge::read_byte_array);
                         if (!rgba) return error(rgba.error());
                         auto width = arg<std::uint32_t>(inv, "width");
                         if (!width) return error(width.error());
                         auto height = arg<std::uint32_t>(inv, "height");
                         if (!height) return error(height.error());
                         // No check of the bytes against the size here: an image is checked
                         // when something turns it into an icon.
                         auto rid = inv.webview->resources().add(std::make_shared<ImageResource>(
                             platform::Image{*width, *height, std::move(*rgba)}));
                         if (!rid) return error(rid.error());
                         return Json(*rid);
                       }),
          bridge::custom("rgba",
                         [](Invocation& inv) {
                           auto image = image_arg(inv);
                           if (!image) return inv.responder.reject(image.error());
                           answer_with(inv, bridge::bytes_to_json_array((*image)->image().rgba));
                         }),
          bridge::custom("size",
                         [](Invocation& inv) {
                           auto image = image_arg(inv);
                           if (!image) return inv.responder.reject(image.error());
                           const auto& img = (*image)->image();
                           // An image 2 wide and 3 high answers {"width":2,"height":3}; both
                           // values are integers, so the text needs no escaping.
                           answer_with(inv, "{\"width\":" + std::to_string(img.width) +
                                                ",\"height\":" + std::to_string(img.height) + "}");
                         }),
          bridge::call("from_bytes",
                       [](const Invocation&) -> Result<Json> {
                         return error(std::string(kFromBytesUnsupported));
                       }),
          bridge::call("from_path",
                       [](const Invocation&) -> Result<Json> {
                         return error(std::string(kFromPathUnsupported));
                       }),
      });
}

}  // namespace ovu::commands
