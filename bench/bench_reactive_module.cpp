// Linearization of a reactive run through the reservoir module on a
// 100x100x10 grid, as one Newton iteration of the molar formulation does it,
// beside the same brine without chemistry: phase state, cell properties
// (with the reaction rates), cell terms (with the solid rows and the kinetic
// sources), connection fluxes and, for the reactive run, the recombination of
// the equilibrium rows. The example's chemistry: CO2 and H2O, the ions H+,
// HCO3- and CA++, calcite; CO2 + H2O = H+ + HCO3- in equilibrium, calcite
// dissolving at a finite rate. Layers alternate between brine alone and
// brine with a CO2-rich gas. Reports microseconds (thread CPU time) per cell
// and the heap allocations per iteration after warm-up.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "../tests/reactions/carbonate_chemistry.h"
#include "compositional_deck.h"
#include "core/ADWorkspace.h"
#include "core/Logger.h"
#include "fluid/Fluid.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "reservoir/MolarVariableFormulation.h"
#include "reservoir/MolarVariableRxnFormulation.h"
#include "model/PropertyLayout.h"

namespace {

using compbench::kCells;
using compbench::kLayers;
using compbench::kN;
using compbench::kTrans;
constexpr double kTemperature = 323.0;

void installInput(bool reactive) {
  initScratchPools();
  getLogger().consoleLevel = 0;
  GlobalData& g = getGlobalData();
  const int nc = reactive ? 5 : 2;
  installCarbonateBrineFluid(g, nc, 1e-9, 1e-4, 2);
  if (reactive) installCarbonateChemistry(g.reactions, kCells);
  GridInputData& grid = g.grid;
  grid = GridInputData();
  grid.nb = kCells;
  grid.volume.assign(kCells, 1000.0);
  grid.porosity.assign(kCells, 0.2);
  grid.temperature.assign(kCells, kTemperature);
  grid.depth.resize(kCells);
  grid.pressure.resize(kCells);
  grid.composition.assign(static_cast<size_t>(kCells) * nc, 1.8e-7);
  for (int c = 0; c < kCells; ++c) {
    const int k = c / (kN * kN);
    grid.depth[c] = 1000.0 + 2.0 * k;
    grid.pressure[c] = 150.0 + 0.2 * k + 0.5 * ((c * 7) % 11);
    const double co2 = k % 2 ? 0.05 : 0.0002;
    grid.composition[c] = co2;
    grid.composition[static_cast<size_t>(kCells) + c] = 1.0 - co2 - (nc - 2) * 1.8e-7;
  }
  grid.rock = RockCompressibility(5e-5, 0.0, 150.0, 0.0, 1.0);
  connectBox(grid, kN, kN, kLayers, kTrans);
  g.statusSet = StatusSet();
  if (reactive)
    computePropertyLayout(2, 2, kCells, 4, 3, 1, 1, 1);
  else
    computePropertyLayout(2, 2, kCells, 0, 0, 0, 0, 0);
}

void BM_ReactiveLinearization(benchmark::State& state) {
  const bool reactive = state.range(0) != 0;
  compbench::Linearization run([&] { installInput(reactive); }, [&]() -> std::unique_ptr<NonlinearFormulation> {
    if (reactive) return std::make_unique<MolarVariableRxnFormulationT>();
    return std::make_unique<MolarVariableFormulation>();
  });
  run.equilibriumRows = reactive;
  run.iterate();  // warm-up: scratch and lists reach their sizes
  for (double& t : run.seconds) t = 0.0;
  for (long long& a : run.allocations) a = 0;
  long long iterations = 0;
  for (auto _ : state) {
    run.iterate();
    ++iterations;
  }
  compbench::report(state, run, iterations, 1);
}

}  // namespace

BENCHMARK(BM_ReactiveLinearization)->Arg(0)->Arg(1)->ArgName("reactions")->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
