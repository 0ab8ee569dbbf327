// The shell writes JSON text faster than nlohmann where it can, and must write exactly what
// nlohmann's lossy dump writes: the same bytes for every value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_write.hpp"

namespace ovu {
namespace {

using Json = nlohmann::json;
using namespace std::string_literals;

std::string nlohmann_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(CompactJsonWriter, WritesWhatNlohmannWritesToTheByte) {
  std::vector<Json> values = {
      "plain",
      "",
      "quote \" and backslash \\ and slash /",
      "controls \b\f\n\r\t \x01 \x1f and DEL \x7f",
      "café ☕ 😀",
      "invalid \xC3 and \xED\xA0\x80 UTF-8",
      "NUL \0 inside"s,
      Json::array(),
      Json::object(),
      {1, -2, 3.5, -0.0, 1e300, 18446744073709551615u, true, false, nullptr},
      {{"b", 1}, {"a", {{"nested", {"x", {{"k\"ey", "v"}}}}}}, {"é", "\xFF"}},
      Json::binary({1, 2, 3}, 7),
  };
  // A character to escape at every place in an eight-byte word, in a long string.
  for (std::size_t at = 0; at < 18; ++at) {
    for (const char* middle : {"\"", "\\", "\n", "\xC3\xA9", "\x80"}) {
      values.push_back(std::string(at, 'a') + middle + std::string(20, 'b'));
    }
  }
  Json deep = "leaf";
  for (int i = 0; i < 300; ++i) deep = Json::array({deep, {{"level", i}}});
  values.push_back(deep);
  for (const Json& value : values) {
    const std::string expected = nlohmann_text(value);
    SCOPED_TRACE(expected.substr(0, 80));
    EXPECT_EQ(compact_json(value), expected);
  }
  const nlohmann::ordered_json ordered = {{"z", "\"last\" first"}, {"a", {1, "two"}}};
  EXPECT_EQ(compact_json(ordered),
            ordered.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace
}  // namespace ovu
