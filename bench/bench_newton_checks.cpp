// Per Newton iteration: the flow residual check and the change tracker, one
// pass over the cells each; per step: the adaptive-implicit CFL numbers and
// the portion cap. 100,000 cells of two phases and two components.
#include <benchmark/benchmark.h>

#include <random>

#include "../tests/support/reservoir_stub.h"

#include "core/ADVector.h"
#include "core/Statistics.h"
#include "input/GlobalData.h"
#include "reservoir/ReservoirModule.h"
#include "simulation/AimController.h"
#include "model/NewtonChangeTracker.h"
#include "model/PropertyLayout.h"
#include "simulation/ResidualChecks.h"
#include "model/ResidualTolerances.h"
#include "model/SimulationClock.h"
#include "model/StateSnapshot.h"
#include "model/UnknownSet.h"

namespace {
constexpr int kCells = 100000;

struct Cells : ReservoirModuleStub {};


// Synthetic state shared by the three benchmarks. The constructor also writes the process-wide
// property layout and cell count, so each benchmark builds its own Rig before it reads
// propertyLayout().
struct Rig {
  UnknownSet set;
  ADVector residual;
  std::vector<double> scale;
  Cells cells;
  ResidualTolerances tol;
  Rig() {
    // The layout has to be computed first: its total is the row width used for the status table
    // and for stepping through the cell values below.
    computePropertyLayout(propertyLayout(), 2, 2, kCells, 0, 0, 0, 0, 0);
    PropertyLayout& L = propertyLayout();
    L.conservationRowCount = 2;
    L.cellRowCount = 3;
    processCellCount() = kCells;
    StatusTable t;
    t.blockCount = kCells;
    t.statusCount = 1;
    t.width = L.total;
    t.table.assign(static_cast<size_t>(L.total), -1);
    t.unknownCount = {0};
    set.addBlockKind(t);
    // A fixed seed gives the same pressures and residuals in every run, which keeps timings
    // comparable.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (size_t i = 0; i < kCells; ++i) {
      // Cell values lie row after row, so cell i starts at i * L.total.
      ADScalar* row = &set.blocks[0].values[i * static_cast<size_t>(L.total)];
      row[L.PV].val = 10.0;
      row[L.DENSITY_TOT].val = 5.0;
      row[L.PRES].val = 100.0 + u(rng);
      row[L.COMP_MOLES].val = row[L.COMP_MOLES + 1].val = 1.0;
    }
    // Three rows per cell, matching cellRowCount above; the values drawn below lie between 0 and
    // 1e-3 with a scale of 1.
    residual.assign(static_cast<size_t>(kCells) * 3, ADScalar(0.0));
    scale.assign(residual.size(), 1.0);
    for (size_t i = 0; i < residual.size(); ++i) residual[i].val = 1e-3 * u(rng);
    cells.blockCount = kCells;
    tol.history.resize(13);
  }
};

void FlowResidualCheck(benchmark::State& state) {
  Rig r;
  Statistics::instance().newtonIterations = 5;
  for (auto _ : state)
    benchmark::DoNotOptimize(checkFlowResiduals(r.tol, r.set, r.residual, r.scale, r.cells, nullptr, nullptr));
  state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(FlowResidualCheck)->Unit(benchmark::kMillisecond);

void ChangeTrackerUpdate(benchmark::State& state) {
  Rig r;
  const int w = propertyLayout().total;
  // Holds the same values as the current state, so the tracker sees a change of zero in every
  // cell; the figure is the cost of the pass itself.
  ADVector older = r.set.blocks[0].values;
  NewtonChangeTracker t;
  t.setLimits(0.1, 0.1, 0.1);
  for (auto _ : state) {
    // Inside the loop, so that no pass starts from what the one before it tracked.
    t.reset();
    for (int i = 0; i < kCells; ++i)
      t.trackCell(&r.set.blocks[0].values[static_cast<size_t>(i) * w], &older[static_cast<size_t>(i) * w], i);
    benchmark::DoNotOptimize(t.checkMaxChanges());
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(ChangeTrackerUpdate)->Unit(benchmark::kMillisecond);

void AimStepSummaryAndCap(benchmark::State& state) {
  Rig r;
  // These settings go into the global data and stay there after the benchmark ends.
  getGlobalData().control.implicitScheme = 0;  // AIM
  getGlobalData().control.FIM_PORTION = 0.9;
  getGlobalData().control.fluidModel = 0;
  StateSnapshot start;
  // The controller is given the addresses of the unknown set and the snapshot, so both are
  // declared before it and outlive it.
  AimController aim(&r.set, &start, nullptr);
  aim.setup(kCells);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Overwrites existing entries only, hence setup comes first: on an empty table this loop would
  // do nothing.
  for (double& v : aim.flowTable) v = u(rng);
  const std::vector<double> table = aim.flowTable;
  for (auto _ : state) {
    // Each pass starts from the same numbers, whatever the calls below do to the table. The copy
    // is inside the timed loop and counts towards the result.
    aim.flowTable = table;
    aim.printStepSummary();
    // Set anew in each pass, so the cap is applied to 2.0 every time and not to an earlier result.
    double m = 2.0;
    aim.limitMultiplier(1.0, m);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(AimStepSummaryAndCap)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
