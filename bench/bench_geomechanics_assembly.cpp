// Mechanics assembly per Newton iteration on about 100,000 nodes (45 x 45 x
// 45 unit hexahedra, elastic): the residual of every node with its
// derivatives and the copy into the global rows. Counters: "nodes", "gauss
// points", "allocs per gauss point" (heap allocations of one assembly after
// the first, per Gauss point; must stay 0) and "bytes per node" (resident
// memory the solver and its first assembly added, per node).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <unistd.h>

#include "allocation_counter.h"
#include "core/Statistics.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/solver/GeomechanicsSolver.h"
#include "geomechanics_mesh.h"

namespace {
double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE));
}

void BM_MechanicsAssembly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  GlobalData g;
  benchmesh::prepare(g, n);
  g.inputSections[0]->geomechanics.raw(GM_FACE_FRACTURE).clear();  // elastic, no contact
  g.geomechanics = g.inputSections[0]->geomechanics;
  std::streambuf* out = std::cout.rdbuf(nullptr);  // the set-up lines
  g.geomechanicalDataSet = new GeomechanicalDataSet(g);
  const double before = residentBytes();
  GeomechanicsSolver solver(g);
  solver.init(0, 0, nullptr, nullptr, nullptr);
  int counter = 0;
  solver.assignUnknownOffsets(counter);
  ADVector residual;
  std::vector<double> scale;
  solver.assemble();
  solver.fillGlobalSystem(nullptr, residual, scale, 1.0, nullptr);
  std::cout.rdbuf(out);
  const double bytes = residentBytes() - before;
  const long points = static_cast<long>(solver.gpReturnCode.values().size());

  const long start = alloccount::allocations;
  solver.assemble();
  solver.fillGlobalSystem(nullptr, residual, scale, 1.0, nullptr);
  const long perAssembly = alloccount::allocations - start;
  Statistics::instance().newtonIterations = 0;
  for (auto _ : state) {
    solver.assemble();
    solver.fillGlobalSystem(nullptr, residual, scale, 1.0, nullptr);
    benchmark::DoNotOptimize(residual[0].val);
  }
  state.counters["nodes"] = solver.nodeCount;
  state.counters["gauss points"] = double(points);
  state.counters["allocs per gauss point"] = double(perAssembly) / double(points);
  state.counters["bytes per node"] = bytes / solver.nodeCount;
  delete g.geomechanicalDataSet;
  g.geomechanicalDataSet = nullptr;
}
}  // namespace

BENCHMARK(BM_MechanicsAssembly)->Arg(45)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
