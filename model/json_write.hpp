#pragma once

// Compact JSON text of a value, the same to the byte as nlohmann's dump(-1, ' ', false,
// error_handler_t::replace). nlohmann writes every string a byte at a time through its UTF-8
// decoder (88 ms for a string of 16 MiB); a string that needs no escape is copied whole here,
// and everything else is left to nlohmann.

#include <cstddef>
#include <string>

#include "base/text.hpp"
#include "model/json_read.hpp"

namespace ovu {

template <class J>
void write_compact_json(const J& value, std::string& out, std::size_t depth = 0) {
  const auto write_by_nlohmann = [&out](const J& part) {
    out += part.dump(-1, ' ', false, J::error_handler_t::replace);
  };
  const auto write_string = [&out](const typename J::string_t& text) {
    if (!is_plain_json_text(text)) return false;
    out += '"';
    out += text;
    out += '"';
    return true;
  };
  // The structure is walked as deep as a page's JSON may nest; deeper values go to nlohmann.
  if (value.is_string()) {
    if (write_string(value.template get_ref<const typename J::string_t&>())) return;
  } else if (value.is_array() && depth < kMaxJsonDepth) {
    out += '[';
    bool first = true;
    for (const J& item : value.template get_ref<const typename J::array_t&>()) {
      if (!first) out += ',';
      first = false;
      write_compact_json(item, out, depth + 1);
    }
    out += ']';
    return;
  } else if (value.is_object() && depth < kMaxJsonDepth) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.template get_ref<const typename J::object_t&>()) {
      if (!first) out += ',';
      first = false;
      if (!write_string(key)) write_by_nlohmann(J(key));
      out += ':';
      write_compact_json(member, out, depth + 1);
    }
    out += '}';
    return;
  }
  write_by_nlohmann(value);
}

template <class J>
std::string compact_json(const J& value) {
  std::string out;
  write_compact_json(value, out);
  return out;
}

}  // namespace ovu
