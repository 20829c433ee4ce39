// Flash of one cell of an eight-component reservoir oil with the
// Peng-Robinson equation: the stability test (mode 0) and the split (mode 1)
// of an unstable cell inside the two-phase region and the stability test of
// a stable cell above it. Every work area is sized when the flash is built;
// the "allocs" counter reports heap allocations per call after warm-up.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "../tests/phase_equilibrium/CubicTestFluid.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/TwoPhaseFlash.h"
#include "model/PropertyLayout.h"

#include "allocation_counter.h"

namespace {

const std::vector<std::string> kNames = {"N2", "CO2", "C1", "C2", "C3", "NC4", "C7", "C10"};
const std::vector<double> kFeed = {0.005, 0.01, 0.45, 0.08, 0.06, 0.05, 0.17, 0.175};
constexpr double kT = 360.0;
constexpr double kUnstableP = 100.0, kStableP = 400.0;

struct Cell {
  CubicEos eos = libraryEos(kNames);
  CubicTestFluid fluid{eos};
  TwoPhaseFlash flash{8, 2, &fluid, 3, &eos};
  std::vector<double> K = std::vector<double>(8), nu = std::vector<double>(2), x = std::vector<double>(16);
  int status = 0;
  double lastP = 0.0, iterations = 0.0;
  Cell() {
    gasPhaseIndex = 0, oilPhaseIndex = 1, waterPhaseIndex = -1;
    propertyLayout().np = 2;
  }
  int call(double P, int mode, int previous) {
    wilsonKValues(eos, P, kT, K.data());
    status = previous;
    return flash.flashEntry(P, kT, kFeed, 1e-4, 1e-6, nu, x, status, lastP, K.data(), iterations, mode);
  }
};

void run(benchmark::State& state, double P, int mode, int expectedStatus) {
  Cell cell;
  cell.call(P, mode, 2);  // warm-up: derivative buffers grow once
  cell.call(P, mode, 2);
  const long before = alloccount::allocations, fugacitiesBefore = cell.fluid.calls;
  long calls = 0;
  for (auto _ : state) {
    const int r = cell.call(P, mode, 2);
    benchmark::DoNotOptimize(r);
    ++calls;
  }
  state.counters["allocs"] = calls ? double(alloccount::allocations - before) / calls : 0.0;
  state.counters["iterations"] = cell.iterations;
  state.counters["fugacity_calls"] = calls ? double(cell.fluid.calls - fugacitiesBefore) / calls : 0.0;
  if (mode == 0 && cell.status != expectedStatus) state.SkipWithError("unexpected status");
  if (mode == 1 && !(cell.nu[0] > 0.0 && cell.nu[0] < 1.0)) state.SkipWithError("split outside (0, 1)");
}

void BM_StabilityUnstableCell(benchmark::State& s) { run(s, kUnstableP, 0, 2); }
void BM_SplitUnstableCell(benchmark::State& s) { run(s, kUnstableP, 1, 2); }
void BM_StabilityStableCell(benchmark::State& s) { run(s, kStableP, 0, 1); }

}  // namespace

BENCHMARK(BM_StabilityUnstableCell)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplitUnstableCell)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StabilityStableCell)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
