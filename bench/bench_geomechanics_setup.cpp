// Set-up of the mechanical data set on n x n x n hexahedra with one fracture
// across the middle level (every interface node split): the sixteen steps,
// and the node pair set alone (count, fill, per-row sort and unique).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/model/PairSetBuilder.h"
#include "geomechanics_mesh.h"

namespace {
using benchmesh::prepare;

void BM_DataSetSetup(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  GlobalData g;
  prepare(g, n);
  std::streambuf* out = std::cout.rdbuf(nullptr);  // the set-up lines
  for (auto _ : state) {
    GeomechanicalDataSet ds(g);
    benchmark::DoNotOptimize(ds.nodePairs.data());
    state.counters["node_pairs"] = static_cast<double>(ds.nodePairs.size());
  }
  std::cout.rdbuf(out);
  state.counters["cells"] = n * n * n;
  state.counters["us_per_cell"] =
      benchmark::Counter(n * n * n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DataSetSetup)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
// A million cells, once: some 4 GB.
BENCHMARK(BM_DataSetSetup)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

// Node pairs of a hexahedral mesh without the rest of the set-up.
void BM_NodePairSet(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), m = n + 1;
  for (auto _ : state) {
    auto pairs = buildPairSet(m * m * m, [&](auto emit) {
      int nodes[8];
      for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i) {
            int q = 0;
            for (int dk : {0, 1})
              for (int dj : {0, 1})
                for (int di : {0, 1}) nodes[q++] = (i + di) + m * ((j + dj) + m * (k + dk));
            for (int a = 0; a < 8; ++a)
              for (int b = a + 1; b < 8; ++b) emit(std::min(nodes[a], nodes[b]), std::max(nodes[a], nodes[b]));
          }
    });
    benchmark::DoNotOptimize(pairs.data());
    state.counters["pairs"] = static_cast<double>(pairs.size());
  }
  state.counters["cells"] = n * n * n;
}
BENCHMARK(BM_NodePairSet)->Arg(40)->Arg(100)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
