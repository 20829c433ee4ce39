#pragma once
// The 100x100x10 compositional deck of the module benchmarks, installed in
// GlobalData, and one Newton iteration's linearization through the reservoir
// module, timed by stage: the phase state of every cell (the formulation's
// status definition), the cell properties, accumulation, and the connection
// fluxes. nc = 4, 8 or 12 components of the library on the Peng-Robinson
// equation at 360 K; the pressure falls by layer from 300 bar, so that
// one-phase and two-phase cells mix.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../tests/compositional_space/TabulationTestFluids.h"
#include "../tests/reservoir/module_harness.h"
#include "allocation_counter.h"
#include "core/ADWorkspace.h"
#include "core/Logger.h"
#include "fluid/Fluid.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"

namespace compbench {

// POROSIM_BENCH_N overrides the grid's edge in x and y (a small grid for a profiler).
inline int edge() {
  const char* n = std::getenv("POROSIM_BENCH_N");
  return n && std::atoi(n) > 1 ? std::atoi(n) : 100;
}
inline const int kN = edge();
constexpr int kLayers = 10;
inline const int kCells = kN * kN * kLayers;
constexpr double kTrans = 0.8, kDt = 1.0, kTemperature = 360.0;

struct Mixture {
  std::vector<std::string> names;
  std::vector<double> z;
};

// A volatile oil of 4, 8 or 12 components; thermal: three hydrocarbons and water.
inline Mixture mixture(int nc, bool thermal = false) {
  if (thermal) return {{"C1", "C3", "C10", "H2O"}, {0.15, 0.05, 0.3, 0.5}};
  if (nc == 4) return {{"C1", "C3", "C6", "C10"}, {0.45, 0.15, 0.15, 0.25}};
  if (nc == 8)
    return {{"CO2", "C1", "C2", "C3", "NC4", "C6", "C10", "C16"}, {0.02, 0.40, 0.08, 0.07, 0.05, 0.10, 0.16, 0.12}};
  return {{"N2", "CO2", "C1", "C2", "C3", "IC4", "NC4", "NC5", "C6", "C8", "C10", "C16"},
          {0.005, 0.015, 0.40, 0.08, 0.06, 0.02, 0.03, 0.03, 0.06, 0.08, 0.12, 0.10}};
}

// fluidModel and formulation: the MODEL codes (0 COMPOSITIONAL, 8 GAMMAFLASH;
// 2 MOLAR, 3 GAMMA); given: the mixture in place of mixture(nc). thermal:
// three phases on the multiphase fluid (MFLASH) with temperature as an unknown.
inline void installInput(int nc, bool csat, int fluidModel = 0, int formulation = 2,
                         const Mixture* given = nullptr, bool thermal = false) {
  initScratchPools();
  getLogger().consoleLevel = 0;
  GlobalData& g = getGlobalData();
  g.fluid = FluidInputData();
  g.reactions = ReactionData();
  FluidInputData& f = g.fluid;
  const Mixture m = given ? *given : mixture(nc, thermal);
  const int np = thermal ? 3 : 2;
  f.nc = nc;
  f.np = np;
  f.componentNames = m.names;
  f.gasOilTable.fill({0.0, 0.0, 1.0, 0.0, 0.2, 0.05, 0.5, 0.0, 0.5, 0.3, 0.1, 0.0, 0.8, 0.8, 0.0, 0.0});
  f.eosTolerance = 1e-9;
  f.ssiTolerance = 1e-4;
  f.eosMaxIterations = 100;
  f.minTpd = 1e-5;
  if (csat) {
    f.isCSAT = true;
    f.csatSettings = tabtest::twoPhaseSettings(kTemperature);
    f.csatSettings.csatNc = nc;
  }
  g.control = ControlInputData();
  g.control.fluidModel = fluidModel;
  g.control.formulation = formulation;
  g.control.thermal = thermal;
  g.control.threePhaseFlash = thermal;
  g.control.twoPhaseFlash = !thermal;
  g.control.nonlinearUpdate = 0;
  g.control.diffusion = false;
  gasPhaseIndex = thermal ? 1 : 0;
  oilPhaseIndex = thermal ? 2 : 1;
  waterPhaseIndex = thermal ? 0 : -1;
  if (thermal) {
    f.waterOilTable.fill({0.0, 0.0, 1.0, 0.0, 0.3, 0.05, 0.4, 0.0, 0.6, 0.3, 0.05, 0.0, 1.0, 1.0, 0.0, 0.0});
    f.propertySelection.assign(3, std::vector<int>(3, 0));  // every property from the equation of state
  }
  GridInputData& grid = g.grid;
  grid = GridInputData();
  grid.nb = kCells;
  grid.volume.assign(kCells, 1000.0);
  grid.porosity.assign(kCells, 0.2);
  grid.temperature.assign(kCells, kTemperature);
  if (thermal) {
    for (int c = 0; c < kCells; ++c) grid.temperature[c] = 330.0 + 10.0 * ((c * 5) % 10);
    grid.thcRock.assign(kCells, 200.0);
    for (std::vector<double>* a : {&grid.thcWater, &grid.thcOil, &grid.thcGas}) a->assign(kCells, 40.0);
    grid.effectiveConductivity.assign(kCells, 160.0);
  }
  grid.depth.resize(kCells);
  grid.pressure.resize(kCells);
  grid.composition.resize(static_cast<size_t>(kCells) * nc);
  for (int c = 0; c < kCells; ++c) {
    const int k = c / (kN * kN);
    grid.depth[c] = 2000.0 + 2.0 * k;
    grid.pressure[c] = 300.0 - 25.0 * k + 0.5 * ((c * 7) % 11);
    for (int j = 0; j < nc; ++j) grid.composition[static_cast<size_t>(j) * kCells + c] = m.z[j];
  }
  grid.rock = thermal ? RockCompressibility(5e-5, 2000.0, 200.0, 273.15, 1.0)
                     : RockCompressibility(5e-5, 0.0, 200.0, 0.0, 1.0);
  connectBox(grid, kN, kN, kLayers, kTrans);
  g.statusSet = StatusSet();
  computePropertyLayout(nc, np, kCells, 0, 0, 0, 0, 0);
}

struct Linearization : ModuleHarness {
  ADVector residual;
  std::vector<double> scale;
  double seconds[4] = {0, 0, 0, 0};  // phase state, properties, cell terms, fluxes
  long long allocations[4] = {0, 0, 0, 0};
  bool equilibriumRows = false;  // reactive runs: the rows recombined after the fluxes

