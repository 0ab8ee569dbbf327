// A page's JSON as the shell reads it, held to nlohmann's reading of the same text: the same
// value in every type and bit, or the same refusal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "model/json_quick.hpp"
#include "model/json_read.hpp"
#include "model/json_write.hpp"
#include "tests/json_identical.hpp"

using namespace ovu;
using Json = nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto read = parse_page_json(text);
  // The reader of texts ended by a NUL, and the one in place, must agree with it in every value
  // and refusal; the one in place leaves a text it declines as it was.
  const auto agrees = [&read](const Result<Json>& other) {
    return read.ok() == other.ok() &&
           (read.ok() ? testing::identical(*read, *other) : read.error() == other.error());
  };
  const std::string terminated(text);
  fuzz::check(agrees(parse_terminated_page_json(terminated)), "the readers differ", text);
  std::string in_place(text);
  if (!read_json_quickly_in_place(in_place.data(), in_place.size())) {
    fuzz::check(in_place == text, "a declined text was changed", text);
  }
  in_place = text;
  fuzz::check(agrees(parse_page_json_in_place(in_place.data(), in_place.size())),
              "the reader in place differs", text);
  if (json_nests_deeper_than(text, kMaxJsonDepth)) {
    fuzz::check(!read && read.error() == kJsonTooDeepMessage, "deep text not refused");
    return 0;
  }
  Json expected;
  try {
    expected = Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    fuzz::check(!read, "accepted a text nlohmann refuses", text);
    fuzz::check(read.error() == json_error_text(e), "another refusal", read.error());
    return 0;
  }
  fuzz::check(read.ok(), "refused a text nlohmann reads", text);
  fuzz::check(testing::identical(*read, expected), "read another value", text);
  fuzz::check(compact_json(*read) == expected.dump(-1, ' ', false, Json::error_handler_t::replace),
              "written otherwise than nlohmann writes it", text);
  return 0;
}
