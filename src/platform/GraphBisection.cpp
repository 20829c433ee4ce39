#include "platform/GraphBisection.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <queue>
#include <tuple>
#include <utility>

namespace {
// Coarsening stops near this many vertices; the bisection of the coarsest
// graph is the best of a few greedy growths.
constexpr int kCoarsest = 120;
constexpr int kInitialTries = 8;
constexpr int kRefinePasses = 6;
// Largest share of the weight on either side of a separator.
constexpr double kBalance = 0.6;

struct Rng {
  std::uint64_t s;
  unsigned next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(s >> 33);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<unsigned>(n)); }
};

// Heavy-edge matching in random order; matched pairs become one vertex.
WeightedGraph coarsen(const WeightedGraph& g, std::vector<int>& coarseOf, Rng& rng,
                      int maxVertexWeight) {
  const int n = g.size();
  std::vector<int> visit(n);
  std::iota(visit.begin(), visit.end(), 0);
  for (int i = n - 1; i > 0; --i) std::swap(visit[i], visit[rng.below(i + 1)]);
  std::vector<int> match(n, -1);
  for (int v : visit) {
    if (match[v] >= 0) continue;
    int best = v, bestWeight = -1;
    for (int k = g.start[v]; k < g.start[v + 1]; ++k) {
      const int u = g.adj[k];
      if (match[u] >= 0 || g.vertexWeight[v] + g.vertexWeight[u] > maxVertexWeight) continue;
      if (g.edgeWeight[k] > bestWeight ||
          (g.edgeWeight[k] == bestWeight && g.vertexWeight[u] < g.vertexWeight[best]))
        best = u, bestWeight = g.edgeWeight[k];
    }
    match[v] = best;
    match[best] = v;
  }
  coarseOf.assign(n, -1);
  int nc = 0;
  for (int v = 0; v < n; ++v)
    if (coarseOf[v] < 0) coarseOf[v] = coarseOf[match[v]] = nc++;
  WeightedGraph c;
  c.start.reserve(nc + 1);
  c.vertexWeight.assign(nc, 0);
  c.adj.reserve(g.adj.size());
  c.edgeWeight.reserve(g.adj.size());
  std::vector<int> where(nc, -1);  // position of a coarse neighbour in the row being built
  for (int v = 0; v < n; ++v) {
    if (match[v] < v) continue;  // the pair is built from its lower vertex
    const int cv = coarseOf[v];
    const int rowStart = static_cast<int>(c.adj.size());
    const int pair[2] = {v, match[v]};
    for (int i = 0; i < (match[v] == v ? 1 : 2); ++i) {
      const int x = pair[i];
      c.vertexWeight[cv] += g.vertexWeight[x];
      for (int k = g.start[x]; k < g.start[x + 1]; ++k) {
        const int cu = coarseOf[g.adj[k]];
        if (cu == cv) continue;
        if (where[cu] < 0) {
          where[cu] = static_cast<int>(c.adj.size());
          c.adj.push_back(cu);
          c.edgeWeight.push_back(g.edgeWeight[k]);
        } else {
          c.edgeWeight[where[cu]] += g.edgeWeight[k];
        }
      }
    }
    for (int k = rowStart; k < static_cast<int>(c.adj.size()); ++k) where[c.adj[k]] = -1;
    c.start.push_back(static_cast<int>(c.adj.size()));
  }
  return c;
}

// A two-way partition under refinement: part weights and the cut.
struct Bisection {
  std::vector<int> part;
  int weight[2] = {0, 0};
  long long cut = 0;
  int limit = 0;  // largest weight allowed on either side

  bool feasible() const { return std::max(weight[0], weight[1]) <= limit; }
  // Feasible first, then the smaller cut, then the better balance.
  auto rank() const { return std::make_tuple(!feasible(), cut, std::abs(weight[0] - weight[1])); }
};

long long cutOf(const WeightedGraph& g, const std::vector<int>& part) {
  long long cut = 0;
  for (int v = 0; v < g.size(); ++v)
    for (int k = g.start[v]; k < g.start[v + 1]; ++k)
      if (part[g.adj[k]] != part[v]) cut += g.edgeWeight[k];
  return cut / 2;
}

