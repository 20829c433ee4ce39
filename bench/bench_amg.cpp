/*
 * Times the multigrid solver at two levels: directly on a Hierarchy, and through the AMG1R5_1990
 * call with its long list of pointer arguments. Both benchmarks generate a one-based test matrix
 * and import it into a Csr for the hierarchy. One iteration runs several stages in a fixed order,
 * each needing the one before, so every stage is timed by hand with a steady clock. The times are
 * overwritten rather than summed, so the counters describe the last iteration.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "../tests/platform/AmgTestMatrices.h"
#include "platform/Amg1r5.h"
#include "platform/Samg.h"
#include "platform/amg/AmgEntry.h"

// Set-up, cycle cost, convergence factor and complexities on 3-D 7-point
// matrices (contrast 1: Laplacian; 1e4: layered heterogeneous permeability).
namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void BM_AmgHierarchy(benchmark::State& state) {
  const int nx = static_cast<int>(state.range(0));
  const double contrast = state.range(1) ? 1e4 : 1.0;
  const amgtest::Matrix1 m = amgtest::laplace3d(nx, nx, nx, contrast);
  platform::amg::Csr A;
  platform::amg::importOneBased(m.n, m.ia.data(), m.ja.data(), m.a.data(), m.a.size(), A);
  platform::amg::Settings s;
  s.truncation = 0.2;
  platform::amg::Hierarchy h;
  double setupMs = 0, reuseMs = 0, cycleMs = 0, factor = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    h.setup(A, s);
    setupMs = msSince(t0);
    t0 = Clock::now();
    // Refills the hierarchy just built with the same values, so both times refer to the same
    // matrix; it needs the setup above.
    h.resetValues(A.val.data());
    reuseMs = msSince(t0);
    std::vector<double> b(m.n, 0.0), x(m.n);
    // With a zero right-hand side the exact solution is zero, so x is pure error. It must start
    // nonzero, or r0 would be zero and the factor undefined.
    for (int i = 0; i < m.n; ++i) x[i] = std::sin(0.37 * i) + 1.0;
    const double r0 = h.residualNorm(b.data(), x.data());
    const int cycles = 10;
    t0 = Clock::now();
    for (int it = 0; it < cycles; ++it) h.cycle(b.data(), x.data());
    cycleMs = msSince(t0) / cycles;
    // Mean reduction per cycle: a residual cut to 1e-10 of r0 over ten cycles gives 0.1.
    factor = std::pow(h.residualNorm(b.data(), x.data()) / r0, 1.0 / cycles);
  }
  const auto& cx = h.complexities();
  state.counters["rows"] = m.n;
  state.counters["setup_ms"] = setupMs;
  state.counters["reuse31_ms"] = reuseMs;
  state.counters["setup_over_reuse"] = setupMs / reuseMs;
  state.counters["ms_per_V"] = cycleMs;
  state.counters["factor"] = factor;
  state.counters["op_cx"] = cx.operatorComplexity;
  state.counters["grid_cx"] = cx.gridComplexity;
  state.counters["interp_avg"] = cx.interpolationAverage;
  state.counters["levels"] = cx.levels;
}

// Full set-up and solve (ISWTCH 4) against solve-only calls (ISWTCH 3) of the pressure stage's values.
void BM_Amg1r5Switch(benchmark::State& state) {
  const int nx = static_cast<int>(state.range(0));
  const int iswtchFirst = 4;
  const amgtest::Matrix1 m = amgtest::laplace3d(nx, nx, nx, state.range(1) ? 1e4 : 1.0);
  // Row pointers count from one, so the last is one past the entry count: 1, 3, 6 means two rows
  // and five entries.
  const int nnz = m.ia[m.n] - 1;
  // Only the front of A, JA and IA holds the input matrix; the rest is room for the call, which
  // learns the lengths from NDA to NDIG.
  std::vector<double> A(10L * (m.n + nnz)), U(20L * m.n), F(20L * m.n, 1.0);
  std::vector<int> IA(4L * m.n), JA(10L * (m.n + nnz)), IG(20L * m.n);
  std::copy(m.a.begin(), m.a.end(), A.begin());
  std::copy(m.ja.begin(), m.ja.end(), JA.begin());
  std::copy(m.ia.begin(), m.ia.end(), IA.begin());
  int NDA = A.size(), NDIA = IA.size(), NDJA = JA.size(), NDU = U.size(), NDF = F.size(), NDIG = IG.size();
  int NNU = m.n, MATRIX = 22, IOUT = 13, IPRINT = 16666, LEVELX = 0, IFIRST = 11, NCYC = 10101, MADAPT = 0;
  int NRD = 0, NSOLCO = 1, NRU = 0, NWT = 2, NTR = 0, IERR = 0;
  double EPS = 0.0, ECG1 = 0.0, ECG2 = 0.25, EWT2 = 0.35;
  // The arrays and settings are captured by reference, so the solve-only call sees them as the
  // first call left them, and the ierr counter shows the state after the last call.
  auto call = [&](int iswtch) {
    AMG1R5_1990(A.data(), IA.data(), JA.data(), U.data(), F.data(), IG.data(), &NDA, &NDIA, &NDJA, &NDU, &NDF,
                &NDIG, &NNU, &MATRIX, &iswtch, &IOUT, &IPRINT, &LEVELX, &IFIRST, &NCYC, &EPS, &MADAPT, &NRD,
                &NSOLCO, &NRU, &ECG1, &ECG2, &EWT2, &NWT, &NTR, &IERR);
  };
  // the bare set-up with the settings the call derives from its arguments
  platform::amg::Csr fine;
  platform::amg::importOneBased(m.n, m.ia.data(), m.ja.data(), m.a.data(), nnz, fine);
  platform::amg::Settings s;
  s.truncation = EWT2;
  s.coarsestSize = 50;
  platform::amg::Hierarchy bare;
  double firstMs = 0, otherMs = 0, bareMs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bare.setup(fine, s);
    bareMs = msSince(t0);
    bare.clear();
    t0 = Clock::now();
    call(iswtchFirst);
    firstMs = msSince(t0);
    t0 = Clock::now();
    call(3);
    otherMs = msSince(t0);
  }
  state.counters["ierr"] = IERR;
  state.counters["bare_setup_ms"] = bareMs;
  state.counters["iswtch4_ms"] = firstMs;
  state.counters["iswtch3_ms"] = otherMs;
  state.counters["ratio_4_over_3"] = firstMs / otherMs;
  AMG1R5_RELEASE(A.data());
}

}  // namespace

BENCHMARK(BM_AmgHierarchy)->Args({100, 0})->Args({100, 1})->Args({40, 0})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Amg1r5Switch)->Args({100, 0})->Args({100, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
