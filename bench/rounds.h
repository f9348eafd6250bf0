// rounds.h - timing one round of a benchmark, and the spread of a figure over the rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace rbm::bench {

template <class Work>
double Seconds(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Spread {
  double median, low, high;
};

inline Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

}  // namespace rbm::bench