void setWeights(const WeightedGraph& g, Bisection& b) {
  b.weight[0] = b.weight[1] = 0;
  for (int v = 0; v < g.size(); ++v) b.weight[b.part[v]] += g.vertexWeight[v];
  b.cut = cutOf(g, b.part);
}

// Fiduccia-Mattheyses passes: moves by best gain from the boundary, each
// vertex once a pass, and keeps the best prefix of the moves.
void refine(const WeightedGraph& g, Bisection& b) {
  const int n = g.size();
  std::vector<long long> gain(n);
  std::vector<char> locked(n);
  std::vector<int> moved;
  using Entry = std::pair<long long, int>;
  std::vector<Entry> heapStore;
  heapStore.reserve(n);
  const int maxStall = std::clamp(n / 100, 25, 150);
  for (int pass = 0; pass < kRefinePasses; ++pass) {
    std::priority_queue<Entry> heap(std::less<Entry>(), std::move(heapStore));
    for (int v = 0; v < n; ++v) {
      long long gv = 0;
      bool boundary = false;
      for (int k = g.start[v]; k < g.start[v + 1]; ++k) {
        const bool other = b.part[g.adj[k]] != b.part[v];
        gv += other ? g.edgeWeight[k] : -g.edgeWeight[k];
        boundary |= other;
      }
      gain[v] = gv;
      locked[v] = 0;
      if (boundary || !b.feasible()) heap.push({gv, v});
    }
    moved.clear();
    const auto startRank = b.rank();
    auto bestRank = startRank;
    size_t bestLength = 0;
    while (!heap.empty()) {
      const auto [gv, v] = heap.top();
      heap.pop();
      if (locked[v] || gv != gain[v]) continue;
      const int from = b.part[v], to = 1 - from;
      if (b.weight[to] + g.vertexWeight[v] > b.limit) continue;
      b.part[v] = to;
      b.weight[from] -= g.vertexWeight[v];
      b.weight[to] += g.vertexWeight[v];
      b.cut -= gain[v];
      gain[v] = -gain[v];
      locked[v] = 1;
      moved.push_back(v);
      for (int k = g.start[v]; k < g.start[v + 1]; ++k) {
        const int u = g.adj[k];
        gain[u] += b.part[u] == to ? -2 * g.edgeWeight[k] : 2 * g.edgeWeight[k];
        if (!locked[u]) heap.push({gain[u], u});
      }
      if (b.rank() < bestRank) {
        bestRank = b.rank();
        bestLength = moved.size();
      } else if (moved.size() - bestLength > static_cast<size_t>(maxStall)) {
        break;
      }
    }
    for (size_t i = moved.size(); i-- > bestLength;) {
      const int v = moved[i], from = b.part[v];
      b.part[v] = 1 - from;
      b.weight[from] -= g.vertexWeight[v];
      b.weight[1 - from] += g.vertexWeight[v];
    }
    b.cut = std::get<1>(bestRank);
    heapStore = std::vector<Entry>();
    heapStore.reserve(n);
    if (!(bestRank < startRank)) break;
  }
}

// Greedy growth of side 0 from root, by best gain, to half of the weight.
void grow(const WeightedGraph& g, int root, Bisection& b, int total, Rng& rng) {
  const int n = g.size();
  b.part.assign(n, 1);
  std::vector<long long> gain(n, 0);
  std::priority_queue<std::pair<long long, int>> heap;
  int weight = 0;
  heap.push({0, root});
  while (weight < total / 2) {
    if (heap.empty()) {  // the rest is not connected to side 0: start anew
      int v = rng.below(n);
      while (b.part[v] == 0) v = (v + 1) % n;
      heap.push({0, v});
    }
    const auto [gv, v] = heap.top();
    heap.pop();
    if (b.part[v] == 0 || gv != gain[v]) continue;
    b.part[v] = 0;
    weight += g.vertexWeight[v];
    for (int k = g.start[v]; k < g.start[v + 1]; ++k) {
      const int u = g.adj[k];
      if (b.part[u] == 0) continue;
      gain[u] += 2 * g.edgeWeight[k];
      heap.push({gain[u], u});
    }
  }
  setWeights(g, b);
}

