// Linearization of the gamma formulation against the natural one on the
// 100x100x10 compositional deck of bench_compositional_module (4 components:
// two gamma coordinates), one Newton iteration through the reservoir module:
// status definition (the tables' tie-line, or the flash for the natural
// formulation), cell properties, accumulation and fluxes. The tables are
// filled in the warm-up iteration, as a run fills them in its first steps.
// Reports microseconds (thread CPU time) per cell, the share of each stage,
// the allocations per stage, and for the gamma runs the share of cells the
// tables answer (gamma statuses) and the tabulated points.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "compositional_deck.h"
#include "compositional_space/CSPInterpolation.h"
#include "reservoir/GammaVariableFormulation.h"
#include "reservoir/NaturalVariableFormulation.h"

namespace {

using namespace compbench;

constexpr int kCompositional = 0, kGammaFlash = 8, kNatural = 0, kGamma = 3;

// The mixture in the gamma formulation's order, as a deck gets it: methane
// (the smallest acentric factor) last but one, the heaviest last.
Mixture gammaOrder(int nc) {
  Mixture m = mixture(nc);
  for (size_t i = 0; i < m.names.size(); ++i)
    if (m.names[i] == "C1") {
      const auto at = static_cast<std::ptrdiff_t>(i);
      std::rotate(m.names.begin() + at, m.names.begin() + at + 1, m.names.end() - 1);
      std::rotate(m.z.begin() + at, m.z.begin() + at + 1, m.z.end() - 1);
      break;
    }
  return m;
}

// The deck with tie-line tables over its whole pressure range (to 320 bar).
void installGammaDeck(int nc) {
  const Mixture m = gammaOrder(nc);
  installInput(nc, true, kGammaFlash, kGamma, &m);
  CsatSettings& s = getGlobalData().fluid.csatSettings;
  s.csatPressureCount = 31;
  s.csatPressureMax = 320.0;
}

void BM_GammaVersusNatural(benchmark::State& state) {
  const int nc = static_cast<int>(state.range(0));
  const bool gamma = state.range(1) != 0;
  std::unique_ptr<Linearization> run;
  if (gamma)
    run = std::make_unique<Linearization>([&] { installGammaDeck(nc); },
                                          [] { return std::make_unique<GammaVariableFormulation>(); });
  else
    run = std::make_unique<Linearization>([&] {
      const Mixture m = gammaOrder(nc);
      installInput(nc, false, kCompositional, kNatural, &m);
    },
                                          [] { return std::make_unique<NaturalVariableFormulation>(); });
  run->iterate();  // warm-up: tables, scratch and lists reach their sizes
  for (double& s : run->seconds) s = 0.0;
  for (long long& a : run->allocations) a = 0;
  long long iterations = 0;
  for (auto _ : state) {
    run->iterate();
    ++iterations;
  }
  report(state, *run, iterations, nc);
  if (!gamma) return;
  int byTable = 0;
  for (int s : run->statuses) byTable += s >= 0 && s <= 2;
  state.counters["table%"] = 100.0 * byTable / kCells;
  const auto& gammaFormulation = static_cast<GammaVariableFormulation&>(*run->formulation);
  state.counters["points"] = static_cast<double>(gammaFormulation.interpolator->pointSet.points.size());
}

}  // namespace

BENCHMARK(BM_GammaVersusNatural)
    ->ArgsProduct({{4}, {0, 1}})
    ->ArgNames({"nc", "gamma"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
