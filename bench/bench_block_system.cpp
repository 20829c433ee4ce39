// The block linear system on black-oil-shaped Jacobians (3 primary unknowns
// per cell, 7-point stencil; optionally a fourth, secondary unknown in every
// other cell): assembly with the Schur step and the implicit-level reduction
// per cell, BILU(0) set-up and apply, and GMRES+BILU0 solves with their
// iteration counts. The ILU and product benchmarks also take six primaries
// (a compositional cell) and either build of the block kernels (0: SSE2,
// 1: AVX2 where the CPU has it, 2: both in turn, with their ratio). The "allocs" counter counts heap allocations per
// iteration after the first: assembly, reduction, ILU and products must
// allocate nothing per Newton iteration.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "LinearSolvers/BlockLinearSystem.h"
#include "LinearSolvers/CellAdjacency.h"
#include "LinearSolvers/ResBILUPre.h"
#include "LinearSolvers/SubRRBlk.h"
#include "core/ADVector.h"
#include "platform/KernelTarget.h"
#include "core/Logger.h"
#include "model/UnknownSet.h"

#include "allocation_counter.h"

namespace {
// nx x ny x nz cells, one system of the block kind over them.
struct Problem {
  int nx, ny, nz, cells, nP, nEq;
  bool secondaries;
  CellAdjacency adjacency;
  UnknownSet unknowns;
  ADVector residual;
  std::unique_ptr<BlockLinearSystem> ls;

