// Linearization of a compositional model through the reservoir module on a
// 100x100x10 grid, as one Newton iteration of the molar formulation does it:
// the phase state of every cell (stability test and flash, or the CSAT
// table's answer), the cell properties with the implicit derivatives of the
// flash results, accumulation, and the connection fluxes. nc = 4, 8 and 12
// components of the library on the Peng-Robinson equation at 360 K; the
// pressure falls by layer from above to below the saturation pressure, so
// that one-phase and two-phase cells mix. Reports microseconds (thread CPU
// time) per cell and per cell and component, the share of each stage, and
// the heap allocations of each stage after warm-up.
//
// Beside it, the thermal linearization of the natural formulation with
// temperature: nc = 4 (three hydrocarbons and water) in the three-phase
// multiphase fluid, temperatures from 330 to 420 K, heat conduction and rock
// heat capacity, on the same grid; its figure reads against nc = 4 above.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../tests/reservoir/module_harness.h"
#include "allocation_counter.h"
#include "core/ADWorkspace.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "fluid/Fluid.h"
#include "input/GlobalData.h"
#include "input/PhaseIndexes.h"
#include "reservoir/MolarVariableFormulation.h"
#include "reservoir/NaturalVariableFormulationT.h"
#include "simulation/PropertyLayout.h"

namespace {

// POROSIM_BENCH_N overrides the grid's edge in x and y (a small grid for a profiler).
int edge() {
  const char* n = std::getenv("POROSIM_BENCH_N");
  return n && std::atoi(n) > 1 ? std::atoi(n) : 100;
}
const int kN = edge();
constexpr int kLayers = 10;
const int kCells = kN * kN * kLayers;
constexpr double kTrans = 0.8, kDt = 1.0, kTemperature = 360.0;

struct Mixture {
  std::vector<std::string> names;
  std::vector<double> z;
};

// A volatile oil of 4, 8 or 12 components; thermal: three hydrocarbons and water.
Mixture mixture(int nc, bool thermal = false) {
  if (thermal) return {{"C1", "C3", "C10", "H2O"}, {0.15, 0.05, 0.3, 0.5}};
  if (nc == 4) return {{"C1", "C3", "C6", "C10"}, {0.45, 0.15, 0.15, 0.25}};
  if (nc == 8)
    return {{"CO2", "C1", "C2", "C3", "NC4", "C6", "C10", "C16"}, {0.02, 0.40, 0.08, 0.07, 0.05, 0.10, 0.16, 0.12}};
  return {{"N2", "CO2", "C1", "C2", "C3", "IC4", "NC4", "NC5", "C6", "C8", "C10", "C16"},
          {0.005, 0.015, 0.40, 0.08, 0.06, 0.02, 0.03, 0.03, 0.06, 0.08, 0.12, 0.10}};
}

void installInput(int nc, bool csat, bool thermal = false) {
  initScratchPools();
  getLogger().consoleLevel = 0;
  GlobalData& g = getGlobalData();
  g.fluid = FluidInputData();
  g.reactions = ReactionData();
  FluidInputData& f = g.fluid;
  const Mixture m = mixture(nc, thermal);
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
    CsatSettings& s = f.csatSettings;
    s.csatNp = 2;
    s.csatNc = nc;
    s.csatPressureCount = 29;
    s.csatPressureMin = 20.0;
    s.csatPressureMax = 300.0;
    s.csatTemperatureCount = 1;
    s.csatTemperatureMin = s.csatTemperatureMax = kTemperature;
    s.csatTolerance = 2e-3;
    s.csatTolerance2 = 1e-3;
    s.csatFactor = 1.0;
    s.csatPressureShift = 10.0;
    s.csatGridCount = 5;
    s.csatParameter = 0.05;
  }
  g.control = ControlInputData();
  g.control.fluidModel = thermal ? 6 : 0;  // MFLASH
  g.control.formulation = thermal ? 1 : 2;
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
  grid.rock = RockCompressibility(5e-5, thermal ? 2000.0 : 0.0, 200.0, 273.15, 1.0);
  connectBox(grid, kN, kN, kLayers, kTrans);
  g.statusSet = StatusSet();
  computePropertyLayout(nc, np, kCells, 0, 0, 0, 0, 0);
}

struct Linearization : ModuleHarness {
  ADVector residual;
  std::vector<double> scale;
  double seconds[4] = {0, 0, 0, 0};  // phase state, properties, cell terms, fluxes
  long long allocations[4] = {0, 0, 0, 0};

  Linearization(int nc, bool csat, bool thermal = false) {
    installInput(nc, csat, thermal);
    if (thermal)
      build(kCells, std::make_unique<NaturalVariableFormulationT>());
    else
      build(kCells, std::make_unique<MolarVariableFormulation>());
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

void measure(benchmark::State& state, Linearization& run, int nc) {
  run.iterate();  // warm-up: scratch and lists reach their sizes
  for (double& s : run.seconds) s = 0.0;
  for (long long& a : run.allocations) a = 0;
  long long iterations = 0;
  for (auto _ : state) {
    run.iterate();
    ++iterations;
  }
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
  int several = 0;  // cells with two phases or more
  for (int s : run.statuses) several += catalogPhases(s).size() >= 2;
  state.counters["multiPhase%"] = 100.0 * several / kCells;
}

void BM_CompositionalLinearization(benchmark::State& state) {
  const int nc = static_cast<int>(state.range(0));
  Linearization run(nc, state.range(1) != 0);
  measure(state, run, nc);
}

void BM_ThermalLinearization(benchmark::State& state) {
  Linearization run(4, false, true);
  measure(state, run, 4);
}

}  // namespace

BENCHMARK(BM_CompositionalLinearization)
    ->ArgsProduct({{4, 8, 12}, {0, 1}})
    ->ArgNames({"nc", "csat"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThermalLinearization)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
