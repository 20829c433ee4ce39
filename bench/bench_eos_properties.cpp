// Equation-of-state property kernels of one phase of one cell with the
// Peng-Robinson equation, nc = 4, 8 and 12 (library components, a liquid of
// a two-phase reservoir oil at 100 bar and 360 K):
// - Plain: the flash and table path, Z-factor, molar density, viscosity and
//   fugacities on plain values;
// - AD: the Newton path, the coefficients with their P and T derivatives,
//   then density with fugacities, viscosity and enthalpy with derivatives
//   with respect to the cell's unknowns (P, T and the phase's mole
//   fractions, placed as in a grid of cells);
// - Coefficients: the coefficient evaluation of the AD path alone.
// "allocs" is the heap allocations per call after warm-up.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../tests/phase_equilibrium/CubicTestFluid.h"
#include "core/ADVector.h"
#include "fluid/CompositionalProperties.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"

#include "allocation_counter.h"

namespace {

const std::vector<std::string> kNames12 = {"N2", "CO2", "C1", "C2", "C3", "IC4", "NC4", "IC5", "NC5", "C6", "C7", "C10"};
const std::vector<double> kFeed12 = {0.003, 0.01, 0.30, 0.07, 0.06, 0.02, 0.04, 0.02, 0.025, 0.04, 0.2, 0.212};

struct Cell {
  std::vector<std::string> names;
  std::vector<double> x;
  CubicEos eos;
  CompositionalProperties* props = nullptr;
  ADVector row, fugacities;
  ADScalar mu;
  const int phase = 1;

  explicit Cell(int nc) {
    gasPhaseIndex = 0, oilPhaseIndex = 1, waterPhaseIndex = -1;
    // nc = 4 and 8 take these entries of the twelve
    const std::vector<int> four = {2, 4, 9, 11}, eight = {0, 1, 2, 3, 4, 6, 10, 11};
    for (int k = 0; k < nc; ++k) {
      const int at = nc == 4 ? four[k] : nc == 8 ? eight[k] : k;
      names.push_back(kNames12[at]);
      x.push_back(kFeed12[at]);
    }
    double sum = 0.0;
    for (double v : x) sum += v;
    for (double& v : x) v /= sum;
    eos = libraryEos(names);
    computePropertyLayout(nc, 2, 1, 0, 0, 0, 0, 0);
    props = new CompositionalProperties(&eos);
    const PropertyLayout& L = propertyLayout();
    row.assign(L.total, ADScalar(0.0));
    fugacities.assign(nc, ADScalar(0.0));
    const int64_t first = 4000 * static_cast<int64_t>(nc + 2);  // some cell's unknowns
    row[L.PRES] = 100.0;
    row[L.PRES].makeIndependent(first);
    row[L.TEMP] = 360.0;
    row[L.TEMP].makeIndependent(first + 1);
    for (int j = 0; j < nc; ++j) {
      row[L.xcp(phase, j)] = x[j];
      row[L.xcp(phase, j)].makeIndependent(first + 2 + j);
    }
  }
  ~Cell() { delete props; }

  double plain() {
    const PropertyLayout& L = propertyLayout();
    eos.computeCoefficients(row[L.PRES].val, row[L.TEMP].val);
    double rho, viscosity;
    props->molarDensity(row.begin, phase, &rho);
    props->viscosityOf(row.begin, phase, &viscosity);
    props->fugacity(&row[L.xcp(phase, 0)], &plainP, &plainT, phase, fugacities.begin, nullptr);
    return rho + viscosity + fugacities[0].val;
  }
  void coefficients() {
    const PropertyLayout& L = propertyLayout();
    eos.computeCoefficientDerivatives(row[L.PRES], row[L.TEMP]);
  }
  double ad() {
    coefficients();
    props->density(row.begin, phase, fugacities.begin, nullptr);
    props->viscosity(row.begin, phase, &mu);
    props->enthalpy(row.begin, phase, nullptr);
    return mu.val + fugacities[0].val;
  }
  ADScalar plainP = 100.0, plainT = 360.0;
};

template <class Call>
void run(benchmark::State& state, Call call) {
  Cell cell(static_cast<int>(state.range(0)));
  call(cell);  // warm-up: derivative buffers and work vectors grow once
  call(cell);
  const long long before = alloccount::allocations;
  long calls = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(call(cell));
    ++calls;
  }
  state.counters["allocs"] = calls ? double(alloccount::allocations - before) / calls : 0.0;
}

void BM_Plain(benchmark::State& s) {
  run(s, [](Cell& c) { return c.plain(); });
}
void BM_AD(benchmark::State& s) {
  run(s, [](Cell& c) { return c.ad(); });
}
void BM_Coefficients(benchmark::State& s) {
  run(s, [](Cell& c) {
    c.coefficients();
    return c.eos.coefA[0].val;
  });
}

}  // namespace

BENCHMARK(BM_Plain)->Arg(4)->Arg(8)->Arg(12)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_AD)->Arg(4)->Arg(8)->Arg(12)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Coefficients)->Arg(4)->Arg(8)->Arg(12)->Unit(benchmark::kNanosecond);
BENCHMARK_MAIN();
