// The message fallback's parse of a text a page posts.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/invoke.hpp"
#include "bridge/wire.hpp"
#include "fuzz_check.hpp"

using namespace ovu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static const Url document = *parse_absolute_url("http://127.0.0.1:8000/index.html");
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  auto message = bridge::parse_fallback_message(text, document);
  if (!message) {
    fuzz::check_message(message.error());
    return 0;
  }
  const auto& request = message->request;
  const auto* body = std::get_if<nlohmann::json>(&request.body);
  fuzz::check(body != nullptr, "fallback body is not JSON");
  const std::string json_text = bridge::dump_lossy(*body);
  fuzz::check_json_text(json_text);
  // The answer of a command that echoes its payload, as the page would evaluate it.
  const std::string script = bridge::callback_script(request.callback, json_text);
  fuzz::check(script.starts_with("window.__ORVEK_INTERNALS__.runCallback("), "callback script");
  for (const auto& [name, value] : request.headers) {
    fuzz::check(bridge::is_valid_header_name(name) && bridge::is_valid_header_value(value),
                "header let through", name);
  }
  return 0;
}