// Farthest vertex of a breadth-first sweep from root.
int farthest(const WeightedGraph& g, int root) {
  std::vector<int> dist(g.size(), -1), queue{root};
  dist[root] = 0;
  for (size_t h = 0; h < queue.size(); ++h)
    for (int k = g.start[queue[h]]; k < g.start[queue[h] + 1]; ++k)
      if (dist[g.adj[k]] < 0) dist[g.adj[k]] = dist[queue[h]] + 1, queue.push_back(g.adj[k]);
  return queue.back();
}

// Smallest set of boundary vertices covering every cut edge: maximum
// matching of the cut edges, then the cover read off by alternating paths.
void coverCutEdges(const WeightedGraph& g, std::vector<int>& side) {
  const int n = g.size();
  std::vector<int> index(n, -1), left, right;
  for (int v = 0; v < n; ++v)
    for (int k = g.start[v]; k < g.start[v + 1]; ++k)
      if (side[g.adj[k]] != side[v]) {
        std::vector<int>& list = side[v] == 0 ? left : right;
        index[v] = static_cast<int>(list.size());
        list.push_back(v);
        break;
      }
  const int nl = static_cast<int>(left.size()), nr = static_cast<int>(right.size());
  std::vector<int> start{0}, adj;
  for (int v : left) {
    for (int k = g.start[v]; k < g.start[v + 1]; ++k)
      if (side[g.adj[k]] == 1) adj.push_back(index[g.adj[k]]);
    start.push_back(static_cast<int>(adj.size()));
  }
  std::vector<int> matchL(nl, -1), matchR(nr, -1), seen(nr, -1), next(nl), via(nl), stack;
  for (int phase = 0;; ++phase) {
    bool augmented = false;
    for (int root = 0; root < nl; ++root) {
      if (matchL[root] >= 0) continue;
      stack.assign(1, root);
      next[root] = start[root];
      while (!stack.empty()) {
        const int l = stack.back();
        if (next[l] == start[l + 1]) {
          stack.pop_back();
          continue;
        }
        const int r = adj[next[l]++];
        if (seen[r] == phase) continue;
        seen[r] = phase;
        via[l] = r;
        if (matchR[r] < 0) {
          for (int s : stack) matchL[s] = via[s], matchR[via[s]] = s;
          augmented = true;
          break;
        }
        stack.push_back(matchR[r]);
        next[matchR[r]] = start[matchR[r]];
      }
    }
    if (!augmented) break;
  }
  // Reachable from unmatched left vertices by alternating paths.
  std::vector<char> reachL(nl, 0), reachR(nr, 0);
  std::vector<int> queue;
  for (int l = 0; l < nl; ++l)
    if (matchL[l] < 0) reachL[l] = 1, queue.push_back(l);
  for (size_t h = 0; h < queue.size(); ++h)
    for (int k = start[queue[h]]; k < start[queue[h] + 1]; ++k) {
      const int r = adj[k];
      if (reachR[r]) continue;
      reachR[r] = 1;
      if (matchR[r] >= 0 && !reachL[matchR[r]]) reachL[matchR[r]] = 1, queue.push_back(matchR[r]);
    }
  for (int l = 0; l < nl; ++l)
    if (!reachL[l]) side[left[l]] = 2;
  for (int r = 0; r < nr; ++r)
    if (reachR[r]) side[right[r]] = 2;
}

// A vertex separator under refinement: side weights (2: the separator).
struct Separator {
  std::vector<int> side;
  int weight[3] = {0, 0, 0};
  int limit = 0;

  bool feasible() const { return std::max(weight[0], weight[1]) <= limit; }
  auto rank() const {
    return std::make_tuple(!feasible(), weight[2], std::abs(weight[0] - weight[1]));
  }
};

void setWeights(const WeightedGraph& g, Separator& s) {
  s.weight[0] = s.weight[1] = s.weight[2] = 0;
  for (int v = 0; v < g.size(); ++v) s.weight[s.side[v]] += g.vertexWeight[v];
}