  Problem(int cellCount, bool withSecondaries, int primaries = 3) : nP(primaries), secondaries(withSecondaries) {
    nz = cellCount >= 1000000 ? 100 : 10;
    nx = ny = static_cast<int>(std::lround(std::sqrt(cellCount / nz)));
    cells = nx * ny * nz;
    nEq = secondaries ? nP + 1 : nP;
    std::vector<std::pair<int, int>> pairs;
    pairs.reserve(3 * static_cast<size_t>(cells));
    for (int c = 0; c < cells; ++c) {
      const int i = c % nx, j = (c / nx) % ny, k = c / (nx * ny);
      if (i + 1 < nx) pairs.push_back({c, c + 1});
      if (j + 1 < ny) pairs.push_back({c, c + nx});
      if (k + 1 < nz) pairs.push_back({c, c + nx * ny});
    }
    adjacency = CellAdjacency::fromPairs(cells, pairs);
    UnknownBlock& u = unknowns.blocks.emplace_back();
    u.unknownCount = secondaries ? std::vector<int>{nP, nP + 1} : std::vector<int>{nP};
    u.status.resize(cells);
    u.firstUnknown.resize(cells);
    u.blockCount = cells;
    std::vector<int> active(cells);
    size_t next = 0;
    for (int c = 0; c < cells; ++c) {
      u.status[c] = secondaries ? c % 2 : 0;
      active[c] = u.unknownCount[u.status[c]];
      u.firstUnknown[c] = next;
      next += active[c];
    }
    residual.resize(static_cast<size_t>(cells) * nEq);
    std::vector<int64_t> cols;
    std::vector<double> vals;
    // Phase r's mass balance: its flux to each neighbour depends on both
    // pressures (mobility lambda_r) and on the upstream cell's saturation
    // (the lower-numbered cell here); accumulation on the own saturations
    // and a little on the own pressure. A secondary equation ties the
    // secondary unknown to the cell's own unknowns.
    const double lambda[4] = {0.6, 1.0, 0.3, 0.8};
    for (int c = 0; c < cells; ++c)
      for (int r = 0; r < active[c]; ++r) {
        cols.clear();
        vals.clear();
        const int first = adjacency.rowPtr[c], last = adjacency.rowPtr[c + 1];
        const int degree = last - first;
        auto add = [&](int f) {
          const bool own = f == c;
          for (int s = 0; s < active[f]; ++s) {
            cols.push_back(static_cast<int64_t>(u.firstUnknown[f]) + s);
            double v = 0.0;
            if (r >= nP) {
              v = own ? (s == r ? 2.0 : 0.1 * std::sin(0.37 * c + s)) : 0.0;
            } else if (s == 0) {
              v = own ? lambda[r % 4] * degree + 0.05 : -lambda[r % 4];
            } else if (s < nP) {
              v = own ? (s == r ? 1.0 : 0.2 * std::sin(0.37 * (c + r + s))) : (f < c ? -0.1 * lambda[r % 4] : 0.0);
            } else {
              v = own ? 0.3 : 0.0;
            }
            vals.push_back(v);
          }
        };
        int q = first;
        if (r < nP)
          for (; q < last && adjacency.cols[q] < c; ++q) add(adjacency.cols[q]);
        add(c);
        if (r < nP)
          for (; q < last; ++q) add(adjacency.cols[q]);
        ADScalar& x = residual[static_cast<size_t>(c) * nEq + r];
        x.val = std::cos(0.1 * c + r);
        x.derivs.fromSparseRow(cols.data(), vals.data(), cols.size());
      }
    ls = std::make_unique<BlockLinearSystem>(4, cells, nP, nEq, 1e-4, 100, 30, nullptr);
    ls->setupCells(cells, nP, nEq, adjacency, 0, unknowns);
  }
};

// The problem of the last size asked for, kept across benchmarks of that size.
Problem& problem(int cells, bool secondaries, int primaries = 3) {
  static std::unique_ptr<Problem> p;
  if (!p || p->cells / 1000 != cells / 1000 || p->secondaries != secondaries || p->nP != primaries) {
    p.reset();
    p = std::make_unique<Problem>(cells, secondaries, primaries);
  }
  return *p;
}

void perCell(benchmark::State& state, int cells, long long allocations) {
  state.counters["s_per_cell"] =
      benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["allocs"] = static_cast<double>(allocations);
}

void BM_AssembleAndReduce(benchmark::State& state) {
  getLogger().consoleLevel = 0;
  Problem& p = problem(static_cast<int>(state.range(0)), state.range(1) != 0);
  p.ls->assemble(1, p.residual, nullptr);  // sizes on the first call
  long long before = alloccount::allocations;
  for (auto _ : state) {
    before = alloccount::allocations;
    if (p.ls->assemble(1, p.residual, nullptr) != 1) state.SkipWithError("assembly failed");
    if (p.ls->wrapper->reduceImplicitLevel() != 1) state.SkipWithError("reduction failed");
  }
  perCell(state, p.cells, alloccount::allocations - before);
}

// The reduced reservoir block of the problem and its BILU(0), set up once;
// args: cells, primaries, kernel build (0 SSE2, 1 AVX2, 2 both in turn).
struct Factored {
  Problem& p;
  SubRRBlk& block;
  ResBILUPre pre{0, true};
  explicit Factored(const benchmark::State& state)
      : p(problem(static_cast<int>(state.range(0)), false, static_cast<int>(state.range(1)))),
        block(*p.ls->reservoirBlock()) {
    getLogger().consoleLevel = 0;
    kernelTarget::setAvx2(state.range(2) == 1);
    p.ls->assemble(1, p.residual, nullptr);
    p.ls->wrapper->reduceImplicitLevel();
    pre.setup(block, {true, true, true});
  }
};

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// op once per iteration in the build asked for; for build 2 once in each
// build in turn, each timed on the thread's CPU clock, so that the shared
// machine's drift falls on both alike: milliseconds per build and their ratio.
template <class Op>
void inBuilds(benchmark::State& state, Op op) {
  if (state.range(2) != 2) {
    for (auto _ : state) op();
    return;
  }
  double seconds[2] = {0.0, 0.0};
  for (auto _ : state)
    for (int build = 0; build < 2; ++build) {
      kernelTarget::setAvx2(build == 1);
      const double start = threadSeconds();
      op();
      seconds[build] += threadSeconds() - start;
    }
  kernelTarget::setAvx2(true);
  const double n = static_cast<double>(state.iterations());
  state.counters["sse2_ms"] = 1e3 * seconds[0] / n;
  state.counters["avx2_ms"] = 1e3 * seconds[1] / n;
  state.counters["avx2_over_sse2"] = seconds[1] / seconds[0];
}

void BM_Bilu0Setup(benchmark::State& state) {
  Factored f(state);
  const std::vector<bool> unchanged{false, false, false};
  long long allocated = 0;
  inBuilds(state, [&] {
    const long long before = alloccount::allocations;
    if (f.pre.setup(f.block, unchanged) != 0) state.SkipWithError("factorisation failed");
    allocated = alloccount::allocations - before;
  });
  perCell(state, f.p.cells, allocated);
}

void BM_Bilu0Apply(benchmark::State& state) {
  Factored f(state);
  MV_Vector_double in(f.block.nRows), out(f.block.nRows);
  for (int i = 0; i < in.size; ++i) in[i] = 1.0;
  f.pre.apply(in, out);
  long long allocated = 0;
  inBuilds(state, [&] {
    const long long before = alloccount::allocations;
    f.pre.apply(in, out);
    benchmark::DoNotOptimize(out.data);
    allocated = alloccount::allocations - before;
  });
  perCell(state, f.p.cells, allocated);
}

// The reduced block's product, as GMRES takes it.
void BM_Product(benchmark::State& state) {
  Factored f(state);
  MV_Vector_double in(f.block.nRows), out(f.block.nRows);
  for (int i = 0; i < in.size; ++i) in[i] = 1.0;
  inBuilds(state, [&] {
    f.block.multiply(in, out);
    benchmark::DoNotOptimize(out.data);
  });
  perCell(state, f.p.cells, 0);
}

// One Newton iteration's linear work: assembly, reduction, BILU0 set-up,
// GMRES iterations and recovery.
void BM_GmresBilu0Solve(benchmark::State& state) {
  getLogger().consoleLevel = 0;
  Problem& p = problem(static_cast<int>(state.range(0)), state.range(1) != 0);
  int iterations = 0;
  p.ls->assemble(1, p.residual, nullptr);
  p.ls->solve(&iterations);
  long long before = alloccount::allocations;
  long long total = 0, solves = 0;
  for (auto _ : state) {
    before = alloccount::allocations;
    if (p.ls->assemble(1, p.residual, nullptr) != 1 || p.ls->solve(&iterations) != 1)
      state.SkipWithError("solve failed");
    total += iterations;
    ++solves;
  }
  perCell(state, p.cells, alloccount::allocations - before);
  state.counters["gmres_its"] = static_cast<double>(total) / static_cast<double>(solves);
}
}  // namespace

BENCHMARK(BM_AssembleAndReduce)->Args({100000, 0})->Args({100000, 1})->Args({1000000, 0})->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);
// cells, primaries, kernel build
void kernelArgs(benchmark::internal::Benchmark* b) {
  for (int build : {0, 1, 2}) b->Args({100000, 3, build})->Args({100000, 6, build});
  b->Args({1000000, 3, 1});
}
BENCHMARK(BM_Bilu0Setup)->Apply(kernelArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilu0Apply)->Apply(kernelArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Product)->Apply(kernelArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GmresBilu0Solve)->Args({100000, 0})->Args({100000, 1})->Args({1000000, 0})->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
