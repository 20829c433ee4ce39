// Full linearization of a black-oil model through the reservoir module on a
// 100x100x100 grid, as one Newton iteration does it: cell properties and
// mobilities, accumulation and fugacity rows, connection fluxes, and the
// rows handed to a compressed-row linear system, or (second case) the
// residual's dense blocks loaded into the block system's cell block. Upper layers hold free gas
// (three phases), lower ones undersaturated oil with water. Reports the time
// per cell per iteration, the peak resident memory per cell and the heap
// allocations after warm-up. Times are the thread's CPU time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/SubRRBlk.h"
#include "core/ADWorkspace.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "reservoir/FlowReservoirModule.h"
#include "reservoir/NaturalVariableFormulation.h"
#include "model/PropertyLayout.h"
#include "model/StateSnapshot.h"
#include "model/UnknownSet.h"

#include "../tests/reservoir/module_harness.h"
#include "black_oil_input.h"

namespace {

// POROSIM_BENCH_N overrides the grid's edge (a small grid for a profiler).
int edge() {
  const char* n = std::getenv("POROSIM_BENCH_N");
  return n && std::atoi(n) > 1 ? std::atoi(n) : 100;
}
const int kN = edge();
const int kCells = kN * kN * kN;
constexpr double kDz = 2.0, kTrans = 0.8, kDt = 1.0;

void installInput() {
  blackoilbench::install(true, kCells);
  GlobalData& g = getGlobalData();
  g.control.nonlinearUpdate = 0;
  g.control.diffusion = false;
  GridInputData& grid = g.grid;
  grid = GridInputData();
  grid.nb = kCells;
  grid.volume.assign(kCells, 1000.0);
  grid.porosity.assign(kCells, 0.2);
  grid.temperature.assign(kCells, 350.0);
  grid.depth.resize(kCells);
  grid.pressure.resize(kCells);
  grid.swat.resize(kCells);
  grid.sgas.resize(kCells);
  grid.pbub.resize(kCells);
  for (int c = 0; c < kCells; ++c) {
    const int k = c / (kN * kN);
    grid.depth[c] = 2000.0 + kDz * k;
    grid.pressure[c] = 150.0 + 0.2 * k + 0.5 * ((c * 7) % 11);
    grid.swat[c] = 0.25 + 0.002 * k;
    grid.sgas[c] = k < kN / 2 ? 0.15 - 0.002 * k : 0.0;
    grid.pbub[c] = 120.0;
  }
  grid.rock = RockCompressibility(5e-5, 0.0, 150.0, 0.0, 1.0);
  connectBox(grid, kN, kN, kN, kTrans);
  computePropertyLayout(3, 3, kCells, 0, 0, 0, 0, 0);
}

// The module with the residual, its scales and the compressed rows that a
// linear system reads, or the cell block that loads the dense blocks.
struct Linearization : ModuleHarness {
  ADVector residual;
  std::vector<double> scale;
  std::vector<int> rowStart, columns;
  std::vector<double> values, rhs;
  std::vector<double> full, reduced;
  std::unique_ptr<SubRRBlk> cellBlock;

  explicit Linearization(bool blocks) {
    installInput();
    build(kCells);
    initialize();
    const PropertyLayout& L = propertyLayout();
    const size_t rows = static_cast<size_t>(kCells) * L.cellRowCount;
    residual.resize(rows);
    scale.assign(rows, 0.0);
    rowStart.resize(rows + 1);
    rhs.resize(rows);
    if (!blocks) return;
    module->residualBlocks.requested = true;
    full.assign(rows, 0.0);
    reduced.assign(static_cast<size_t>(kCells) * L.conservationRowCount, 0.0);
    cellBlock = std::make_unique<SubRRBlk>(kCells, L.conservationRowCount, L.cellRowCount, nullptr, nullptr,
                                           module->cellAdjacency, 0, full.data(), reduced.data(),
                                           unknowns.blocks[0]);
    cellBlock->blocks = &module->residualBlocks;
    cellBlock->updateSize();
  }

  // The thread's CPU time: on a shared machine the wall clock counts other work too.
  static double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  }

  void iterate() {
    const double t0 = cpuSeconds();
    module->updateProperties(nullptr, kCells);
    const double t1 = cpuSeconds();
    module->assembleCellTerms(residual, scale);
    const double t2 = cpuSeconds();
    module->assembleConnectionFluxes(residual, scale, kDt);
    const double t3 = cpuSeconds();
    if (cellBlock)
      loadCellBlock();
    else
      handRows();
    const double t4 = cpuSeconds();
    const auto s = [](double a, double b) { return b - a; };
    seconds[0] += s(t0, t1);
    seconds[1] += s(t1, t2);
    seconds[2] += s(t2, t3);
    seconds[3] += s(t3, t4);
  }
  double seconds[4] = {0, 0, 0, 0};  // properties, cell terms, fluxes, hand-over

  // Every row's value and derivatives into compressed rows (four columns per entry).
  void handRows() {
    size_t n = 0;
    for (size_t r = 0; r < residual.size(); ++r) n += static_cast<size_t>(residual[r].derivs.size()) * 4;
    if (columns.size() < n) {
      columns.resize(n);
      values.resize(n);
    }
    size_t k = 0;
    for (size_t r = 0; r < residual.size(); ++r) {
      const ADScalar& x = residual[r];
      rhs[r] = x.val;
      rowStart[r] = static_cast<int>(k);
      for (const DerivEntry* e = x.derivs.begin; e != x.derivs.end(); ++e)
        for (int j = 0; j < 4; ++j) {
          columns[k] = static_cast<int>(e->block * 4 + j);
          values[k++] = e->d[j];
        }
    }
    rowStart[residual.size()] = static_cast<int>(k);
  }