// Fiduccia-Mattheyses on the separator itself: a separator vertex moves to
// one side and pulls its neighbours on the other side into the separator;
// its gain is the weight the separator loses.
class SeparatorRefiner {
 public:
  SeparatorRefiner(const WeightedGraph& graph, Separator& sep)
      : g(graph), s(sep), locked(graph.size()), gain{std::vector<int>(graph.size()), std::vector<int>(graph.size())} {}

  void run() {
    const int n = g.size();
    const int maxStall = std::clamp(n / 100, 25, 150);
    for (int pass = 0; pass < kRefinePasses; ++pass) {
      for (int to = 0; to < 2; ++to) heap[to] = {};
      std::fill(locked.begin(), locked.end(), 0);
      for (int v = 0; v < n; ++v)
        if (s.side[v] == 2) update(v);
      log.clear();
      const auto startRank = s.rank();
      auto bestRank = startRank;
      size_t bestLength = 0, movesSinceBest = 0;
      while (true) {
        const int to = pick();
        if (to < 0) break;
        const int v = heap[to].top().second;
        heap[to].pop();
        move(v, to);
        if (s.rank() < bestRank) {
          bestRank = s.rank();
          bestLength = log.size();
          movesSinceBest = 0;
        } else if (++movesSinceBest > static_cast<size_t>(maxStall)) {
          break;
        }
      }
      for (size_t i = log.size(); i-- > bestLength;) setSide(log[i].first, log[i].second);
      if (!(bestRank < startRank)) break;
    }
  }

 private:
  using Entry = std::pair<int, int>;
  const WeightedGraph& g;
  Separator& s;
  std::vector<char> locked;
  std::vector<int> gain[2];  // gain[to][v] of moving separator vertex v to side `to`
  std::priority_queue<Entry> heap[2];
  std::vector<std::pair<int, int>> log;  // vertex, side before

  void setSide(int v, int side) {
    s.weight[s.side[v]] -= g.vertexWeight[v];
    s.side[v] = side;
    s.weight[side] += g.vertexWeight[v];
  }

  // Recomputes both gains of separator vertex v and queues them.
  void update(int v) {
    int pull[2] = {0, 0};
    for (int k = g.start[v]; k < g.start[v + 1]; ++k)
      if (const int side = s.side[g.adj[k]]; side < 2) pull[side] += g.vertexWeight[g.adj[k]];
    for (int to = 0; to < 2; ++to) {
      gain[to][v] = g.vertexWeight[v] - pull[1 - to];
      heap[to].push({gain[to][v], v});
    }
  }

  bool valid(int to) {
    while (!heap[to].empty()) {
      const auto [gv, v] = heap[to].top();
      if (!locked[v] && s.side[v] == 2 && gain[to][v] == gv) return true;
      heap[to].pop();
    }
    return false;
  }

  // The side to move toward: the better gain that keeps the balance,
  // the lighter side on a tie.
  int pick() {
    int best = -1;
    for (int to : {s.weight[0] <= s.weight[1] ? 0 : 1, s.weight[0] <= s.weight[1] ? 1 : 0}) {
      while (valid(to)) {
        const int v = heap[to].top().second;
        if (s.weight[to] + g.vertexWeight[v] <= s.limit) break;
        heap[to].pop();  // would overload the side; may come back when its gain changes
      }
      if (!valid(to)) continue;
      if (best < 0 || heap[to].top().first > heap[best].top().first) best = to;
    }
    return best;
  }

  void move(int v, int to) {
    locked[v] = 1;
    log.push_back({v, 2});
    setSide(v, to);
    for (int k = g.start[v]; k < g.start[v + 1]; ++k) {
      const int u = g.adj[k];
      if (s.side[u] == 1 - to) {
        log.push_back({u, 1 - to});
        setSide(u, 2);
      }
    }
    for (int k = g.start[v]; k < g.start[v + 1]; ++k) {
      const int u = g.adj[k];
      if (s.side[u] != 2) continue;
      if (!locked[u]) update(u);
      for (int j = g.start[u]; j < g.start[u + 1]; ++j)
        if (const int w = g.adj[j]; s.side[w] == 2 && !locked[w]) update(w);
    }
  }
};

