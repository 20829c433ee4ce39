// Black-oil property update of a large grid, per cell as in one Newton
// iteration: phase state, PVT, saturations, relative permeabilities,
// viscosities, mobilities and capillary pressures on each cell's property row.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <random>
#include <vector>

#include "core/ADVector.h"
#include "fluid/BlackOilFluid.h"
#include "input/GlobalData.h"
#include "input/PhaseIndexes.h"
#include "simulation/PropertyLayout.h"

// Counts heap allocations, so that the benchmark shows none after warm-up.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
static std::atomic<long long> g_allocations{0};
extern "C" void* malloc(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* realloc(void* p, std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}

namespace {

// Rs, P, B, mu: saturated rows to 300 bar, then the last oil compressed.
const std::vector<double> kPvto = {5,   20,  1.05, 1.50, 20,  60,  1.09, 1.25, 40,  100, 1.13, 1.10, 60,  140,
                                   1.18, 1.00, 80,  180, 1.22, 0.92, 100, 220, 1.26, 0.86, 120, 260, 1.30, 0.81,
                                   140, 300, 1.34, 0.77, 140, 350, 1.32, 0.80, 140, 400, 1.30, 0.83};
const std::vector<double> kPvdg = {20, 0.05, 0.012, 100, 0.011, 0.014, 200, 0.0055, 0.018, 300, 0.0038, 0.022,
                                   400, 0.003, 0.026};
const std::vector<double> kPvdo = {20, 1.05, 1.5, 200, 1.03, 1.3, 400, 1.01, 1.2};
const std::vector<double> kPvtw = {200, 1.02, 4.5e-5, 0.5, 1e-6};
const std::vector<double> kSwof = {0.15, 0, 1, 3, 0.3, 0.05, 0.6, 1.5, 0.45, 0.15, 0.3, 0.8, 0.6, 0.3, 0.12, 0.4,
                                   0.75, 0.5, 0.03, 0.2, 0.85, 0.7, 0, 0.1, 1.0, 1.0, 0, 0};
const std::vector<double> kSgof = {0, 0, 1, 0, 0.1, 0.02, 0.7, -0.1, 0.3, 0.15, 0.3, -0.3, 0.5, 0.35, 0.1, -0.5,
                                   0.7, 0.6, 0.02, -0.8, 0.85, 0.9, 0, -1.0};

void install(bool live, int nb) {
  GlobalData& g = getGlobalData();
  g.fluid = FluidInputData();
  FluidInputData& f = g.fluid;
  if (live) {
    f.oilPvt.setTable(kPvto, "PVTO");
    f.gasPvt.setTable(kPvdg, "PVDG");
  } else {
    f.np = f.nc = 2;
    f.oilPvt.setTable(kPvdo, "PVDO");
  }
  f.waterPvt.setTable(kPvtw, "PVTW");
  f.oilPvt.setConstant("SurfaceDensity", 800.0);
  f.waterPvt.setConstant("SurfaceDensity", 1000.0);
  f.gasPvt.setConstant("SurfaceDensity", 0.9);
  f.waterOilTable.fill(kSwof);
  f.gasOilTable.fill(kSgof);
  g.control.fluidModel = live ? 1 : 2;
  if (live) {
    gasPhaseIndex = 0;
    oilPhaseIndex = 1;
    waterPhaseIndex = 2;
  } else {
    gasPhaseIndex = -1;
    oilPhaseIndex = 1;
    waterPhaseIndex = 0;
  }
  const int n = live ? 3 : 2;
  computePropertyLayout(n, n, nb, 0, 0, 0, 0, 0);
}

// range(0): 1 live oil (free gas and undersaturated cells), 0 dead oil.
void BlackOilPropertyUpdate(benchmark::State& state) {
  const bool live = state.range(0) != 0;
  const int nb = static_cast<int>(state.range(1));
  install(live, nb);
  const PropertyLayout& L = propertyLayout();
  BlackOilFluid fluid;
  ADVector rows(static_cast<size_t>(nb) * L.total, ADScalar(0.0));
  std::vector<int> status(nb, live ? 6 : 2);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> pressure(40.0, 380.0), unit(0.0, 1.0);
  for (int i = 0; i < nb; ++i) {
    ADScalar* row = &rows[static_cast<size_t>(i) * L.total];
    row[L.PRES] = pressure(rng);
    row[L.PRES].makeIndependent(4LL * i);
    const double zw = 0.1 + 0.4 * unit(rng);
    const double zg = live ? 0.25 * unit(rng) : 0.0;
    const int w = waterPhaseIndex, o = oilPhaseIndex;
    row[L.ZC + w] = zw;
    row[L.ZC + w].makeIndependent(4LL * i + 1);
    if (live) {
      row[L.ZC + gasPhaseIndex] = zg;
      row[L.ZC + gasPhaseIndex].makeIndependent(4LL * i + 2);
      row[L.ZC + o] = 1.0 - zw - zg;
      row[L.ZC + o] -= row[L.ZC + w];
      row[L.ZC + o] -= row[L.ZC + gasPhaseIndex];
      row[L.ZC + o].setValue(1.0 - zw - zg);
    } else {
      row[L.ZC + o] = 1.0 - zw;
      row[L.ZC + o] -= row[L.ZC + w];
      row[L.ZC + o].setValue(1.0 - zw);
    }
  }
  std::vector<int> phases;
  auto update = [&] {
    for (int i = 0; i < nb; ++i) {
      ADScalar* row = &rows[static_cast<size_t>(i) * L.total];
      fluid.computeProperties(row, nullptr, i, &status[i]);
      phasesOfStatus(status[i], L.np, phases);
      fluid.computeMobilities(row, phases);
    }
  };
  update();  // warm-up: the derivative lists reach their sizes, as after the first Newton iteration
  const long long allocationsBefore = g_allocations.load();
  for (auto _ : state) {
    update();
    benchmark::ClobberMemory();
  }
  state.counters["allocations_per_pass"] =
      static_cast<double>(g_allocations.load() - allocationsBefore) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nb));
  int threePhase = 0;
  for (int s : status) threePhase += s == 6;
  state.counters["three_phase_share"] = static_cast<double>(threePhase) / nb;
}

}  // namespace

BENCHMARK(BlackOilPropertyUpdate)->Args({0, 1000000})->Args({1, 1000000})->Args({0, 20000})->Args({1, 20000})->Args({0, 1000})->Args({1, 1000})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
