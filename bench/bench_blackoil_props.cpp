// Black-oil property update of a large grid, per cell as in one Newton
// iteration: phase state, PVT, saturations, relative permeabilities,
// viscosities, mobilities and capillary pressures on each cell's property row.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/ADVector.h"
#include "fluid/BlackOilFluid.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"

#include "black_oil_input.h"

namespace {
using blackoilbench::install;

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
  timePassesCountingAllocations(state, update, nb);
  int threePhase = 0;
  for (int s : status) threePhase += s == 6;
  state.counters["three_phase_share"] = static_cast<double>(threePhase) / nb;
}

}  // namespace

BENCHMARK(BlackOilPropertyUpdate)->Args({0, 1000000})->Args({1, 1000000})->Args({0, 20000})->Args({1, 20000})->Args({0, 1000})->Args({1, 1000})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