Separator separate(const WeightedGraph& fine, unsigned seed) {
  Rng rng{seed * 2654435761ULL + 12345};
  const int total = std::accumulate(fine.vertexWeight.begin(), fine.vertexWeight.end(), 0);
  const int maxVertexWeight = std::max(1, static_cast<int>(1.5 * total / kCoarsest));
  std::vector<WeightedGraph> graphs;
  std::vector<std::vector<int>> maps;
  const WeightedGraph* g = &fine;
  while (g->size() > kCoarsest) {
    std::vector<int> map;
    WeightedGraph c = coarsen(*g, map, rng, maxVertexWeight);
    if (c.size() > 0.9 * g->size()) break;  // matching no longer shrinks the graph
    graphs.push_back(std::move(c));
    maps.push_back(std::move(map));
    g = &graphs.back();
  }
  auto limitFor = [&](const WeightedGraph& h) {
    const int heaviest = *std::max_element(h.vertexWeight.begin(), h.vertexWeight.end());
    return std::max(static_cast<int>(kBalance * total), total / 2 + heaviest);
  };
  // Coarsest graph: the best of a few edge bisections turned into separators.
  Separator best;
  for (int t = 0; t < kInitialTries; ++t) {
    Bisection b;
    b.limit = limitFor(*g);
    grow(*g, t == 0 ? farthest(*g, farthest(*g, 0)) : rng.below(g->size()), b, total, rng);
    refine(*g, b);
    Separator sep;
    sep.side = std::move(b.part);
    coverCutEdges(*g, sep.side);
    sep.limit = b.limit;
    setWeights(*g, sep);
    SeparatorRefiner(*g, sep).run();
    if (t == 0 || sep.rank() < best.rank()) best = std::move(sep);
  }
  for (size_t level = graphs.size(); level-- > 0;) {
    const WeightedGraph& finer = level == 0 ? fine : graphs[level - 1];
    std::vector<int> side(finer.size());
    for (int v = 0; v < finer.size(); ++v) side[v] = best.side[maps[level][v]];
    best.side = std::move(side);
    best.limit = limitFor(finer);
    SeparatorRefiner(finer, best).run();
  }
  return best;
}

// The level of a breadth-first sweep from a pseudo-peripheral vertex that
// holds the median, less its vertices with no neighbour one level beyond.
// On grids these level sets run diagonally, often smaller than any plane.
std::vector<int> levelSetSeparator(const WeightedGraph& g) {
  const int n = g.size();
  std::vector<int> level(n), queue;
  auto sweep = [&](int root) {
    std::fill(level.begin(), level.end(), -1);
    queue.assign(1, root);
    level[root] = 0;
    for (size_t h = 0; h < queue.size(); ++h)
      for (int k = g.start[queue[h]]; k < g.start[queue[h] + 1]; ++k)
        if (level[g.adj[k]] < 0) level[g.adj[k]] = level[queue[h]] + 1, queue.push_back(g.adj[k]);
    return queue.back();
  };
  sweep(sweep(sweep(0)));
  std::vector<int> side(n, 1);
  const int depth = level[queue.back()];
  if (depth < 2) return side;
  const int cut = std::clamp(level[queue[queue.size() / 2]], 1, depth - 1);
  for (int v : queue) {
    if (level[v] < cut) side[v] = 0;
    if (level[v] != cut) continue;
    side[v] = 0;
    for (int k = g.start[v]; k < g.start[v + 1]; ++k)
      if (level[g.adj[k]] == cut + 1) side[v] = 2;
  }
  return side;
}

// Separator weight per unit of balanced split: smaller is better.
double cost(const Separator& s) {
  return s.weight[2] / (1.0 + static_cast<double>(s.weight[0]) * s.weight[1]) *
         (static_cast<double>(s.weight[0] + s.weight[1]) * (s.weight[0] + s.weight[1]) / 4);
}
}  // namespace

void findVertexSeparator(const WeightedGraph& g, std::vector<int>& side, unsigned seed) {
  Separator multilevel = separate(g, seed);
  Separator levels;
  levels.side = levelSetSeparator(g);
  levels.limit = multilevel.limit;
  setWeights(g, levels);
  SeparatorRefiner(g, levels).run();
  side = std::move(cost(levels) < cost(multilevel) ? levels : multilevel).side;
}
