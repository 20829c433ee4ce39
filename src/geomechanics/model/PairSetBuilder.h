#pragma once
// Builds a sorted set of (first, second) pairs, each once, from a generator
// that is run twice: once to count the pairs per first value, once to fill
// them; each row is then sorted and made unique. Linear in the pairs given,
// with no ordered-set inserts, for meshes of millions of cells.
#include <algorithm>
#include <utility>
#include <vector>

// Generator: gen(emit) calls emit(first, second) for every pair; every first
// value lies in [0, rows).
template <class Generator>
std::vector<std::pair<int, int>> buildPairSet(int rows, Generator&& gen) {
  std::vector<std::size_t> start(static_cast<std::size_t>(rows) + 1, 0);
  gen([&](int a, int) { ++start[static_cast<std::size_t>(a) + 1]; });
  for (int r = 0; r < rows; ++r) start[r + 1] += start[r];
  std::vector<int> seconds(start[rows]);
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  gen([&](int a, int b) { seconds[fill[a]++] = b; });
  std::vector<std::pair<int, int>> pairs;
  pairs.reserve(seconds.size());
  for (int r = 0; r < rows; ++r) {
    const auto first = seconds.begin() + static_cast<std::ptrdiff_t>(start[r]);
    const auto last = seconds.begin() + static_cast<std::ptrdiff_t>(start[r + 1]);
    std::sort(first, last);
    const auto end = std::unique(first, last);
    for (auto it = first; it != end; ++it) pairs.emplace_back(r, *it);
  }
  pairs.shrink_to_fit();
  return pairs;
}
