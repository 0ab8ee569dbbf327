#pragma once

// Whether two JSON values are the same in every type and bit: nlohmann's own == takes 0 for
// -0, and an unsigned 1 for a signed one.

#include <cstddef>
#include <cstring>

#include <nlohmann/json.hpp>

namespace ovu::testing {

inline bool identical(const nlohmann::json& a, const nlohmann::json& b) {
  using Json = nlohmann::json;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i.key() != j.key() || !identical(*i, *j)) return false;
      }
      return true;
    }
    case Json::value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t k = 0; k < a.size(); ++k) {
        if (!identical(a[k], b[k])) return false;
      }
      return true;
    case Json::value_t::number_float: {
      const double x = a.get<double>();
      const double y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
      return a == b;
  }
}

}  // namespace ovu::testing
