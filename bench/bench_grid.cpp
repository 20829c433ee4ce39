/*
 * Times two set-up steps on a uniform grid of a million cells: building the connections with the
 * bulk volumes, and removing cells marked inactive. Both steps work in place on a GlobalData, so
 * each iteration fills a fresh one and frees it again with the timer paused. The removal benchmark
 * needs the connections first and therefore runs the build untimed. Console output is swallowed
 * for the length of each benchmark.
 */
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

#include "core/Logger.h"
#include "input/GlobalData.h"
#include "simulation/GridProcessing.h"
#include "simulation/ModelSetup.h"
#include "wells/Well.h"

namespace {

// 100 x 100 x 100 cells of uniform size and permeability.
void fillCartesian(GlobalData& g) {
  g.grid.nx = g.grid.ny = g.grid.nz = 100;
  g.grid.nb = 1000000;
  for (auto* v : {&g.geometry.DX, &g.geometry.DY, &g.geometry.DZ}) v->assign(g.grid.nb, 10.0);
  for (auto* v : {&g.geometry.PERMX, &g.geometry.PERMY, &g.geometry.PERMZ}) v->assign(g.grid.nb, 100.0);
  g.geometry.permMultiplier.assign(g.grid.nb, ADScalar(1.0));
  g.grid.porosity.assign(g.grid.nb, 0.2);
  g.grid.actnum.assign(g.grid.nb, 1);
  g.grid.pressure.assign(g.grid.nb, 100.0);
  g.grid.temperature.assign(g.grid.nb, 350.0);
  g.grid.fipnum.assign(g.grid.nb, 1);
}

// The destructor puts the old buffer back before sink is destroyed, so std::cout never points at a
// dead buffer. The two logger levels are not restored and stay at 0.
struct QuietLog {
  QuietLog() {
    saved = std::cout.rdbuf(sink.rdbuf());
    getLogger().consoleLevel = 0;
    getLogger().fileLevel = 0;
  }
  ~QuietLog() { std::cout.rdbuf(saved); }
  std::ostringstream sink;
  std::streambuf* saved;
};

}  // namespace

// The Cartesian connection build and bulk volumes of a million-cell grid.
static void BM_CartesianConnections1M(benchmark::State& state) {
  QuietLog quiet;
  for (auto _ : state) {
    state.PauseTiming();
    auto g = std::make_unique<GlobalData>();
    fillCartesian(*g);
    state.ResumeTiming();
    checkReservoirVolumes(*g);
    benchmark::DoNotOptimize(g->grid.connections.data());
    state.PauseTiming();
    // Freed while the timer is paused; left to the end of the loop body, the release of the large
    // arrays would count as build time.
    g.reset();
    state.ResumeTiming();
  }
  state.counters["record_bytes"] = sizeof(ConnectionFluxStencil);
}
BENCHMARK(BM_CartesianConnections1M)->Unit(benchmark::kMillisecond)->Iterations(1);

// Removal of every tenth cell of the same grid with its connections.
static void BM_RemoveInactiveCells1M(benchmark::State& state) {
  QuietLog quiet;
  for (auto _ : state) {
    state.PauseTiming();
    auto g = std::make_unique<GlobalData>();
    fillCartesian(*g);
    checkReservoirVolumes(*g);
    // Marks cells 0, 10, 20 and so on, 100,000 in all, spread evenly over the grid.
    for (int i = 0; i < g->grid.nb; i += 10) g->grid.actnum[i] = 0;
    state.ResumeTiming();
    removeInactiveCells(*g, 1, -1);
    benchmark::DoNotOptimize(g->grid.connections.data());
    state.PauseTiming();
    g.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RemoveInactiveCells1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
