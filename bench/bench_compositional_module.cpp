// Linearization of a compositional model through the reservoir module on a
// 100x100x10 grid, as one Newton iteration of the molar formulation does it:
// the phase state of every cell (stability test and flash, or the CSAT
// table's answer), the cell properties with the implicit derivatives of the
// flash results, accumulation, and the connection fluxes (and the same for
// the natural formulation on the dense path). nc = 4, 8 and 12 components of
// the library on the Peng-Robinson equation at 360 K; the
// pressure falls by layer from above to below the saturation pressure, so
// that one-phase and two-phase cells mix. Reports microseconds (thread CPU
// time) per cell and per cell and component, the share of each stage, and
// the heap allocations of each stage after warm-up.
#include <benchmark/benchmark.h>

#include "compositional_deck.h"
#include "reservoir/MolarVariableFormulation.h"
#include "reservoir/NaturalVariableFormulation.h"
#include "reservoir/NaturalVariableFormulationT.h"

namespace {

using namespace compbench;

void measure(benchmark::State& state, Linearization& run, int nc) {
  int several = 0;  // cells with two phases or more
  for (int s : run.statuses) several += catalogPhases(s).size() >= 2;
  run.iterate();  // warm-up: scratch and lists reach their sizes
  for (double& s : run.seconds) s = 0.0;
  for (long long& a : run.allocations) a = 0;
  long long iterations = 0;
  for (auto _ : state) {
    run.iterate();
    ++iterations;
  }
  report(state, run, iterations, nc);
  state.counters["multiPhase%"] = 100.0 * several / kCells;
}

void BM_CompositionalLinearization(benchmark::State& state) {
  const int nc = static_cast<int>(state.range(0));
  const bool csat = state.range(1) != 0;
  Linearization run([&] { installInput(nc, csat); }, [] { return std::make_unique<MolarVariableFormulation>(); });
  measure(state, run, nc);
}

// The isothermal natural formulation, its residual's dense blocks requested
// as the block linear system requests them (the dense flux path).
void BM_NaturalLinearization(benchmark::State& state) {
  const int nc = static_cast<int>(state.range(0));
  Linearization run([&] { installInput(nc, false); }, [] { return std::make_unique<NaturalVariableFormulation>(); });
  run.module->residualBlocks.requested = true;
  measure(state, run, nc);
}

// nc = 4 with water, three phases, temperature an unknown.
void BM_ThermalLinearization(benchmark::State& state) {
  Linearization run([] { installInput(4, false, 6, 1, nullptr, true); },
                    [] { return std::make_unique<NaturalVariableFormulationT>(); });
  measure(state, run, 4);
}

}  // namespace

BENCHMARK(BM_CompositionalLinearization)
    ->ArgsProduct({{4, 8, 12}, {0, 1}})
    ->ArgNames({"nc", "csat"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaturalLinearization)->Arg(4)->Arg(6)->ArgName("nc")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThermalLinearization)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
