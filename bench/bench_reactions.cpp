// Chemistry of one Newton iteration over a cell set: activities (B-dot model),
// two equilibrium residuals and one mineral rate per cell, then the solid row
// and the kinetic sources, through the reaction system's own calls. The cells
// hold a carbonate system (H2O, CO2 | H+, HCO3-, Ca++ | calcite) in two phases.
// A second benchmark builds the ERA matrices for a growing number of solids:
// one matrix per presence mask, 2^(np + ns) of them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/ADVector.h"
#include "core/ADWorkspace.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "reactions/ReactionSystem.h"
#include "model/PropertyLayout.h"
#include "model/SimulationClock.h"

namespace {
constexpr int kCells = 200000;
constexpr int kNc = 2, kIons = 3, kNp = 2;

// Fills the run-wide input for cells cells of the carbonate system with ns
// solids (the first is calcite, the others take part in no reaction).
void setupCarbonate(int cells, int ns) {
  GlobalData& g = getGlobalData();
  g.reactions = ReactionData();
  ReactionData& r = g.reactions;
  const int NC = kNc + kIons;
  r.rxnModel = 2;
  r.ionCount = kIons;
  r.ns = ns;
  r.nkr = 1;
  r.neqr = 2;
  r.nElems = 4;
  computePropertyLayout(kNc, kNp, cells, 4, kIons, ns, 1, 2);
  gasPhaseIndex = -1, oilPhaseIndex = 0, waterPhaseIndex = 1;
  g.statusSet.reset();
  g.statusSet.componentPhaseMask.clear();
  g.statusSet.build(kNp, ns, NC, 1 << (kNp + ns), false);
  g.grid.nb = cells;
  g.grid.volume.assign(cells, 10.0);
  g.control.thermal = false;
  simulationClock().timeStep = 0.5;
  const int S = NC + ns;
  //                      H2O CO2 H+ HCO3 Ca calcite
  const double E[4][6] = {{2, 0, 1, 1, 0, 0}, {1, 2, 0, 3, 0, 3}, {0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 1, 1}};
  r.elementComposition.assign(4 * S, 0.0);
  for (int e = 0; e < 4; ++e)
    for (int l = 0; l < 6; ++l) r.elementComposition[e + 4 * l] = E[e][l];
  const int width = kNp * NC + ns, W = 1;
  r.stoichiometricMatrix.assign(3, std::vector<double>(width, 0.0));
  auto set = [&](int row, int species, double nu) { r.stoichiometricMatrix[row][W * NC + species] = nu; };
  set(0, 0, -1), set(0, 1, -1), set(0, 2, 1), set(0, 3, 1);  // CO2 + H2O = H+ + HCO3-
  set(1, 2, -1), set(1, 4, 1), set(1, 3, 1);                 // calcite + H+ = Ca++ + HCO3-
  r.stoichiometricMatrix[1][kNp * NC] = -1;
  set(2, 2, -1), set(2, 4, 1), set(2, 3, 1);  // the same, kinetic, towards its own equilibrium
  r.stoichiometricMatrix[2][kNp * NC] = -1;
  r.equilibriumLogK = {std::log(1e-6), std::log(1e1)};
  r.kineticTypes = {0};
  MineralRateRecord e;
  e.lnK = std::log(1e1);
  e.k = 0.1;
  e.Ea = 20.0;
  e.hPlusExponent = 0.5;
  e.areaMode = 1;
  e.saturationMode = -1;
  r.mineralDissolutionData = {e};
  r.mineralSpecificAreas.assign(ns, 0.5);
  r.mineralInitialConcentrations.assign(static_cast<size_t>(ns) * cells, 2.0);
  r.kineticRateCutoff.assign(S, 1e-9);
  r.ionCharges = {1, -1, 2};
  r.ionElectrolyteSizes = {9, 4, 6};
  r.equilibriumScale.assign(static_cast<size_t>(r.neqr) * cells, 0.0);
}

struct CellSet {
  explicit CellSet(int cells) {
    setupCarbonate(cells, 1);
    const PropertyLayout& L = propertyLayout();
    width = L.total;
    rows.assign(static_cast<size_t>(cells) * width, ADScalar(0.0));
    const int NC = L.nc, W = 1;
    const double x[5] = {0.95, 0.02, 1e-5, 1e-3, 5e-4};
    for (int c = 0; c < cells; ++c) {
      ADScalar* p = row(c);
      int v = 8 * c;  // the cell's unknowns
      p[L.PRES] = 3000.0;
      p[L.PRES].makeIndependent(v++);
      p[L.TEMP] = 330.0;
      p[L.SAT + W] = 0.7;
      p[L.SAT + W].makeIndependent(v++);
      p[L.DENSITY + W] = 55.0;
      p[L.PV] = 2.0;
      p[L.SOLIDS] = 1.8;
      p[L.SOLIDS].makeIndependent(v++);
      for (int k = 0; k < NC; ++k) {
        p[L.xcp(W, k)] = x[k] * (1.0 + 1e-3 * (c % 7));
        p[L.xcp(W, k)].makeIndependent(v++);
      }
      p[L.xcp(0, 1)] = 0.9;
    }
    std::vector<std::string> names = {"H2O", "CO2", "H+", "HCO3-", "CA++"};
    setupReactionData(getGlobalData().reactions, NC, kNp, cells, names);
    equations.assign(NC + 1, ADScalar(0.0));
    scales.assign(NC + 1, 0.0);
    old.assign(width, 0.0);
    old[L.SOLIDS] = 2.0;
  }
  ADScalar* row(int c) { return rows.begin + static_cast<size_t>(c) * width; }