  // The block system's reservoir block from the blocks and the rows.
  void loadCellBlock() {
    ResidualView& v = residualView();
    v.residual = residual.begin;
    v.fullVectorBase = full.data();
    v.rowOffset = 0;
    cellBlock->assemble(residual);
  }

  void dump(const char* path) const {
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    const size_t n = static_cast<size_t>(rowStart.back());
    std::fwrite(rhs.data(), sizeof(double), rhs.size(), f);
    std::fwrite(rowStart.data(), sizeof(int), rowStart.size(), f);
    std::fwrite(columns.data(), sizeof(int), n, f);
    std::fwrite(values.data(), sizeof(double), n, f);
    std::fclose(f);
  }
};

long peakResidentKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) std::sscanf(line + 6, "%ld", &kb);
  std::fclose(f);
  return kb;
}

// Bytes per cell held by each per-cell structure the linearization keeps:
// property rows (slots, and derivative storage in the cells' arena or on the
// heap), residual rows with their lists, residual blocks, step-start copy and
// the grid's connection records.
void reportBreakdown(benchmark::State& st, const Linearization& lin) {
  const UnknownBlock& cells = lin.unknowns.blocks[0];
  double slots = static_cast<double>(cells.values.capacity()) * sizeof(ADScalar);
  double arena = 0.0, heap = 0.0, used = 0.0;
  for (const ADScalar* x = cells.values.begin; x != cells.values.capEnd; ++x) {
    const double bytes = static_cast<double>(x->derivs.capacity()) * sizeof(DerivEntry);
    (derivArenaHolds(x->derivs.begin) ? arena : heap) += bytes;
    used += static_cast<double>(x->derivs.size()) * sizeof(DerivEntry);
  }
  double residual = static_cast<double>(lin.residual.capacity()) * sizeof(ADScalar);
  for (const ADScalar* x = lin.residual.begin; x != lin.residual.capEnd; ++x)
    residual += static_cast<double>(x->derivs.capacity()) * sizeof(DerivEntry);
  double stepStart = 0.0;
  for (const DenseBlockBuffer& b : lin.stepStart.buffers)
    stepStart += static_cast<double>(b.rows) * (sizeof(int) + sizeof(double) * b.cols);
  const GridInputData& grid = getGlobalData().grid;
  const double connections = static_cast<double>(grid.connections.capacity()) * sizeof(ConnectionFluxStencil);
  const double per = 1.0 / kCells;
  st.counters["B_row_slots"] = slots * per;
  st.counters["B_row_derivs_arena"] = arena * per;
  st.counters["B_row_derivs_heap"] = heap * per;
  st.counters["B_row_derivs_used"] = used * per;
  st.counters["B_residual_rows"] = residual * per;
  st.counters["B_residual_blocks"] = static_cast<double>(lin.module->residualBlocks.bytes()) * per;
  st.counters["B_step_start"] = stepStart * per;
  st.counters["B_connections"] = connections * per;
}

void BM_BlackOilLinearization(benchmark::State& st) {
  initScratchPools();
  Linearization lin(st.range(0) != 0);
  lin.iterate();  // warm-up: every derivative list takes its storage
  for (double& s : lin.seconds) s = 0.0;
  long long allocations = 0;
  for (auto _ : st) {
    const long long before = alloccount::allocations.load();
    lin.iterate();
    allocations += alloccount::allocations.load() - before;
    benchmark::DoNotOptimize(lin.values.data());
  }
  const double perCell = 1e6 / (kCells * static_cast<double>(st.iterations()));
  const double* s = lin.seconds;
  st.counters["us_per_cell"] = (s[0] + s[1] + s[2] + s[3]) * perCell;
  st.counters["us_properties"] = s[0] * perCell;
  st.counters["us_cell_terms"] = s[1] * perCell;
  st.counters["us_fluxes"] = s[2] * perCell;
  st.counters["us_hand_over"] = s[3] * perCell;
  st.counters["peak_bytes_per_cell"] = static_cast<double>(peakResidentKb()) * 1024.0 / kCells;
  st.counters["allocs_after_warmup"] = static_cast<double>(allocations);
  // POROSIM_BENCH_DUMP names a file for the last iteration's rows (first case), to compare two builds bit for bit.
  if (const char* path = std::getenv("POROSIM_BENCH_DUMP"); path && !lin.cellBlock) lin.dump(path);
  int three = 0;
  for (int s : lin.statuses) three += s == 6;
  st.counters["three_phase_cells"] = three;
  reportBreakdown(st, lin);
}
// POROSIM_BENCH_ITERATIONS: more iterations, so that a profile is not the set-up's.
// Argument 0: rows handed to compressed rows; 1: dense blocks into the cell block.
BENCHMARK(BM_BlackOilLinearization)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations([] {
  const char* n = std::getenv("POROSIM_BENCH_ITERATIONS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 3;
}());

}  // namespace

BENCHMARK_MAIN();