  // install: puts the deck in GlobalData; make: the formulation.
  template <class Install, class Make>
  Linearization(Install install, Make make) {
    install();
    build(kCells, make());
    initialize();
    const size_t rows = static_cast<size_t>(kCells) * propertyLayout().cellRowCount;
    residual.resize(rows);
    scale.assign(rows, 0.0);
  }

  // The thread's CPU time: the figures hold on a loaded machine too.
  static double now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  }

  void iterate() {
    const long long a0 = alloccount::allocations.load();
    const auto t0 = now();
    Fluid& f = module->fluid();
    for (int i = 0; i < kCells; ++i)
      formulation->defineStatus(module->cellRow(i), module->flashStates[i], i, statuses[i], f);
    const auto t1 = now();
    const long long a1 = alloccount::allocations.load();
    module->updateProperties(nullptr, kCells);
    const auto t2 = now();
    const long long a2 = alloccount::allocations.load();
    module->assembleCellTerms(residual, scale);
    const auto t3 = now();
    const long long a3 = alloccount::allocations.load();
    module->assembleConnectionFluxes(residual, scale, kDt);
    if (equilibriumRows) module->applyERAMatrix(residual, scale);
    const auto t4 = now();
    const long long a4 = alloccount::allocations.load();
    allocations[0] += a1 - a0;
    allocations[1] += a2 - a1;
    allocations[2] += a3 - a2;
    allocations[3] += a4 - a3;
    const auto s = [](double a, double b) { return b - a; };
    seconds[0] += s(t0, t1);
    seconds[1] += s(t1, t2);
    seconds[2] += s(t2, t3);
    seconds[3] += s(t3, t4);
  }
};

// Microseconds (thread CPU time) per cell and per cell and component, the
// share of each stage and the heap allocations per iteration of each stage.
inline void report(benchmark::State& state, const Linearization& run, long long iterations, int nc) {
  const double perCell = 1e6 / (static_cast<double>(iterations) * kCells);
  const double total = run.seconds[0] + run.seconds[1] + run.seconds[2] + run.seconds[3];
  state.counters["us/cell"] = total * perCell;
  state.counters["us/cell/comp"] = total * perCell / nc;
  state.counters["phase%"] = 100.0 * run.seconds[0] / total;
  state.counters["props%"] = 100.0 * run.seconds[1] / total;
  state.counters["cells%"] = 100.0 * run.seconds[2] / total;
  state.counters["flux%"] = 100.0 * run.seconds[3] / total;
  state.counters["allocs:phase"] = static_cast<double>(run.allocations[0]) / static_cast<double>(iterations);
  state.counters["allocs:props"] = static_cast<double>(run.allocations[1]) / static_cast<double>(iterations);
  state.counters["allocs:cells"] = static_cast<double>(run.allocations[2]) / static_cast<double>(iterations);
  state.counters["allocs:flux"] = static_cast<double>(run.allocations[3]) / static_cast<double>(iterations);
}

}  // namespace compbench
