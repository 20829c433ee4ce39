#pragma once
// Multilevel vertex separators for nested dissection.
#include <vector>

// Undirected graph in compressed rows, each edge stored both ways, no loops.
struct WeightedGraph {
  std::vector<int> start{0}, adj, edgeWeight, vertexWeight;
  int size() const { return static_cast<int>(start.size()) - 1; }
};

// Splits g into two parts of similar vertex weight and a separator between
// them: side[v] is 0 or 1 for the parts, 2 for the separator; no edge joins
// side 0 to side 1. The result depends on seed only, never on timing.
void findVertexSeparator(const WeightedGraph& g, std::vector<int>& side, unsigned seed);
