// The default linear solver per Newton iteration on a black-oil model of the
// SPE1 layout refined to N cells (three layers, a gas injector perforating
// the top layer in one corner, a producer the bottom layer in the opposite
// one): assembly, reduction, preconditioner set-up, GMRES to 1e-4 and
// recovery, for GMRES_CPR0 (5), GMRES_CPR1 (8, its second stage with the
// first fill), GMRES_CPRS0 (6), GMRES_BILU0 (4) and GMRES_CPRNF (10, its
// nested factorisation on the n x n x 3 grid).
// Counters per Newton iteration: linear iterations, the CPU time of the
// linear solve (preconditioner set-up, GMRES, recovery; run with
// OMP_NUM_THREADS=1) and per linear iteration, CPR set-up and AMG times (the
// first AMG call builds the hierarchy); the benchmark's time includes the
// assembly. solver_kB_per_cell: the reservoir block's blocks plus the resident
// memory that the first solve and the timed ones add (preconditioner, pressure
// system, hierarchy, Krylov vectors). The second argument is the Newton
// iteration of the step the solves stand for: at 1 every set-up builds the
// multigrid hierarchy afresh, later ones keep its coarsening.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <memory>

#include "../tests/LinearSolvers/blackoil_wells.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "LinearSolvers/SubRRBlk.h"
#include "input/GlobalData.h"

namespace {
using blockfixture::BlackOilWells;

struct Case {
  int id, cells, newton;
  std::unique_ptr<BlackOilWells> model;
};

// A model per case: each measures its solver's memory from the start.
BlackOilWells& modelFor(int id, int cells, int newton) {
  static Case c{-1, -1, -1, nullptr};
  if (!c.model || c.id != id || c.cells != cells || c.newton != newton) {
    c.model.reset();
    malloc_trim(0);  // the freed model's pages back: the next one's are counted
    const int nz = 3;
    const int n = static_cast<int>(std::lround(std::sqrt(cells / nz)));
    const int layer = n * n;
    std::vector<std::vector<int>> wells = {{0}, {2 * layer + layer - 1}};
    GridInputData& grid = getGlobalData().grid;  // the cells are the blocks of the grid, x fastest
    grid.nx = grid.ny = n;
    grid.nz = nz;
    grid.cellMap.clear();
    c.model =
        std::make_unique<BlackOilWells>(id, n, n, wells, true, std::vector<int>{}, 1e-4, nz, 200, &getGlobalData());
    c.id = id;
    c.cells = cells;
    c.newton = newton;
  }
  return *c.model;
}

// Process CPU time: with one OpenMP thread, the solver's own time whatever
// else runs on the machine.
double cpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096.0;
}

double timerMs(const char* name) {
  Statistics& s = Statistics::instance();
  for (const TimerEntry& e : s.timerRegistry)
    if (e.name == name) return static_cast<double>(*e.counter) / s.tickFrequency * 1e3;
  return 0.0;
}

void BM_NewtonLinearSolve(benchmark::State& state) {
  getLogger().consoleLevel = 0;
  getLogger().fileLevel = 0;
  const int id = static_cast<int>(state.range(0));
  BlackOilWells& m = modelFor(id, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  // Later iterations of a step reuse the splitting (SAMG) or the coarsening (AMG1R5).
  Statistics::instance().newtonIterations = static_cast<int>(state.range(2));
  int iterations = 0;
  const double residentBefore = residentBytes();
  m.ls->assemble(1, m.sys.residual, nullptr);
  m.ls->solve(&iterations);
  const char* names[] = {" CPR prec. setup", "  AMG first solve", "  AMG other solve", "  SAMG first solve",
                         "  SAMG other solve", "  BILU prec. setup", "  NF solve"};
  double before[7];
  for (int k = 0; k < 7; ++k) before[k] = timerMs(names[k]);
  long long total = 0, solves = 0;
  double elapsedMs = 0.0;
  for (auto _ : state) {
    if (m.ls->assemble(1, m.sys.residual, nullptr) != 1) state.SkipWithError("assembly failed");
    const double t0 = cpuMs();
    if (m.ls->solve(&iterations) != 1) state.SkipWithError("solve failed");
    elapsedMs += cpuMs() - t0;
    total += iterations;
    ++solves;
  }
  const double per = 1.0 / static_cast<double>(solves);
  state.counters["linear_its"] = static_cast<double>(total) * per;
  state.counters["cpr_setup_ms"] = (timerMs(names[0]) - before[0]) * per;
  state.counters["amg_first_ms"] = (timerMs(names[1]) - before[1] + timerMs(names[3]) - before[3]) * per;
  state.counters["amg_other_ms"] = (timerMs(names[2]) - before[2] + timerMs(names[4]) - before[4]) * per;
  state.counters["bilu_setup_ms"] = (timerMs(names[5]) - before[5]) * per;
  state.counters["nf_solve_ms"] = (timerMs(names[6]) - before[6]) * per;
  state.counters["solve_cpu_ms"] = elapsedMs * per;
  state.counters["ms_per_linear_it"] = total > 0 ? elapsedMs / static_cast<double>(total) : 0.0;
  const SubRRBlk& r = *m.ls->reservoirBlock();
  const double blockBytes = static_cast<double>(r.diag.capacity() + r.offDiag.capacity()) * sizeof(double);
  state.counters["solver_kB_per_cell"] = (blockBytes + residentBytes() - residentBefore) / m.cells / 1024.0;
  state.counters["s_per_cell"] = benchmark::Counter(static_cast<double>(m.cells), benchmark::Counter::kIsIterationInvariantRate |
                                                                                     benchmark::Counter::kInvert);
}
}  // namespace

BENCHMARK(BM_NewtonLinearSolve)
    ->ArgsProduct({{5, 8, 6, 4, 10}, {100000, 300000, 1000000}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_MAIN();
