#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/NestedDissection.h"

namespace {
// 0-based compressed rows with the diagonal, from an edge list; each vertex
// carries `block` unknowns coupled to all unknowns of its neighbours.
struct Pattern {
  int n = 0;
  std::vector<int> rowPtr{0}, colInd;
};

Pattern blockPattern(int vertices, const std::vector<std::pair<int, int>>& edges, int block) {
  std::vector<std::vector<int>> nb(vertices);
  for (int v = 0; v < vertices; ++v) nb[v].push_back(v);
  for (auto [a, b] : edges) nb[a].push_back(b), nb[b].push_back(a);
  Pattern p;
  p.n = vertices * block;
  for (int v = 0; v < vertices; ++v) {
    std::sort(nb[v].begin(), nb[v].end());
    for (int r = 0; r < block; ++r) {
      for (int w : nb[v])
        for (int s = 0; s < block; ++s) p.colInd.push_back(w * block + s);
      p.rowPtr.push_back(static_cast<int>(p.colInd.size()));
    }
  }
  return p;
}

std::vector<std::pair<int, int>> gridEdges(int nx, int ny, int nz) {
  std::vector<std::pair<int, int>> e;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const int c = i + nx * (j + ny * k);
        if (i + 1 < nx) e.push_back({c, c + 1});
        if (j + 1 < ny) e.push_back({c, c + nx});
        if (k + 1 < nz) e.push_back({c, c + nx * ny});
      }
  return e;
}

bool isPermutation(const std::vector<int>& order, int n) {
  if (static_cast<int>(order.size()) != n) return false;
  std::vector<char> seen(n, 0);
  for (int v : order) {
    if (v < 0 || v >= n || seen[v]) return false;
    seen[v] = 1;
  }
  return true;
}

// Entries of the Cholesky factor L (diagonal included) of the symmetric
// pattern under the ordering: row subtrees of the elimination tree.
long long choleskyEntries(const Pattern& p, const std::vector<int>& order) {
  const int n = p.n;
  std::vector<int> pos(n);
  for (int k = 0; k < n; ++k) pos[order[k]] = k;
  std::vector<std::vector<int>> lower(n);  // permuted, symmetric closure
  for (int i = 0; i < n; ++i)
    for (int k = p.rowPtr[i]; k < p.rowPtr[i + 1]; ++k) {
      const int a = pos[i], b = pos[p.colInd[k]];
      if (a > b) lower[a].push_back(b);
      if (b > a) lower[b].push_back(a);
    }
  std::vector<int> parent(n, -1), ancestor(n, -1), mark(n, -1);
  long long count = n;
  for (int i = 0; i < n; ++i) {
    mark[i] = i;
    for (int j : lower[i]) {
      // Elimination tree by path compression, then the row subtree of i.
      for (int r = j; r != -1 && r < i;) {
        const int next = ancestor[r];
        ancestor[r] = i;
        if (next == -1) parent[r] = i;
        r = next;
      }
      for (int r = j; mark[r] != i; r = parent[r]) {
        mark[r] = i;
        ++count;
      }
    }
  }
  return count;
}
}  // namespace

TEST(NestedDissection, OrdersEveryUnknownOnceOnAssortedGraphs) {
  struct Case {
    const char* name;
    int vertices;
    std::vector<std::pair<int, int>> edges;
    int block;
  };
  std::vector<std::pair<int, int>> path, twoGridsAndIsolated = gridEdges(6, 5, 4);
  for (int v = 0; v + 1 < 500; ++v) path.push_back({v, v + 1});
  for (auto [a, b] : gridEdges(7, 3, 3)) twoGridsAndIsolated.push_back({a + 120, b + 120});
  const std::vector<Case> cases{
      {"empty", 0, {}, 1},
      {"single vertex", 1, {}, 1},
      {"single cell of three unknowns", 1, {}, 3},
      {"path", 500, path, 1},
      {"two grids and isolated vertices", 200, twoGridsAndIsolated, 2},
      {"3-D grid", 12 * 11 * 10, gridEdges(12, 11, 10), 3},
  };
  for (const Case& c : cases) {
    const Pattern p = blockPattern(c.vertices, c.edges, c.block);
    const std::vector<int> order = nestedDissectionOrder(p.n, p.rowPtr.data(), p.colInd.data());
    EXPECT_TRUE(isPermutation(order, p.n)) << c.name;
    // The unknowns of one cell stay together, in their own order.
    for (size_t k = 0; k < order.size(); k += c.block)
      for (int r = 1; r < c.block; ++r) EXPECT_EQ(order[k + r], order[k] + r) << c.name;
  }
}

// A regression guard on the quality of the separators: factor entries of a
// 24^3 grid of three-unknown cells.
TEST(NestedDissection, KeepsTheFillOfA3DGridLow) {
  const Pattern p = blockPattern(24 * 24 * 24, gridEdges(24, 24, 24), 3);
  const std::vector<int> order = nestedDissectionOrder(p.n, p.rowPtr.data(), p.colInd.data());
  ASSERT_TRUE(isPermutation(order, p.n));
  const long long entries = choleskyEntries(p, order);
  // 12.4 million when written; planes through the middle give 21 million.
  EXPECT_LT(entries, 15'000'000);
}
