/*
 * Turns a sparse pattern into an elimination order that keeps fill low. The pattern is made
 * symmetric, consecutive unknowns with equal couplings collapse into weighted groups, and the
 * graph of those groups is cut up piece by piece from an explicit stack. A piece carries the range
 * of final positions it owns, so pieces can be finished in whatever sequence the stack yields.
 * Small pieces, and those that do not split, are ordered directly; at the end each group is
 * expanded back into its unknowns.
 */
#include "platform/NestedDissection.h"

#include <algorithm>
#include <bitset>
#include <numeric>

#include "platform/GraphBisection.h"

namespace {
// Symmetric adjacency without the diagonal, compressed rows.
struct Graph {
  std::vector<int> start, adj;
  int size() const { return static_cast<int>(start.size()) - 1; }
};

// Column numbers must lie in 0..n-1, since they index the counts directly. Repeated entries are
// allowed.
Graph symmetrize(int n, const int* rowPtr, const int* colInd) {
  std::vector<int> count(n + 1, 0);
  for (int i = 0; i < n; ++i)
    for (int k = rowPtr[i]; k < rowPtr[i + 1]; ++k)
      if (colInd[k] != i) ++count[i + 1], ++count[colInd[k] + 1];
  // After the running sum, count[i] is where row i starts in both; fill is the moving write
  // position of each row.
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
    // An entry stored on both sides of the diagonal lands twice in each row: (0,1) and (1,0) give
    // row 0 the list {1, 1}, cut here to {1}.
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

// Pieces at most this large are ordered by minimum degree.
constexpr int kLeaf = 64;

class Dissector {
 public:
  Dissector(const WeightedGraph& graph, std::vector<int>& out)
      : g(graph), order(out), localId(graph.size(), -1) {}

  void run() {
    std::vector<int> all(g.size());
    std::iota(all.begin(), all.end(), 0);
    // The whole graph owns positions from 0 on; order must already have one slot per node.
    stack.push_back({std::move(all), 0});
    while (!stack.empty()) {
      Piece p = std::move(stack.back());
      stack.pop_back();
      if (static_cast<int>(p.nodes.size()) <= kLeaf) {
        orderLeaf(p);
        continue;
      }
      extract(p.nodes);
      if (!connected()) {
        splitComponents(p);
        continue;
      }
      // Overwrites the component labels in side with 0 and 1 for the halves and 2 for the
      // separator.
      findVertexSeparator(sub, side, seed++);
      std::vector<int> part[3];
      for (size_t i = 0; i < p.nodes.size(); ++i) part[side[i]].push_back(p.nodes[i]);
      // Both halves must be non-empty, so that each pushed piece is smaller than its parent and
      // the loop ends.
      if (part[0].empty() || part[1].empty()) {  // nothing to split off
        orderLeaf(p);
        continue;
      }
      // The separator takes the last positions of the range: with first = 100 and parts of 40, 50
      // and 10 nodes, the halves start at 100 and 140 and the separator at 190.
      const int sepStart = p.first + static_cast<int>(part[0].size() + part[1].size());
      std::copy(part[2].begin(), part[2].end(), order.begin() + sepStart);
      const int first1 = p.first + static_cast<int>(part[0].size());
      stack.push_back({std::move(part[1]), first1});
      stack.push_back({std::move(part[0]), p.first});
    }
  }

 private:
  struct Piece {
    std::vector<int> nodes;
    int first;  // positions first .. first + size - 1
  };
  const WeightedGraph& g;
  std::vector<int>& order;
  // Scratch shared by extract() and orderLeaf(); each must set its entries back to -1 before
  // returning, or the next piece would take foreign nodes for its own.
  std::vector<int> localId;  // -1 outside the piece at hand
  std::vector<Piece> stack;
  WeightedGraph sub;
  std::vector<int> side, queue;
  std::vector<std::bitset<256>> rows;
  unsigned seed = 1;

  // The subgraph induced by nodes, in local numbering.
  void extract(const std::vector<int>& nodes) {
    const int size = static_cast<int>(nodes.size());
    // Local number i is the place in nodes, which lets the callers read side[i] as the side of
    // nodes[i].
    for (int i = 0; i < size; ++i) localId[nodes[i]] = i;
    sub.start.assign(1, 0);
    sub.adj.clear();
    sub.edgeWeight.clear();
    sub.vertexWeight.resize(size);
    for (int i = 0; i < size; ++i) {
      const int v = nodes[i];
      for (int k = g.start[v]; k < g.start[v + 1]; ++k)
        if (const int u = localId[g.adj[k]]; u >= 0) {
          sub.adj.push_back(u);
          sub.edgeWeight.push_back(g.edgeWeight[k]);
        }
      sub.start.push_back(static_cast<int>(sub.adj.size()));
      sub.vertexWeight[i] = g.vertexWeight[v];
    }
    for (int v : nodes) localId[v] = -1;
  }

  // Component labels of sub in side[]; true when there is one.
  bool connected() {
    const int size = sub.size();
    // Breadth-first search from each node still unlabelled; labels count up from 0 without gaps,
    // which splitComponents() relies on to size its list.
    side.assign(size, -1);
    int components = 0;
    for (int root = 0; root < size; ++root) {
      if (side[root] >= 0) continue;
      queue.assign(1, root);
      side[root] = components;
      for (size_t h = 0; h < queue.size(); ++h)
        for (int k = sub.start[queue[h]]; k < sub.start[queue[h] + 1]; ++k)
          if (side[sub.adj[k]] < 0) side[sub.adj[k]] = components, queue.push_back(sub.adj[k]);
      ++components;
    }
    return components == 1;
  }

  // Components share no edge, so no separator is needed: they take adjoining ranges of the piece's
  // positions.
  void splitComponents(const Piece& p) {
    const int components = *std::max_element(side.begin(), side.end()) + 1;
    std::vector<std::vector<int>> parts(components);
    for (size_t i = 0; i < p.nodes.size(); ++i) parts[side[i]].push_back(p.nodes[i]);
    int first = p.first;
    for (auto& nodes : parts) {
      const int size = static_cast<int>(nodes.size());
      stack.push_back({std::move(nodes), first});
      first += size;
    }
  }

  // Minimum degree on the piece, counting fill toward the separators
  // around it (numbered later); natural order when too many are involved.
  void orderLeaf(const Piece& p) {
    const int size = static_cast<int>(p.nodes.size());
    for (int i = 0; i < size; ++i) localId[p.nodes[i]] = i;
    // Piece nodes have local numbers 0..size-1 and their neighbours outside follow, so one bit row
    // holds both. Outside nodes add to a degree but are never eliminated here.
    int universe = size;
    std::vector<int> outside;
    for (int v : p.nodes)
      for (int k = g.start[v]; k < g.start[v + 1]; ++k)
        if (localId[g.adj[k]] < 0) localId[g.adj[k]] = universe++, outside.push_back(g.adj[k]);
    // The bit rows hold 256 nodes. A piece larger than kLeaf can also arrive here, when no
    // separator split it.
    if (universe <= 256) {
      rows.assign(size, {});
      for (int i = 0; i < size; ++i)
        for (int k = g.start[p.nodes[i]]; k < g.start[p.nodes[i] + 1]; ++k)
          rows[i].set(localId[g.adj[k]]);
      std::vector<char> done(size, 0);
      for (int step = 0; step < size; ++step) {
        int best = -1;
        size_t bestDegree = 0;
        // Ties go to the lowest local number, which keeps the order reproducible.
        for (int i = 0; i < size; ++i)
          if (!done[i] && (best < 0 || rows[i].count() < bestDegree)) best = i, bestDegree = rows[i].count();
        done[best] = 1;
        order[p.first + step] = p.nodes[best];
        // Eliminating best joins its remaining neighbours to each other: with neighbours 3, 5 and
        // an outside node 70, row 3 gains 5 and 70, and row 5 gains 3 and 70. Clearing j and best
        // leaves no self-link and no eliminated node in the rows, so count() stays the current
        // degree.
        const std::bitset<256> reach = rows[best];
        for (int j = 0; j < size; ++j)
          if (reach.test(j)) {
            rows[j] |= reach;
            rows[j].reset(j);
            rows[j].reset(best);
          }
      }
    } else {
      std::copy(p.nodes.begin(), p.nodes.end(), order.begin() + p.first);
    }
    for (int v : p.nodes) localId[v] = -1;
    for (int v : outside) localId[v] = -1;
  }
};
}  // namespace

std::vector<int> nestedDissectionOrder(int n, const int* rowPtr, const int* colInd) {
  if (n <= 0) return {};
  const Graph g = symmetrize(n, rowPtr, colInd);
  // Groups of consecutive unknowns with the same closed neighbourhood.
  std::vector<int> groupStart{0};
  // Comparing with the predecessor is enough, as equality carries along the run. Two cells of 3
  // and 2 unknowns give groupStart {0, 3, 5}, the closing n included.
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
    // The same neighbouring group may be listed many times; symmetrize() removes the repeats.
    for (int i = groupStart[q]; i < groupStart[q + 1]; ++i)
      for (int k = g.start[i]; k < g.start[i + 1]; ++k)
        if (groupOf[g.adj[k]] != q) qInd.push_back(groupOf[g.adj[k]]);
    qPtr.push_back(static_cast<int>(qInd.size()));
  }
  const Graph q = symmetrize(groups, qPtr.data(), qInd.data());
  WeightedGraph wq;
  wq.start = q.start;
  wq.adj = q.adj;
  // A link between groups weighs 1 however many entries it stands for, while a node weighs its
  // number of unknowns.
  wq.edgeWeight.assign(q.adj.size(), 1);
  wq.vertexWeight.resize(groups);
  for (int grp = 0; grp < groups; ++grp) wq.vertexWeight[grp] = groupStart[grp + 1] - groupStart[grp];
  std::vector<int> groupOrder(groups);
  Dissector(wq, groupOrder).run();
  std::vector<int> order;
  order.reserve(n);
  for (int grp : groupOrder)
    for (int i = groupStart[grp]; i < groupStart[grp + 1]; ++i) order.push_back(i);
  return order;
}
