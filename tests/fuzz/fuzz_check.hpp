#pragma once

// Checks shared by the fuzz targets: a failed check aborts, which libFuzzer reports as a crash
// and keeps the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/json_read.hpp"

namespace ovu::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz check failed: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// Messages a page or a user sees never carry the JSON library's own wording. (Only the start is
// checked: a message may quote page text, which can hold anything.)
inline void check_message(std::string_view message) {
  check(!message.empty(), "empty message");
  check(!message.starts_with("[json.exception."), "library wording", message);
  for (std::string_view library : {"syntax error while parsing", "number overflow parsing",
                                   "type must be", "cannot use operator"}) {
    check(!message.starts_with(library), "library wording", message);
  }
}

// The text is one valid JSON value.
inline void check_json_text(std::string_view text) {
  check(nlohmann::json::accept(text.begin(), text.end()), "not valid JSON", text);
}

// The input read as a page's JSON; none, after checking the refusal's wording, when it is not.
inline std::optional<nlohmann::json> page_json(const std::uint8_t* bytes, std::size_t size) {
  auto parsed = parse_page_json(std::string_view(reinterpret_cast<const char*>(bytes), size));
  if (!parsed) {
    check_message(parsed.error());
    return std::nullopt;
  }
  return std::move(*parsed);
}

}  // namespace ovu::fuzz
