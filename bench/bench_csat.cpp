// Two-phase CSAT look-ups against direct flashes of the same compositions:
// a methane / n-butane / n-decane mixture with the Peng-Robinson equation at
// 350 K; 512 two-phase cell states spread along the tie-lines of one feed
// between 25 and 150 bar. The table is built once before timing; the direct
// flash is the stability test and, for an unstable cell, the split.
// "allocs" counts heap allocations per call, "answered" the share of
// look-ups the table answers (the rest would go on to the flash).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "../tests/compositional_space/TabulationTestFluids.h"
#include "compositional_space/CSATTwoPhase.h"
#include "core/Logger.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_calloc(size_t, size_t);
static long g_allocations = 0;
extern "C" void* malloc(size_t n) {
  ++g_allocations;
  return __libc_malloc(n);
}
extern "C" void* realloc(void* p, size_t n) {
  ++g_allocations;
  return __libc_realloc(p, n);
}
extern "C" void* calloc(size_t a, size_t b) {
  ++g_allocations;
  return __libc_calloc(a, b);
}

namespace {

constexpr double kT = 350.0;

struct CellState {
  ADScalar P;
  std::vector<ADScalar> z;
};

struct Setup {
  Setup() {
    tabtest::setPhaseIndexes(2, 3);
    tabtest::setFlashTolerances();
    getLogger().consoleLevel = 0;
    table = std::make_unique<CSATTwoPhase>(tabtest::twoPhaseSettings(kT), &fluid);
    const std::vector<double> feed = {0.5, 0.2, 0.3};
    std::vector<double> K(3), nu(2), x(6);
    int status = -1;
    double scratch = 0.0, iterations = 0.0;
    for (int k = 0; k < 512; ++k) {
      const double P = 25.0 + 125.0 * (k % 64) / 64.0;
      wilsonKValues(fluid.eos, P, kT, K.data());
      fluid.ownFlash.flashEntry(P, kT, feed, 1e-4, 1e-9, nu, x, status, scratch, K.data(), iterations, 1);
      const double v = 0.1 + 0.8 * (k / 64) / 7.0;
      CellState c{ADScalar(P), {}};
      for (int i = 0; i < 3; ++i) c.z.emplace_back(std::max(1e-4, v * x[i] + (1.0 - v) * x[3 + i]));
      cells.push_back(c);
    }
    // Warm-up: the tables the look-ups need are built here.
    std::vector<ADScalar> xc(6);
    for (CellState& c : cells) table->interpolate(c.P, ADScalar(kT), c.z.data(), xc.data(), nullptr, &status);
  }
  tabtest::CubicTabulationFluid fluid{{"C1", "NC4", "C10"}, 2};
  std::unique_ptr<CSATTwoPhase> table;
  std::vector<CellState> cells;
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_TableLookUp(benchmark::State& state) {
  Setup& s = setup();
  std::vector<ADScalar> x(6);
  const ADScalar T(kT);
  int status = -1;
  long answered = 0, calls = 0;
  const long before = g_allocations;
  for (auto _ : state)
    for (CellState& c : s.cells) {
      answered += s.table->interpolate(c.P, T, c.z.data(), x.data(), nullptr, &status) ? 1 : 0;
      ++calls;
    }
  state.SetItemsProcessed(calls);
  state.counters["answered"] = static_cast<double>(answered) / static_cast<double>(calls);
  state.counters["allocs"] = static_cast<double>(g_allocations - before) / static_cast<double>(calls);
  state.counters["tables"] = static_cast<double>(s.table->tables.size());
}

void BM_DirectFlash(benchmark::State& state) {
  Setup& s = setup();
  TwoPhaseFlash& flash = s.fluid.ownFlash;
  std::vector<double> K(3), nu(2), x(6);
  double scratch = 0.0, iterations = 0.0;
  long calls = 0;
  const long before = g_allocations;
  for (auto _ : state)
    for (CellState& c : s.cells) {
      wilsonKValues(s.fluid.eos, c.P.val, kT, K.data());
      int status = 2;
      flash.flash(c.P.val, kT, c.z.data(), 1e-4, 1e-9, nu, x, status, scratch, K.data(), iterations, 0);
      if (status == 2) flash.flash(c.P.val, kT, c.z.data(), 1e-4, 1e-9, nu, x, status, scratch, K.data(), iterations, 1);
      ++calls;
    }
  state.SetItemsProcessed(calls);
  state.counters["allocs"] = static_cast<double>(g_allocations - before) / static_cast<double>(calls);
}

}  // namespace

BENCHMARK(BM_TableLookUp);
BENCHMARK(BM_DirectFlash);
BENCHMARK_MAIN();
