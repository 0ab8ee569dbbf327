#include "model/json_quick.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

// RapidJSON scans strings and white space sixteen bytes at a time with SSE2, which every x86-64
// processor has. The scan reads whole aligned blocks, so it may read past the text's NUL to the
// end of its block: never onto another page, so never a fault, but the address sanitizer reports
// it, so sanitized builds go byte by byte.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVU_ADDRESS_SANITIZER
#endif
#endif
#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__) && !defined(OVU_ADDRESS_SANITIZER)
#define RAPIDJSON_SSE2
#endif

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include "base/text.hpp"
#include "model/json_read.hpp"

namespace ovu {

using Json = nlohmann::json;

namespace {

constexpr std::size_t kLongArray = 4096;

// Builds nlohmann values from RapidJSON's events, in the types nlohmann gives them. Any
// handler returning false stops the parse, and the text goes to nlohmann.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  // `size`: the text's, which bounds how many values an array can hold.
  explicit Builder(std::size_t size) : most_items_(size / 2 + 1) {}

  Json take() { return std::move(root_); }

  bool Null() { return put(Json(nullptr)); }
  bool Bool(bool value) { return put(Json(value)); }

  // Numbers arrive as their text, so they are typed and converted as nlohmann does it: a
  // number without fraction or exponent is an integer (signed when it has a minus sign) if it
  // fits, and otherwise the nearest double.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    const char* end = text + length;
    // A plain loop: most numbers are a few digits, too short for a library search to pay.
    const bool integral =
        std::none_of(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; });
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

  // RapidJSON copies a string's bytes as they come and turns an escaped lone low surrogate
  // ("\udc00") into the bytes that would encode it, where nlohmann refuses both: each string is
  // checked once it is decoded.
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (!is_valid_utf8(std::string_view(text, length))) return false;
    return put(Json(std::string(text, length)));
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (!is_valid_utf8(std::string_view(text, length))) return false;
    key_.assign(text, length);
    return true;
  }

  bool StartObject() { return open(Json(Json::value_t::object)); }
  bool StartArray() { return open(Json(Json::value_t::array)); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

 private:
  Json* place(Json&& value) {
    if (depth_ == 0) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_[depth_ - 1];
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      // A long array (the bytes of a file, as numbers) grows fourfold, never past what the
      // text can hold: its millions of values are moved a third as often.
      if (items.size() >= kLongArray && items.size() == items.capacity()) {
        items.reserve(std::min(items.size() * 4, most_items_));
      }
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

  std::size_t most_items_;
  Json root_;
  // The arrays and objects being filled, innermost last; a deeper text goes to nlohmann.
  std::array<Json*, kMaxJsonDepth> open_{};
  std::size_t depth_ = 0;
  std::string key_;
};

// `in` reads the `size` bytes of the text.
template <class Stream>
std::optional<Json> read_from(Stream& in, std::size_t size) {
  // The reader decodes each string on its stack before handing it over: sized for the whole
  // text at once, a string of megabytes is not copied again at each growth of the stack. The
  // pages are only touched as the stack fills.
  rapidjson::Reader reader(nullptr, size + 1);
  Builder builder(size);
  const bool failed = reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(in, builder).IsError();
  // RapidJSON takes a NUL byte for the end of the text; a text that goes on after one is left to
  // nlohmann.
  if (failed || in.Tell() != size) return std::nullopt;
  return builder.take();
}

}  // namespace

std::optional<Json> read_json_quickly(std::string_view text) {
  rapidjson::MemoryStream in(text.data(), text.size());
  return read_from(in, text.size());
}

std::optional<Json> read_terminated_json_quickly(std::string_view text) {
  // Only this stream has RapidJSON's scans by blocks, which stop at the NUL.
  rapidjson::StringStream in(text.data());
  return read_from(in, text.size());
}

std::optional<Json> read_json_quickly_in_place(char* text, std::size_t size) {
  // Escapes would be decoded where they lie, which could not be undone.
  if (std::memchr(text, '\\', size) != nullptr) return read_terminated_json_quickly({text, size});
  rapidjson::InsituStringStream in(text);
  // In place, strings do not go through the reader's stack.
  rapidjson::Reader reader;
  Builder builder(size);
  const bool failed =
      reader.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag>(in, builder)
          .IsError();
  if (!failed && in.Tell() == size) return builder.take();
  // Without escapes the reader changes only the closing quote of each string it reads, to a NUL,
  // before the place where it stopped; the text held no NUL before that place, or the reader
  // would have stopped there.
  std::replace(text, text + in.Tell(), '\0', '"');
  return std::nullopt;
}

}  // namespace ovu
