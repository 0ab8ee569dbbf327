// A page's JSON is read by a fast reader where it can, and by nlohmann otherwise; either way the
// value, and every refusal's text, must be nlohmann's.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_quick.hpp"
#include "model/json_read.hpp"
#include "tests/json_identical.hpp"

namespace ovu {
namespace {

using Json = nlohmann::json;
using namespace std::string_literals;

// Reading in place, from a copy: a text it refuses must be left as it was.
Result<Json> parse_copy_in_place(std::string_view text) {
  std::string copy(text);
  auto read = parse_page_json_in_place(copy.data(), copy.size());
  if (!read) {
    EXPECT_EQ(copy, text);
  }
  return read;
}

// Every reader, each given texts that are std::strings and so followed by a NUL.
using Reader = Result<Json> (*)(std::string_view);
constexpr Reader kReaders[] = {parse_page_json, parse_terminated_page_json, parse_copy_in_place};

// A long string with `middle` after `at` ASCII letters, and more of them after it: the readers
// go through long strings by blocks of bytes, and what they must notice can sit anywhere in one.
std::string long_string(std::size_t at, std::string_view middle) {
  return "\"" + std::string(at, 'a') + std::string(middle) + std::string(40, 'b') + "\"";
}

// `cases`, and a long string with each of `middles` at every place around the blocks' edges.
template <std::size_t N, std::size_t M>
std::vector<std::string> with_long_strings(const std::string (&cases)[N],
                                           const char* const (&middles)[M]) {
  std::vector<std::string> texts(std::begin(cases), std::end(cases));
  for (const std::size_t at : {7, 8, 9, 15, 16, 17, 31, 32, 33}) {
    for (const char* middle : middles) texts.push_back(long_string(at, middle));
  }
  return texts;
}

// An array long enough to grow in the reader's own steps, of numbers of every kind.
std::string many_numbers(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    text += (i > 0 ? "," : "") + std::to_string(i % 3 == 0 ? i : -i) + (i % 7 == 0 ? ".5" : "");
  }
  return text + "]";
}

TEST(PageJsonReader, ReadsWhatNlohmannReadsExactly) {
  const std::string cases[] = {
      R"({"cmd":"plugin:path|normalize","callback":3812345678,"payload":{"path":"/a/b"}})",
      // Integer or double, signed or unsigned, as nlohmann types them.
      "[0,-0,5,-5,0.5,-0.0,1e2,1E-2,12.5e+1]",
      "[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]",
      "[4.9e-324,2.2250738585072014e-308,1.7976931348623157e308,0."
      "1000000000000000055511151231257827]",
      R"(["\u00e9\ud83d\ude00\n\"\\\/", "café", "\u0000"])",
      R"({"a":1,"a":[true,false,null],"b":{}})",  // a repeated key keeps its last value
      "\xEF\xBB\xBF{\"bom\":1}",                  // nlohmann skips a byte order mark
      " \t\r\n[ ] ",
      "{}\0{}"s,  // nlohmann ends the text at a NUL byte
      "[\"a\",\"b\"]\0[\"c\"]"s,
      "[" + long_string(1'000'000, "") + "]",
      many_numbers(100'000),
  };
  const char* const middles[] = {R"(\n)", R"(\u00e9)", "\xC3\xA9", "\xF0\x9F\x98\x80", R"(\")"};
  const std::vector<std::string> texts = with_long_strings(cases, middles);
  for (const Reader reader : kReaders) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text.substr(0, 80));
      auto read = reader(text);
      ASSERT_TRUE(static_cast<bool>(read)) << read.error();
      EXPECT_TRUE(testing::identical(*read, Json::parse(text))) << read->dump().substr(0, 80);
    }
  }
}

TEST(PageJsonReader, RefusesWhatNlohmannRefusesInItsWords) {
  const std::string cases[] = {
      R"("\udc00")",           // a lone low surrogate
      R"("\ud800")",           // a lone high surrogate
      R"("\ud800\u0041")",     // a high surrogate without its pair
      "\"\xED\xA0\x80\"",      // a surrogate written in UTF-8
      "\"\xC0\xAF\"",          // an overlong form
      "\"\xF4\x90\x80\x80\"",  // past U+10FFFF
      "\"caf\xC3\"",
      "[1e400]",
      "[-1e400]",
      "[01]",
      "[1.]",
      "[.5]",
      "[+1]",
      "[NaN]",
      "[1,]",
      "{\"a\":1,}",
      "\"tab\there\"",
      "[1] [2]",
      "",
      "tru",
      "\"" + std::string(100, 'a'),  // a long string that never ends
      // Refused after strings were read: read in place, they must be put back as they were.
      R"({"a":"x","b":"y",})",
      "[\"ok\",\"caf\xC3\"]",
      "[\"ok\",\"a\0b\"]"s,
  };
  const char* const middles[] = {"\xC3", "\xED\xA0\x80", "\t", R"(\udc00)", R"(\q)"};
  const std::vector<std::string> texts = with_long_strings(cases, middles);
  for (const Reader reader : kReaders) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text.substr(0, 80));
      auto read = reader(text);
      ASSERT_FALSE(static_cast<bool>(read)) << read->dump().substr(0, 80);
      try {
        const Json parsed = Json::parse(text);
        FAIL() << "nlohmann reads " << parsed.dump().substr(0, 80);
      } catch (const std::exception& e) {
        EXPECT_EQ(read.error(), json_error_text(e));
      }
    }
  }
}

TEST(PageJsonReader, TheUsualMessageTakesTheFastReader) {
  const std::string_view message =
      R"({"cmd":"plugin:event|emit","callback":1,"error":2,"payload":{"event":"é","payload":[1.5,-2]},)"
      R"("options":{},"__ORVEK_INVOKE_KEY__":"6f1c2f7e-3b4a-4c6d-9e8f-0a1b2c3d4e5f"})";
  auto quick = read_json_quickly(message);
  ASSERT_TRUE(quick.has_value());
  EXPECT_TRUE(testing::identical(*quick, Json::parse(message)));
}

// Refused while still shallow: a million brackets would otherwise recurse a million frames deep.
TEST(PageJsonReader, TheFastReaderStopsAtTheDepthLimit) {
  EXPECT_FALSE(read_json_quickly(std::string(1'000'000, '[')).has_value());
  const std::string at_limit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(read_json_quickly(at_limit).has_value());
}

// Released from the leaves up, but never deeper than a page's JSON may nest: a value built
// deeper by other means must not take the stack with it.
TEST(PageJsonReader, ReleasingAValueEmptiesItAtAnyDepth) {
  Json deep = Json::array();
  Json* innermost = &deep;
  for (int i = 0; i < 100'000; ++i) {
    innermost->push_back(Json::array());
    innermost->push_back("two");
    innermost = &(*innermost)[0];
  }
  Json wide = {{"bytes", Json(std::vector<int>(1000, 7))}, {"more", {{"a", {1, 2}}}}};
  for (Json* value : {&deep, &wide}) {
    release_json(*value);
    EXPECT_TRUE(value->empty());
  }
}

}  // namespace
}  // namespace ovu
