// Wells on a 1,000,000-cell grid: 1,000 single-node wells of 10 perforations
// each (500 producers under ORAT, 500 injectors under BHP). Measures the
// wells' set-up (construction, numbering, own fluid copies, initial state),
// the memory it adds, and one Newton iteration's well work: control choice,
// property update and assembly of the sources and control rows.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "core/ADVector.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"
#include "model/SystemModule.h"
#include "model/UnknownSet.h"
#include "wells/FacilityManager.h"
#include "wells/StdWell.h"
#include "wells/WellFluid.h"

namespace {
constexpr int kCells = 1000000;
constexpr int kWells = 1000;
constexpr int kPerforations = 10;

// Two phases whose molar densities rise linearly with pressure.
struct LinearFluid : WellFluid {
  // Works on ADScalar rows, so the pressure derivatives carry through to both densities. At
  // pressure 200 phase 0 gets 0.01 * 200 + 1 = 3.0 and phase 1 gets 5.4, with mass densities 60
  // and 810: the constants that Grid stores in its cells. Both phases take the overall
  // composition.
  void computeProperties(ADScalar* row, int, int& status) override {
    const PropertyLayout& L = propertyLayout();
    for (int p = 0; p < 2; ++p) {
      row[L.NU + p] = p == 0 ? 0.3 : 0.7;
      row[L.DENSITY + p] = row[L.PRES] * (p == 0 ? 0.01 : 0.002) + (p == 0 ? 1.0 : 5.0);
      row[L.MASS_DENSITY + p] = row[L.DENSITY + p] * (p == 0 ? 20.0 : 150.0);
      for (int c = 0; c < 2; ++c) row[L.xcp(p, c)] = row[L.ZC + c];
    }
    status = 2;
  }
  void density(ADScalar*, int) override {}
  void enthalpy(ADScalar*, int) override {}
  // Two values per node: node 3 starts at k[6]. The pointer holds only until k is resized, and f
  // must stay below the n given to copy().
  double* kValues(int f) override { return &k[static_cast<size_t>(2 * f)]; }
  std::vector<double> k;
};

struct LinearFluidSource : WellFluidSource {
  std::unique_ptr<WellFluid> copy(int n) const override {
    auto f = std::make_unique<LinearFluid>();
    f->k.assign(static_cast<size_t>(2 * n), 1.0);
    return f;
  }
};

struct Cells : SystemModule {
  int applyNewtonUpdate(const double*) override { return 0; }
};

// The second field of statm is the resident page count. An unreadable file gives 0.
long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The grid's unknown set and residual, built once: the reservoir's, not the wells'.
struct Grid {
  Grid() {
    // The layout comes first, because the offsets in L index every row written below.
    computePropertyLayout(2, 2, kCells, 0, 0, 0, 0, 0);
    gasPhaseIndex = 0, oilPhaseIndex = 1, waterPhaseIndex = -1;
    const PropertyLayout& L = propertyLayout();
    GlobalData& g = getGlobalData();
    g.wells.wellRateUseSTC = false;
    reservoir.blockCount = kCells;
    reservoir.valuesPerBlock = reservoir.primaryPerBlock = 2;
    StatusTable t;
    // One extra block per well, which is enough because each well has a single node; these blocks
    // follow the cells.
    t.blockCount = static_cast<size_t>(kCells + kWells);
    t.statusCount = 2;
    t.width = L.total;
    // One row of L.total slots per status, -1 where a slot is no unknown. Only pressure is one,
    // under either status.
    t.table.assign(static_cast<size_t>(2 * L.total), -1);
    t.table[static_cast<size_t>(L.PRES)] = 0;
    t.table[static_cast<size_t>(L.total + L.PRES)] = 0;
    t.unknownCount = {1, 1};
    unknowns.addBlockKind(t);
    // Every cell: pressure 200 seeded, two mobile phases.
    for (int c = 0; c < kCells; ++c) {
      ADScalar* r = &unknowns.blocks[0].values[static_cast<size_t>(c) * L.total];
      r[L.PRES] = 200.0 + 1e-5 * c;
      // Unknowns are numbered two per cell, matching valuesPerBlock: the pressure of cell 3 is
      // unknown 6.
      seedUnknown(r[L.PRES], 2 * static_cast<int64_t>(c));
      r[L.MOBILITY] = 0.5;
      r[L.MOBILITY + 1] = 1.0;
      for (int p = 0; p < 2; ++p) {
        r[L.DENSITY + p] = p == 0 ? 3.0 : 5.4;
        r[L.MASS_DENSITY + p] = p == 0 ? 60.0 : 810.0;
        r[L.xcp(p, 0)] = p == 0 ? 0.9 : 0.2;
        r[L.xcp(p, 1)] = p == 0 ? 0.1 : 0.8;
      }
      r[L.ZC] = 0.4;
      r[L.ZC + 1] = 0.6;
    }
    // Two rows per cell and one per well, 2,001,000 in all.
    residual.assign(static_cast<size_t>(2 * kCells + kWells), ADScalar(0.0));
    scale.assign(residual.size(), 0.0);
  }
  Cells reservoir;
  UnknownSet unknowns;
  ADVector residual;
  std::vector<double> scale;
  LinearFluidSource fluid;
};

// Built on the first call and shared by both benchmarks, which call it before their timed loops.
Grid& grid() {
  static Grid g;
  return g;
}

WellControl control(int type, int secondary, double target, double bhp) {
  WellControl c;
  c.type = type;
  c.secondaryType = secondary;
  c.rateTarget = target;
  c.bhp = bhp;
  c.injectionComposition = {1.0, 0.0};
  return c;
}

// Wells spread over the grid, perforations 1,000 cells apart (ten layers of a 100 x 100 x 100 grid).
std::unique_ptr<FacilityManager> buildWells(Grid& G) {
  GlobalData& g = getGlobalData();
  // Global data holds the wells, so a manager from an earlier build must not be used after this.
  g.clearWells();
  for (int w = 0; w < kWells; ++w) {
    const bool producer = w % 2 == 0;
    std::vector<int> cells;
    std::vector<double> depths;
    for (int k = 0; k < kPerforations; ++k) {
      // Well 3 takes cells 3, 10003 and so on to 90003, one in each of ten layers of 10,000 cells.
      // With w below 1,000, no two wells share a cell.
      cells.push_back(w + 10000 * k);
      depths.push_back(1000.0 + 5.0 * k);
    }
    std::vector<WellControl> controls;
    if (producer)
      controls = {control(kOilRate, kBhpControl, 50, 100), control(kBhpControl, kOilRate, 50, 100), WellControl()};
    else
      controls = {control(kBhpControl, -1, 0, 260), WellControl()};
    std::string name = "W";
    name += std::to_string(w);
    auto well = std::make_unique<StdWell>(name, producer ? -1 : 1, cells, depths,
                                          std::vector<double>(kPerforations, 5.0), controls);
    well->referenceDepth = 1000.0;
    g.wellObjects.push_back(std::move(well));
  }
  auto f = std::make_unique<FacilityManager>(g.wellObjects, &G.reservoir, &G.fluid);
  int node = kCells;
  // The well rows start at kCells in the unknown set, so the first listed well takes row
  // 1,000,000. The wells must be numbered by now, as firstUnknown is read here.
  for (Well* w : f->wellList()) {
    ADScalar& p = G.unknowns.blocks[0].values[static_cast<size_t>(node++) * propertyLayout().total];
    seedUnknown(p, w->firstUnknown);
  }
  f->setupWells(&G.unknowns, nullptr, nullptr, false);
  return f;
}

void BM_WellSetup(benchmark::State& state) {
  Grid& G = grid();
  long added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Clearing while the clock is paused leaves the previous pass's wells out of both the time and
    // the memory baseline.
    getGlobalData().clearWells();
    const long before = residentBytes();
    state.ResumeTiming();
    auto f = buildWells(G);
    benchmark::DoNotOptimize(f.get());
    state.PauseTiming();
    added = std::max(added, residentBytes() - before);  // the first build: later ones reuse freed memory
    state.ResumeTiming();
  }
  state.counters["wells_MB"] = static_cast<double>(added) / 1e6;
}
BENCHMARK(BM_WellSetup)->Unit(benchmark::kMillisecond)->Iterations(3);

// One Newton iteration of the wells: control choice, properties, assembly.
void BM_WellIteration(benchmark::State& state) {
  Grid& G = grid();
  auto f = buildWells(G);
  for (auto _ : state) {
    // The control is chosen before assembly, so that the control rows follow the choice.
    for (Well* w : f->wellList()) w->checkControl();
    f->assembleWells(G.residual, G.scale, 1.0, nullptr);
  }
  // The inverted rate gives seconds per perforation: 10 ms per iteration over 10,000 perforations
  // reads as 1 microsecond.
  state.counters["time_per_perforation"] = benchmark::Counter(
      static_cast<double>(kWells * kPerforations), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_WellIteration)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
