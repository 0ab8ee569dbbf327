#pragma once

// Argument extraction for command handlers: look a key up in the invocation's JSON body and
// convert it, with the error texts pages see.
//
//   auto title = arg<std::string>(invocation, "title");
//   if (!title) return invocation.responder.reject(title.error());
//   auto color = opt_arg<Color>(invocation, "color", read_color);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "bridge/channel.hpp"
#include "bridge/command.hpp"
#include "model/json_read.hpp"

namespace ovu::bridge {

// "invalid args `<key>` for command `<name>`: <text>"
std::string invalid_args_message(std::string_view command, std::string_view key,
                                 std::string_view text);

// The member for `key`: null when an optional argument is absent (missing or JSON null). The
// error text is the unwrapped failure.
Result<const nlohmann::json*> find_argument(const Invocation& invocation, std::string_view key,
                                            bool optional);

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

// The converter for T: bool, integers (range-checked), double, std::string, nlohmann::json and
// std::vector of any of these.
template <class T>
Result<T> read_value(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return read_bool(value);
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer<T>(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_double(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value;
  } else if constexpr (is_vector<T>::value) {
    if (!value.is_array()) return type_error(value, "a sequence");
    T out;
    out.reserve(value.size());
    for (const auto& element : value) {
      auto read = read_value<typename T::value_type>(element);
      if (!read) return error(read.error());
      out.push_back(std::move(*read));
    }
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no converter for this type: pass a reader");
  }
}

template <class T>
struct DefaultReader {
  Result<T> operator()(const nlohmann::json& value) const { return read_value<T>(value); }
};

// A required argument. `reader` is any callable `Result<T>(const nlohmann::json&)`.
template <class T, class Reader = DefaultReader<T>>
Result<T> arg(const Invocation& invocation, std::string_view key, Reader reader = {}) {
  auto found = find_argument(invocation, key, false);
  if (!found) return error(found.error());
  Result<T> value = reader(**found);
  if (!value) return error(invalid_args_message(invocation.command, key, value.error()));
  return value;
}

// An optional argument: none when the key is missing or its value is null.
template <class T, class Reader = DefaultReader<T>>
Result<std::optional<T>> opt_arg(const Invocation& invocation, std::string_view key,
                                 Reader reader = {}) {
  auto found = find_argument(invocation, key, true);
  if (!found) return error(found.error());
  if (*found == nullptr) return std::optional<T>();
  Result<T> value = reader(**found);
  if (!value) return error(invalid_args_message(invocation.command, key, value.error()));
  return std::optional<T>(std::move(*value));
}

// A channel argument ("__CHANNEL__:<id>"), bound to the calling web view.
Result<Channel> channel_arg(const Invocation& invocation, std::string_view key);

}  // namespace ovu::bridge
