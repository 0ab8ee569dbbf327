// Argument extraction from a page's JSON body, with the converters commands use.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/args.hpp"
#include "fuzz_check.hpp"
#include "model/json_read.hpp"
#include "platform/fake/fake_backend.hpp"

using namespace ovu;
using nlohmann::json;

namespace {

// Success passes with whatever value came out; only a failure is inspected. Its message must open
// with the wrapper naming the key and command, so for key "label" it starts "invalid args `label`
// for command `probe`: ", with the converter's own words after that.
template <class T>
void check_extraction(const Result<T>& result, std::string_view key) {
  if (result) return;
  fuzz::check_message(result.error());
  const std::string prefix = "invalid args `" + std::string(key) + "` for command `probe`: ";
  fuzz::check(result.error().starts_with(prefix), "unwrapped argument error", result.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // Built on the first input and kept for later ones, so per input only the request and its
  // invocation are new.
  static platform::fake::FakeBackend backend(platform::Profile::linux);
  static AppConfig config;
  static bridge::Services services{backend, backend.main_queue(), config, platform::Profile::linux,
                                   nullptr};
  static auto webview =
      std::make_shared<bridge::WebViewRef>(backend.main_queue(), "main", "main", false, "null");

  auto parsed = fuzz::page_json(bytes, size);
  if (!parsed) return 0;
  bridge::InvokeRequest request;
  request.command = "plugin:test|probe";
  request.body = std::move(*parsed);
  // The errors name this short "probe", not the full "plugin:test|probe" in the request; the
  // prefix in check_extraction has to match it.
  bridge::Invocation invocation{"probe", std::move(request), bridge::Responder(), webview, {},
                                services};

  // Every read runs on the same body, whether or not an earlier one failed. One number can suit
  // one key's type and not another's: 300 fits the uint32_t but exceeds the int8_t maximum of 127.
  check_extraction(bridge::arg<std::string>(invocation, "label"), "label");
  check_extraction(bridge::arg<std::uint32_t>(invocation, "eventId"), "eventId");
  check_extraction(bridge::arg<std::int8_t>(invocation, "small"), "small");
  check_extraction(bridge::arg<bool>(invocation, "flag"), "flag");
  check_extraction(bridge::opt_arg<double>(invocation, "scale"), "scale");
  check_extraction(bridge::opt_arg<std::vector<std::uint8_t>>(invocation, "bytes"), "bytes");
  check_extraction(bridge::opt_arg<std::vector<std::string>>(invocation, "names"), "names");
  check_extraction(bridge::arg<json>(invocation, "payload"), "payload");
  check_extraction(bridge::opt_arg<Color>(invocation, "color", read_color), "color");
  check_extraction(bridge::channel_arg(invocation, "onEvent"), "onEvent");
  return 0;
}
