#include "bridge/wire.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cstddef>

namespace ovu::bridge {

namespace {
// -1 marks a character that is no hex digit; percent_decode_lossy tests for it before it uses the
// value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_continuation(unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
  return b >= lo && b <= hi;
}

// Length of the well-formed sequence starting at `i`, or 0 with `bad` set to the length of
// the maximal ill-formed prefix (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms of ASCII, and bytes from F5 up would pass U+10FFFF,
  // so neither is accepted as a lead byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // The narrowed second byte rules out overlong forms after E0 and F0, surrogates after ED, and
    // values above U+10FFFF after F4.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  // Only the second byte has a narrowed range; the rest are plain continuation bytes.
  for (std::size_t k = 1; k <= need; ++k) {
    const bool fits =
        i + k < s.size() && (k == 1 ? is_continuation(static_cast<unsigned char>(s[i + k]), lo, hi)
                                    : is_continuation(static_cast<unsigned char>(s[i + k])));
    if (!fits) {
      // The k bytes before the misfit form the bad prefix. E2 82 41 fails at k = 2, so two bytes
      // are replaced together and 41 is read afresh.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}
}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The result is a view of the stored value, not a copy, and must not outlive it.
std::optional<std::string_view> find_header(const platform::HeaderList& headers,
                                            std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

bool is_visible_ascii(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return false;
  }
  return true;
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
  // One sign is removed: "+7" gives 7, while "++7" fails at the second plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps `value` below 2^32 before the next multiplication, so the
    // 64-bit sum cannot overflow however long the text is. "4294967296" fails at its last digit.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first estimate: one bad byte becomes three, so the output can outgrow it.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // `bad` is at least 1 here, which guarantees that the loop ends.
      i += bad;
    }
  }
  return out;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied unchanged. Decoded output
    // is not scanned again: "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      raw.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      raw.push_back(text[i]);
    }
  }
  // A command name is plain ASCII: nothing to mend, no second copy.
  for (char c : raw) {
    if (static_cast<unsigned char>(c) >= 0x80) return utf8_lossy(raw);
  }
  return raw;
}

std::string json_parse_expression(std::string_view json_text) {
  std::string out;
  out.reserve(json_parse_expression_size(json_text));
  append_json_parse_expression(out, json_text);
  return out;
}

namespace {

// Calls `each` with the place of every backslash and single quote of `text`, in order. Each is
// found by the library's search, many bytes at a time (a loop over the bytes took 26 ms for a
// result of 16 MiB, on the main thread); the next of each kind is kept, so no byte is searched
// twice.
template <class Each>
void for_each_to_escape(std::string_view text, const Each& each) {
  std::size_t backslash = text.find('\\');
  std::size_t quote = text.find('\'');
  while (backslash != std::string_view::npos || quote != std::string_view::npos) {
    const std::size_t at = std::min(backslash, quote);
    each(at);
    if (at == backslash) {
      backslash = text.find('\\', at + 1);
    } else {
      quote = text.find('\'', at + 1);
    }
  }
}

}  // namespace

std::size_t json_parse_expression_size(std::string_view json_text) {
  std::size_t size = json_text.size() + 14;  // JSON.parse('') and the text
  for_each_to_escape(json_text, [&size](std::size_t) { ++size; });
  return size;
}

void append_json_parse_expression(std::string& out, std::string_view json_text) {
  out.append("JSON.parse('");
  // Runs without a character to escape are copied whole.
  std::size_t from = 0;
  for_each_to_escape(json_text, [&](std::size_t at) {
    out.append(json_text.substr(from, at - from));
    out.push_back('\\');
    from = at;
  });
  out.append(json_text.substr(from));
  out.append("')");
}

std::string bytes_to_json_array(const platform::Bytes& bytes) {
  std::string out = "[";
  // A byte takes at most three digits and a comma, and the brackets take two more.
  out.reserve(bytes.size() * 4 + 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(std::to_string(bytes[i]));
  }
  out.push_back(']');
  return out;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && kTokenPunctuation.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (char c : value) {
    // The cast matters: as a negative char, a byte from 128 up would fail the test below 32. Here
    // such bytes pass, unlike in is_visible_ascii.
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b == 127)) return false;
  }
  return true;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  // The length of the key is no secret; its content is.
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differences are gathered over the full length with no early exit, and volatile keeps each
    // step a real memory access.
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace ovu::bridge
