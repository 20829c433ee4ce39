// The correlation property model per cell as in one Newton iteration of a
// three-phase thermal K-value run: K-values with derivatives and the phase
// fugacities, the LBC gas viscosity with its steam term, the water density
// and viscosity, the phase enthalpies and the steam property group.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/ADVector.h"
#include "fluid/PhasePropertyCalculator.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/CubicEos.h"
#include "model/PropertyLayout.h"

#include "pass_allocations.h"

namespace {

const std::vector<std::string> kComponents = {"C1", "C3", "C7", "NC10", "H2O"};
constexpr int kNc = 5;

void install(int nb) {
  GlobalData& g = getGlobalData();
  g.fluid = FluidInputData();
  FluidInputData& f = g.fluid;
  f.np = 3;
  f.nc = kNc;
  f.kValueTablesGiven = true;
  // 12 pressures by 8 temperatures, gas and water over oil.
  for (int p = 0; p < 12; ++p) f.kValueData.pressureAxis.push_back(10.0 + 30.0 * p);
  for (int t = 0; t < 8; ++t) f.kValueData.temperatureAxis.push_back(300.0 + 40.0 * t);
  f.kValueData.combinedTable.assign(12, std::vector<std::vector<double>>(8, std::vector<double>(2 * kNc)));
  for (int p = 0; p < 12; ++p)
    for (int t = 0; t < 8; ++t)
      for (int j = 0; j < 2 * kNc; ++j)
        f.kValueData.combinedTable[p][t][j] = (j < kNc ? 20.0 / (1 + j) : 0.01 * (1 + j)) * (1 + 0.1 * t) / (1 + 0.05 * p);
  waterPhaseIndex = 0, gasPhaseIndex = 1, oilPhaseIndex = 2;
  computePropertyLayout(kNc, 3, nb, 0, 0, 0, 0, 0);
}

void CorrelationPropertyUpdate(benchmark::State& state) {
  const int nb = static_cast<int>(state.range(0));
  install(nb);
  CubicEos eos(kNc);
  eos.eosType = 2;
  eos.lookupComponentLibrary(kComponents);
  eos.setEosConstants();
  PhasePropertyCalculator model(&eos);
  const PropertyLayout& L = propertyLayout();
  ADVector rows(static_cast<size_t>(nb) * L.total, ADScalar(0.0));
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> pressure(20.0, 320.0), temperature(320.0, 560.0), unit(0.05, 1.0);
  for (int i = 0; i < nb; ++i) {
    ADScalar* row = &rows[static_cast<size_t>(i) * L.total];
    // Unknowns of the cell: P, T, then the gas composition.
    const int64_t first = 8LL * i;
    row[L.PRES] = pressure(rng);
    row[L.PRES].makeIndependent(first);
    row[L.TEMP] = temperature(rng);
    row[L.TEMP].makeIndependent(first + 1);
    for (int p = 0; p < 3; ++p) {
      double sum = 0.0, x[kNc];
      for (double& v : x) sum += v = unit(rng);
      for (int c = 0; c < kNc; ++c) {
        row[L.xcp(p, c)] = x[c] / sum;
        row[L.xcp(p, c)].makeIndependent(first + 2 + (c + p) % 6);
      }
    }
    row[L.DENSITY + gasPhaseIndex] = 2.0;
    row[L.DENSITY + gasPhaseIndex].makeIndependent(first + 1);
  }
  ADScalar steam[7];
  auto update = [&] {
    for (int i = 0; i < nb; ++i) {
      ADScalar* row = &rows[static_cast<size_t>(i) * L.total];
      model.kValuesWithDerivatives(&row[L.PRES], &row[L.TEMP], 0);
      for (int p = 0; p < 3; ++p)
        model.fugacity(&row[L.xcp(p, 0)], &row[L.PRES], &row[L.TEMP], p, &row[L.FUG + kNc * p], nullptr);
      model.density(row, waterPhaseIndex, nullptr, nullptr);
      model.viscosity(row, gasPhaseIndex, &row[L.VISCOSITY + gasPhaseIndex]);
      for (int p = 0; p < 3; ++p) model.enthalpy(row, p, nullptr);
      model.steamProperties(row, &steam[0], &steam[1], &steam[2], &steam[3], &steam[4], &steam[5], &steam[6], 0);
    }
  };
  update();  // warm-up: the derivative lists reach their sizes
  timePassesCountingAllocations(state, update, nb);
}

}  // namespace

BENCHMARK(CorrelationPropertyUpdate)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
