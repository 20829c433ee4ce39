#include "platform/NestedDissection.h"

#include <algorithm>

namespace {
// Symmetric adjacency without the diagonal, compressed rows.
struct Graph {
  std::vector<int> start, adj;
  int size() const { return static_cast<int>(start.size()) - 1; }
};

Graph symmetrize(int n, const int* rowPtr, const int* colInd) {
  std::vector<int> count(n + 1, 0);
  for (int i = 0; i < n; ++i)
    for (int k = rowPtr[i]; k < rowPtr[i + 1]; ++k)
      if (colInd[k] != i) ++count[i + 1], ++count[colInd[k] + 1];
  for (int i = 0; i < n; ++i) count[i + 1] += count[i];
  std::vector<int> both(count[n]);
  std::vector<int> fill(count.begin(), count.end() - 1);
  for (int i = 0; i < n; ++i)
    for (int k = rowPtr[i]; k < rowPtr[i + 1]; ++k)
      if (const int j = colInd[k]; j != i) both[fill[i]++] = j, both[fill[j]++] = i;
  Graph g;
  g.start.assign(n + 1, 0);
  g.adj.reserve(both.size());
  for (int i = 0; i < n; ++i) {
    auto b = both.begin() + count[i], e = both.begin() + count[i + 1];
    std::sort(b, e);
    e = std::unique(b, e);
    g.adj.insert(g.adj.end(), b, e);
    g.start[i + 1] = static_cast<int>(g.adj.size());
  }
  return g;
}

// Same closed neighbourhood: i's row with i equals j's row with j.
bool sameClosedRow(const Graph& g, int i, int j) {
  const int li = g.start[i + 1] - g.start[i];
  if (li != g.start[j + 1] - g.start[j]) return false;
  int a = g.start[i], b = g.start[j];
  // Compare the merged lists {i} + row(i) and {j} + row(j).
  std::vector<int> x(g.adj.begin() + a, g.adj.begin() + a + li), y(g.adj.begin() + b, g.adj.begin() + b + li);
  x.push_back(i), y.push_back(j);
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y;
}

struct Dissector {
  const Graph& g;
  std::vector<int> label, level, queue;
  std::vector<int>& order;

  Dissector(const Graph& graph, std::vector<int>& out)
      : g(graph), label(graph.size(), 0), level(graph.size(), -1), order(out) {}

  // Breadth-first levels from root over the nodes labelled id; returns the
  // nodes reached in visiting order and the last level's first node.
  int bfs(int root, int id, std::vector<int>& visited) {
    visited.clear();
    visited.push_back(root);
    level[root] = 0;
    for (size_t h = 0; h < visited.size(); ++h) {
      const int v = visited[h];
      for (int k = g.start[v]; k < g.start[v + 1]; ++k) {
        const int w = g.adj[k];
        if (label[w] == id && level[w] < 0) {
          level[w] = level[v] + 1;
          visited.push_back(w);
        }
      }
    }
    return visited.back();
  }
  void clearLevels(const std::vector<int>& nodes) {
    for (int v : nodes) level[v] = -1;
  }

  void run(int n) {
    struct Piece {
      std::vector<int> nodes;
      int first;  // positions first .. first + size - 1
    };
    std::vector<Piece> stack;
    std::vector<int> all(n);
    for (int i = 0; i < n; ++i) all[i] = i;
    stack.push_back({std::move(all), 0});
    int nextId = 1;
    std::vector<int> visited;
    while (!stack.empty()) {
      Piece p = std::move(stack.back());
      stack.pop_back();
      const int id = nextId++;
      for (int v : p.nodes) label[v] = id;
      const int size = static_cast<int>(p.nodes.size());
      if (size <= 8) {
        for (int i = 0; i < size; ++i) order[p.first + i] = p.nodes[i];
        continue;
      }
      // Pseudo-peripheral root: two sweeps from an end of the last level.
      int root = p.nodes[0];
      for (int sweep = 0; sweep < 2; ++sweep) {
        const int far = bfs(root, id, visited);
        clearLevels(visited);
        root = far;
      }
      bfs(root, id, visited);
      const int reached = static_cast<int>(visited.size());
      if (reached < size) {  // disconnected: the component and the rest are pieces of their own
        std::vector<int> rest;
        for (int v : p.nodes)
          if (level[v] < 0) rest.push_back(v);
        std::vector<int> comp(visited);
        clearLevels(visited);
        stack.push_back({std::move(rest), p.first + reached});
        stack.push_back({std::move(comp), p.first});
        continue;
      }
      const int depth = level[visited.back()];
      if (depth < 2) {  // too dense to split
        for (int i = 0; i < size; ++i) order[p.first + i] = visited[i];
        clearLevels(visited);
        continue;
      }
      // Separator: the level at the median, less the nodes with no
      // neighbour beyond it.
      int cut = level[visited[size / 2]];
      cut = std::clamp(cut, 1, depth - 1);
      std::vector<int> low, high, sep;
      for (int v : visited) {
        const int l = level[v];
        if (l < cut) {
          low.push_back(v);
        } else if (l > cut) {
          high.push_back(v);
        } else {
          bool touchesHigh = false;
          for (int k = g.start[v]; k < g.start[v + 1] && !touchesHigh; ++k)
            touchesHigh = label[g.adj[k]] == id && level[g.adj[k]] == cut + 1;
          (touchesHigh ? sep : low).push_back(v);
        }
      }
      clearLevels(visited);
      const int s = static_cast<int>(sep.size());
      for (int i = 0; i < s; ++i) order[p.first + size - s + i] = sep[i];
      for (int v : sep) label[v] = 0;
      const int lowSize = static_cast<int>(low.size());
      stack.push_back({std::move(high), p.first + lowSize});
      stack.push_back({std::move(low), p.first});
    }
  }
};
}  // namespace

std::vector<int> nestedDissectionOrder(int n, const int* rowPtr, const int* colInd) {
  const Graph g = symmetrize(n, rowPtr, colInd);
  // Groups of consecutive unknowns with the same closed neighbourhood.
  std::vector<int> groupStart{0};
  for (int i = 1; i < n; ++i)
    if (!sameClosedRow(g, i - 1, i)) groupStart.push_back(i);
  groupStart.push_back(n);
  const int groups = static_cast<int>(groupStart.size()) - 1;
  std::vector<int> groupOf(n);
  for (int q = 0; q < groups; ++q)
    for (int i = groupStart[q]; i < groupStart[q + 1]; ++i) groupOf[i] = q;
  // Quotient graph on the groups.
  std::vector<int> qPtr{0}, qInd;
  for (int q = 0; q < groups; ++q) {
    for (int i = groupStart[q]; i < groupStart[q + 1]; ++i)
      for (int k = g.start[i]; k < g.start[i + 1]; ++k)
        if (groupOf[g.adj[k]] != q) qInd.push_back(groupOf[g.adj[k]]);
    qPtr.push_back(static_cast<int>(qInd.size()));
  }
  const Graph q = symmetrize(groups, qPtr.data(), qInd.data());
  std::vector<int> groupOrder(groups);
  Dissector(q, groupOrder).run(groups);
  std::vector<int> order;
  order.reserve(n);
  for (int grp : groupOrder)
    for (int i = groupStart[grp]; i < groupStart[grp + 1]; ++i) order.push_back(i);
  return order;
}
