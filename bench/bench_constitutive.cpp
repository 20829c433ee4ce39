// Per Gauss point and per contact point costs of the mechanics' local work:
// the elastoplastic return mapping (with the consistent tangent, and on
// values), and the contact passes over every point of a fracture plane of
// n x n faces (four points each). The counter "allocs" is the number of heap
// allocations per evaluated point after the first pass, which must stay 0.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>

#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/solver/ContactMechanics.h"
#include "geomechanics/solver/MechanicalModel.h"
#include "geomechanics_mesh.h"

#include "allocation_counter.h"

namespace {
// Owns the problem that the benchmarks of this file run on. Members that depend on others are
// declared after them: contact is built from *model and g, so destruction in reverse order ends it
// first. rowPtr and valuePtr point into the inner vectors of rows and values, so those must not be
// resized once the constructor has run.
struct Mechanics {
  GlobalData g;
  std::unique_ptr<MechanicalModel> model;
  std::unique_ptr<ContactMechanics> contact;
  std::vector<std::vector<ADScalar>> rows;
  std::vector<ADScalar*> rowPtr;
  std::vector<std::vector<double>> values;
  std::vector<double*> valuePtr;

  explicit Mechanics(int n) {
    benchmesh::prepare(g, n);
    // With a null buffer every write to cout fails and is dropped; the second rdbuf call puts the
    // buffer back and clears the error state.
    std::streambuf* out = std::cout.rdbuf(nullptr);  // the set-up lines
    g.geomechanicalDataSet = new GeomechanicalDataSet(g);
    std::cout.rdbuf(out);
    GeomechanicalDataSet& ds = *g.geomechanicalDataSet;
    // One material for all cells, set before the model and the contact object are built. The
    // cohesion of 1e-4 is small beside strains of up to 2e-2 and moduli of order one, so that the
    // Gauss point below yields.
    for (MeshCell& c : ds.cells) {
      c.modelType = 1;
      c.shearModulus = 1.0;
      c.lameLambda = 0.5;
      c.frictionAngle = 30.0;
      c.cohesion = 1e-4;
    }
    model = std::make_unique<MechanicalModel>(g);
    contact = std::make_unique<ContactMechanics>(*model, g);
    rows.assign(ds.nodeCount, std::vector<ADScalar>(3));
    values.assign(ds.nodeCount, std::vector<double>(3, 0.0));
    for (int i = 0; i < ds.nodeCount; ++i) {
      for (int c = 0; c < 3; ++c) {
        // A little compression across the fracture, a little shear.
        const double z = ds.nodeCoordinates[i][2];
        // The displacement is linear in z: a node at z = 10 moves by -1e-5 along z and by 1e-7
        // along x and y.
        values[i][c] = c == 2 ? -1e-6 * z : 1e-8 * z;
        rows[i][c] = values[i][c];
        // Unknowns are numbered node by node, three to a node: component 1 of node 2 is unknown 7.
        rows[i][c].makeIndependent(3 * i + c);
      }
      rowPtr.push_back(rows[i].data());
      valuePtr.push_back(values[i].data());
    }
  }
};

// One plastic Gauss point: strain from a hexahedron's 24 displacement unknowns.
void BM_ReturnMapping(benchmark::State& state) {
  Mechanics m(2);
  MechanicalModel& model = *m.model;
  const MeshCell& cell = m.g.geomechanicalDataSet->cells[0];
  ADVector eps(9, ADScalar(0.0)), H, D, sigma, epsP(9, ADScalar(0.0)), kappa(1, ADScalar(0.0));
  std::vector<double> grad(24, 0.25), J, Jinv;
  const double strain[6] = {-2e-3, 5e-3, -2e-2, 5e-4, -3e-4, 8e-4};
  model.elasticMatrix(cell, D);
  long allocations = 0, points = 0;
  for (auto _ : state) {
    for (int a = 0; a < 9; ++a) eps[a] = 0.0;
    // Places of the six strains in the row-wise 3 x 3 tensor: a normal strain names its diagonal
    // entry twice, a shear strain both symmetric entries. Strain 3 (5e-4) goes to entries 5 and 7,
    // both tied to unknown 12; strain 5 takes unknown 20, still within the 24 of a hexahedron.
    const int full[6][2] = {{0, 0}, {4, 4}, {8, 8}, {5, 7}, {2, 6}, {1, 3}};
    for (int v = 0; v < 6; ++v)
      for (int e : {full[v][0], full[v][1]}) {
        eps[e] = strain[v];
        eps[e].makeIndependent(4 * v);
      }
    // Every iteration starts from zero plastic strain and zero kappa, so that the same trial
    // stress is mapped back each time; a state carried over would change the work being timed.
    for (int a = 0; a < 9; ++a) epsP[a] = 0.0;
    kappa[0] = 0.0;
    computeTrialStress(D, eps, epsP, sigma);
    double f;
    // Read after the trial stress, so that only allocations made by the return mapping count.
    const long before = alloccount::allocations;
    const int r = model.returnMapping(0, ADScalar(-0.05), ADScalar(0.0), -0.05, 0.0, eps, epsP, sigma, kappa, f, false);
    if (points++ > 0) allocations += alloccount::allocations - before;
    if (r != 1) state.SkipWithError("not plastic");
    benchmark::DoNotOptimize(sigma[0].val);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs"] = double(allocations) / double(points);
}
BENCHMARK(BM_ReturnMapping);

void BM_ReturnMappingValues(benchmark::State& state) {
  Mechanics m(2);
  MechanicalModel& model = *m.model;
  const MeshCell& cell = m.g.geomechanicalDataSet->cells[0];
  // The strain state of BM_ReturnMapping written out as a full tensor, for example 8e-4 at entries
  // 1 and 3. Keep the two in step, or their times no longer compare.
  double D[36], eps[9] = {-2e-3, 8e-4, -3e-4, 8e-4, 5e-3, 5e-4, -3e-4, 5e-4, -2e-2};
  model.elasticMatrixValues(cell, D);
  long allocations = 0, points = 0;
  for (auto _ : state) {
    double epsP[9] = {}, sigma[9], kappa = 0.0, f;
    computeTrialStressValues(D, eps, epsP, sigma);
    const long before = alloccount::allocations;
    const int r = model.returnMappingValues(0, -0.05, 0.0, -0.05, 0.0, eps, epsP, sigma, kappa, f, false);
    if (points++ > 0) allocations += alloccount::allocations - before;
    if (r != 1) state.SkipWithError("not plastic");
    benchmark::DoNotOptimize(sigma[0]);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs"] = double(allocations) / double(points);
}
BENCHMARK(BM_ReturnMappingValues);

// The derivative pass (adjacent-cell stresses, contact terms, nodal forces
// with their Jacobian entries) and the trial pass, per contact point.
void BM_ContactPass(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool derivatives = state.range(1) != 0;
  Mechanics m(n);
  GeomechanicalDataSet& ds = *m.g.geomechanicalDataSet;
  ds.stateRestored = true;
  ContactMechanics& contact = *m.contact;
  const int points = contact.contactPointCount;
  std::vector<ADScalar> cellAD(ds.cellCount, ADScalar(0.0)), pointAD(points, ADScalar(0.0));
  std::vector<double> cellZero(ds.cellCount, 0.0), pointZero(points, 0.0), reference(3 * ds.nodeCount, 0.0);
  ADVector force(3 * ds.nodeCount, ADScalar(0.0));
  std::vector<double> forceValues(3 * ds.nodeCount, 0.0);
  // Done once, before timing, as the displacements stay the same through all passes.
  contact.projectContactPoints(m.rowPtr.data());
  long allocations = 0, passes = 0;
  for (auto _ : state) {
    // Gives the derivative pass a zero force vector each time. The clearing is timed, but it comes
    // before the allocation count is read.
    for (std::size_t e = 0; e < force.size(); ++e) force[e] = 0.0;
    const long before = alloccount::allocations;
    if (derivatives)
      contact.updateStatuses(pointAD.data(), cellAD.data(), cellAD.data(), cellZero.data(), cellZero.data(),
                             m.rowPtr.data(), force.begin, reference.data());
    else
      contact.updateStatusesValues(pointZero.data(), cellZero.data(), cellZero.data(), cellZero.data(),
                                   cellZero.data(), m.valuePtr.data(), forceValues.data(), reference.data());
    if (passes++ > 0) allocations += alloccount::allocations - before;
    benchmark::DoNotOptimize(reference.data());
  }
  // An item is one contact point, so the rates of planes of different size can be compared.
  state.SetItemsProcessed(state.iterations() * points);
  state.counters["allocs"] = double(allocations) / double(passes) / points;
  state.counters["points"] = points;
}
// The first argument is n, the second chooses derivatives (1) or values (0). n = 24 has 576 faces
// against 64 for n = 8, nine times the points.
BENCHMARK(BM_ContactPass)->ArgsProduct({{8, 24}, {1, 0}})->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
