// The invoke endpoint's request decoding: headers and body as a page may send them.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/invoke.hpp"
#include "fuzz_check.hpp"

using namespace ovu;

namespace {

const char* const kContentTypes[] = {"application/json", "application/octet-stream",
                                     "application/json; charset=utf-8", "text/plain", ""};

// Draws 0 to 3: 0 leaves the header out, 1 sends up to 64 fuzzed bytes, and both 2 and 3 send the
// usual value. Half the draws are thus well formed, which helps inputs get past one header to
// exercise the next.
void maybe_header(FuzzedDataProvider& data, platform::SchemeRequest& request, const char* name,
                  const std::string& usual) {
  switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      break;  // missing
    case 1:
      request.headers.emplace_back(name, data.ConsumeRandomLengthString(64));
      break;
    default:
      request.headers.emplace_back(name, usual);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  platform::SchemeRequest request;
  request.method = "POST";
  request.uri = "ipc://localhost/" + data.ConsumeRandomLengthString(64);
  if (data.ConsumeBool()) {
    request.headers.emplace_back("Content-Type", data.PickValueInArray(kContentTypes));
  } else {
    maybe_header(data, request, "Content-Type", "application/json");
  }
  // Each call consumes input, so reordering these calls changes what saved inputs decode to.
  maybe_header(data, request, "Orvek-Invoke-Key", "0123456789abcdefghij");
  maybe_header(data, request, "Origin", "http://127.0.0.1:8000");
  maybe_header(data, request, "Orvek-Callback", "12");
  maybe_header(data, request, "Orvek-Error", "+13");
  // Takes all that is left, so it must follow every other draw; an exhausted input gives an empty
  // body.
  const std::string body = data.ConsumeRemainingBytesAsString();
  request.body.assign(body.begin(), body.end());

  auto decoded = bridge::decode_endpoint_request(request);
  if (!decoded) {
    fuzz::check_message(decoded.error());
    auto answer = bridge::endpoint_text_answer(500, decoded.error());
    fuzz::check(answer.status == 500, "status");
    return 0;
  }
  // The decoded body is either JSON or raw bytes. JSON must serialise to valid text both directly
  // and as an answer's body.
  if (const auto* json = std::get_if<nlohmann::json>(&decoded->body)) {
    fuzz::check_json_text(bridge::dump_lossy(*json));
    // What a command that echoes its arguments answers.
    auto answer = bridge::endpoint_answer(bridge::InvokeResponse::ok_value(*json));
    const std::string text(answer.body.begin(), answer.body.end());
    fuzz::check_json_text(text);
  } else {
    // Raw bytes must equal the body sent. If the variant held neither type, std::get would throw
    // and end the run.
    fuzz::check(std::get<platform::Bytes>(decoded->body) == request.body, "bytes changed");
  }
  return 0;
}
