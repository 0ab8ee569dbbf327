#include "model/json_quick.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "model/json_read.hpp"

namespace ovu {

using Json = nlohmann::json;

namespace {

// Builds nlohmann values from RapidJSON's events, in the types nlohmann gives them. Any
// handler returning false stops the parse, and the text goes to nlohmann.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  Json take() { return std::move(root_); }

  bool Null() { return put(Json(nullptr)); }
  bool Bool(bool value) { return put(Json(value)); }

  // Numbers arrive as their text, so they are typed and converted as nlohmann does it: a
  // number without fraction or exponent is an integer (signed when it has a minus sign) if it
  // fits, and otherwise the nearest double.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    const char* end = text + length;
    const bool integral =
        std::string_view(text, length).find_first_of(".eE") == std::string_view::npos;
    if (integral && text[0] == '-') {
      std::int64_t value = 0;
      if (auto [ptr, ec] = std::from_chars(text, end, value); ec == std::errc() && ptr == end) {
        return put(Json(value));
      }
    } else if (integral) {
      std::uint64_t value = 0;
      if (auto [ptr, ec] = std::from_chars(text, end, value); ec == std::errc() && ptr == end) {
        return put(Json(value));
      }
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(text, end, value);
    // Out of range is nlohmann's error to word.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return false;
    return put(Json(value));
  }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (has_surrogate(text, length)) return false;
    return put(Json(std::string(text, length)));
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (has_surrogate(text, length)) return false;
    key_.assign(text, length);
    return true;
  }

  bool StartObject() { return open(Json(Json::value_t::object)); }
  bool StartArray() { return open(Json(Json::value_t::array)); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

 private:
  // RapidJSON turns an escaped lone low surrogate ("\udc00") into the three bytes of UTF-8 that
  // would encode it, where nlohmann refuses the text. The input itself holds no such bytes
  // (they are refused as invalid UTF-8, or cannot occur in ASCII), so finding them in a string
  // means the escape.
  static bool has_surrogate(const char* text, std::size_t length) {
    const char* end = text + length;
    for (const char* p = text; p < end; ++p) {
      p = static_cast<const char*>(std::memchr(p, 0xED, static_cast<std::size_t>(end - p)));
      if (p == nullptr) return false;
      if (p + 1 < end && static_cast<unsigned char>(p[1]) >= 0xA0) return true;
    }
    return false;
  }

  Json* place(Json&& value) {
    if (depth_ == 0) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_[depth_ - 1];
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    // A repeated key keeps its last value, as in nlohmann.
    Json& slot = parent.get_ref<Json::object_t&>()[key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(Json&& container) {
    if (depth_ == open_.size()) return false;
    open_[depth_++] = place(std::move(container));
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  Json root_;
  // The arrays and objects being filled, innermost last; a deeper text goes to nlohmann.
  std::array<Json*, kMaxJsonDepth> open_{};
  std::size_t depth_ = 0;
  std::string key_;
};

bool is_ascii(std::string_view text) {
  unsigned char all = 0;
  for (char c : text) all |= static_cast<unsigned char>(c);
  return all < 0x80;
}

}  // namespace

std::optional<Json> read_json_quickly(std::string_view text) {
  constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::MemoryStream in(text.data(), text.size());
  rapidjson::Reader reader;
  Builder builder;
  // ASCII needs no check of its encoding; anything else is checked as UTF-8.
  const bool failed =
      is_ascii(text)
          ? reader.Parse<kFlags>(in, builder).IsError()
          : reader.Parse<kFlags | rapidjson::kParseValidateEncodingFlag>(in, builder).IsError();
  // RapidJSON takes a NUL byte for the end of the text; a text that goes on after one is left to
  // nlohmann.
  if (failed || in.Tell() != text.size()) return std::nullopt;
  return builder.take();
}

}  // namespace ovu
