#pragma once

// The summary the side-by-side benchmarks report their per-round ratios by: the middle value
// ignores the rounds in which the machine's other work hit one program harder than the other.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ovu::bench {

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace ovu::bench