  // One Newton iteration's chemistry over every cell.
  void sweep(int cells) {
    const int status = 5;  // water and calcite
    for (int c = 0; c < cells; ++c) {
      ADScalar* p = row(c);
      system.computeReactionRates(p, c, status);
      for (ADScalar* e = equations.begin; e != equations.end; ++e) *e = 0.0;
      system.assembleSolidAccumulation(equations.begin, p, status, scales.data(), c, old.data());
      system.addReactionSources(equations.begin, c, p, status);
    }
  }

  int width = 0;
  ADVector rows, equations;
  std::vector<double> scales, old;
  ReactionSystem system;
};

void BM_ReactionCellSweep(benchmark::State& st) {
  CellSet set(kCells);
  set.sweep(kCells);  // warm-up: derivative storage reaches its size
  uint64_t allocs = 0;
  for (auto _ : st) {
    const uint64_t before = derivAllocationCount();
    set.sweep(kCells);
    allocs += derivAllocationCount() - before;
  }
  st.counters["ns_per_cell"] =
      benchmark::Counter(static_cast<double>(kCells) * st.iterations(), benchmark::Counter::kIsRate |
                                                                           benchmark::Counter::kInvert);
  st.counters["allocs_after_warmup"] = static_cast<double>(allocs);
}
BENCHMARK(BM_ReactionCellSweep)->Unit(benchmark::kMillisecond)->Iterations(5);

// ERA build for ns solids: time and the doubles held by the status matrices.
void BM_EraBuild(benchmark::State& st) {
  const int ns = static_cast<int>(st.range(0));
  setupCarbonate(1, ns);
  ReactionData& r = getGlobalData().reactions;
  const int NC = kNc + kIons;
  for (auto _ : st) r.solidEra.build(r, NC, kNp);
  double doubles = 0;
  for (const std::vector<double>& m : r.solidEra.m_pStatusMatrix) doubles += static_cast<double>(m.size());
  st.counters["statuses"] = static_cast<double>(r.solidEra.m_pStatusMatrix.size());
  st.counters["matrix_bytes"] = doubles * sizeof(double);
}
BENCHMARK(BM_EraBuild)->DenseRange(1, 9, 2)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
