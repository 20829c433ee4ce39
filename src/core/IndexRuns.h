#pragma once
// A map of indices from -> to held as runs consecutive on both sides: a
// run's values are copied in one loop, without an index read per value.
#include <vector>

struct IndexRun {
  int from, to, length;
};

// Adds from -> to, extending the last run when it continues it on both sides.
inline void appendIndexPair(std::vector<IndexRun>& runs, int from, int to) {
  if (!runs.empty() && runs.back().from + runs.back().length == from && runs.back().to + runs.back().length == to)
    ++runs.back().length;
  else
    runs.push_back({from, to, 1});
}
