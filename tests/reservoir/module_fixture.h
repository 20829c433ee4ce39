#pragma once
// A reservoir module over a few cells of the black-oil or dead-oil test
// fluid: grid arrays, two-point connections, the natural formulation, the
// unknowns and step-start state as a flow model lays them out, and a dense
// Newton solve of the module's residual.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../fluid/fluid_fixture.h"
#include "console_capture.h"
#include "module_harness.h"
#include "core/ADWorkspace.h"
#include "core/Logger.h"
#include "fluid/Fluid.h"
#include "input/GlobalData.h"
#include "reservoir/FlowReservoirModule.h"
#include "reservoir/NaturalVariableFormulation.h"
#include "reservoir/StencilEvaluation.h"
#include "model/PropertyLayout.h"
#include "model/StateSnapshot.h"
#include "model/UnknownSet.h"

namespace moduletest {

struct CellSpec {
  double depth = 1000.0;
  double pressure = 180.0;
  double swat = 0.3;
  double sgas = 0.0;
};

// Grid of the given cells with a two-point connection of transmissibility T
// between each listed pair.
inline void installGrid(const std::vector<CellSpec>& cells, const std::vector<std::pair<int, int>>& pairs,
                        double T = 1.0) {
  GlobalData& g = getGlobalData();
  GridInputData& grid = g.grid;
  const int nb = static_cast<int>(cells.size());
  grid.volume.assign(nb, 1000.0);
  grid.porosity.assign(nb, 0.2);
  grid.depth.clear();
  grid.pressure.clear();
  grid.swat.clear();
  grid.sgas.clear();
  for (const CellSpec& c : cells) {
    grid.depth.push_back(c.depth);
    grid.pressure.push_back(c.pressure);
    grid.swat.push_back(c.swat);
    grid.sgas.push_back(c.sgas);
  }
  grid.rock = RockCompressibility(1e-5, 0.0, 180.0, 0.0, 1.0);
  grid.connections.clear();
  for (auto [a, b] : pairs) {
    ConnectionFluxStencil st;
    st.resize(2);
    st.indices[0] = a;
    st.indices[1] = b;
    st.coefficients[0] = -T;
    st.coefficients[1] = T;
    st.conductionCoefficients[0] = -T;
    st.conductionCoefficients[1] = T;
    grid.connections.push_back(st);
  }
  grid.equilibrium = false;
  g.wells.pseudoWellCells.clear();
  g.control.nonlinearUpdate = 0;
  g.control.diffusion = false;
  g.statusSet = StatusSet();
}

// A cell of a three-component column: depth, pressure and the first two
// overall mole fractions (the third closes the sum).
struct CompositionCell {
  double depth, pressure, z0, z1;
};

// installGrid for the column's cells, with their overall compositions.
inline void installCompositionColumn(const std::vector<CompositionCell>& cells,
                                     const std::vector<std::pair<int, int>>& pairs, double T) {
  const int nb = static_cast<int>(cells.size());
  std::vector<CellSpec> specs;
  for (const CompositionCell& c : cells) specs.push_back({c.depth, c.pressure, 0.0, 0.0});
  installGrid(specs, pairs, T);
  GridInputData& grid = getGlobalData().grid;
  grid.composition.assign(static_cast<size_t>(3) * nb, 0.0);
  for (int i = 0; i < nb; ++i) {
    grid.composition[i] = cells[i].z0;
    grid.composition[nb + i] = cells[i].z1;
    grid.composition[2 * nb + i] = 1.0 - cells[i].z0 - cells[i].z1;
  }
}

// The flow model's side of the module: formulation, unknowns, statuses and
// the step-start copy.
struct ModelRun : ModuleHarness {
  // For fixtures that install their own fluid and grid, then build.
  ModelRun() = default;
  explicit ModelRun(bool blackOil, const std::vector<CellSpec>& cells,
               const std::vector<std::pair<int, int>>& pairs, double T = 1.0) {
    initScratchPools();
    const int nb = static_cast<int>(cells.size());
    if (blackOil)
      fluidtest::installBlackOil(nb);
    else
      fluidtest::installDeadOil(nb);
    installGrid(cells, pairs, T);
    build(nb);
  }
  int E() const { return propertyLayout().cellRowCount; }
  void assemble(double dt) {
    const size_t n = static_cast<size_t>(module->blockCount) * E();
    residual.resize(n);
    scale.assign(n, 0.0);
    module->assembleCellTerms(residual, scale);
    module->assembleConnectionFluxes(residual, scale, dt);
  }
  // The cell's equations: its first unknown-count rows.
  double residualNorm() const {
    double m = 0.0;
    const UnknownBlock& b = unknowns.blocks[0];
    for (int i = 0; i < module->blockCount; ++i)
      for (int r = 0; r < b.unknownCount[b.status[i]]; ++r)
        m = std::max(m, std::fabs(residual[static_cast<size_t>(i) * E() + r].val));
    return m;
  }
  // One Newton iteration: dense solve, module update, renumbering, properties.
  int newtonIteration(double dt) {
    assemble(dt);
    const UnknownBlock& b = unknowns.blocks[0];
    const int nb = module->blockCount;
    std::vector<int> eq;
    for (int i = 0; i < nb; ++i)
      for (int r = 0; r < b.unknownCount[b.status[i]]; ++r) eq.push_back(i * E() + r);
    const int N = static_cast<int>(eq.size());
    std::vector<double> A(static_cast<size_t>(N) * N), x(N);
    for (int r = 0; r < N; ++r) {
      for (int c = 0; c < N; ++c) A[static_cast<size_t>(r) * N + c] = residual[eq[r]].derivative(c);
      x[r] = residual[eq[r]].val;
    }
    solveDense(A, x, N);
    std::vector<double> dx(static_cast<size_t>(nb) * E(), 0.0);
    for (int i = 0; i < nb; ++i)
      for (int k = 0; k < b.unknownCount[b.status[i]]; ++k)
        dx[static_cast<size_t>(i) * E() + k] = x[b.firstUnknown[i] + k];
    const int result = module->applyNewtonUpdate(dx.data());
    unknowns.applyStatusChanges({statuses});
    module->updateProperties(nullptr, nb);
    return result;
  }
  // Newton to a residual below tol; returns the iterations or -1.
  int solveStep(double dt, double tol = 1e-9, int maxIterations = 20) {
    for (int it = 0; it < maxIterations; ++it) {
      assemble(dt);
      if (residualNorm() < tol) return it;
      if (newtonIteration(dt) < 0) return -1;
    }
    return -1;
  }
  static void solveDense(std::vector<double>& A, std::vector<double>& x, int N) {
    for (int k = 0; k < N; ++k) {
      int piv = k;
      for (int r = k + 1; r < N; ++r)
        if (std::fabs(A[static_cast<size_t>(r) * N + k]) > std::fabs(A[static_cast<size_t>(piv) * N + k])) piv = r;
      for (int c = 0; c < N; ++c) std::swap(A[static_cast<size_t>(k) * N + c], A[static_cast<size_t>(piv) * N + c]);
      std::swap(x[k], x[piv]);
      for (int r = k + 1; r < N; ++r) {
        const double f = A[static_cast<size_t>(r) * N + k] / A[static_cast<size_t>(k) * N + k];
        for (int c = k; c < N; ++c) A[static_cast<size_t>(r) * N + c] -= f * A[static_cast<size_t>(k) * N + c];
        x[r] -= f * x[k];
      }
    }
    for (int k = N - 1; k >= 0; --k) {
      for (int c = k + 1; c < N; ++c) x[k] -= A[static_cast<size_t>(k) * N + c] * x[c];
      x[k] /= A[static_cast<size_t>(k) * N + k];
    }
  }
  double slot(int cell, int s) const { return module->cellRow(cell)[s].val; }
  // Every derivative of the residual assembled over dt against central
  // differences in the first unknowns of each cell, which sit in slots (steps
  // h); refresh(cell) brings the cell's row and properties up to a moved
  // value, as a Newton update would.
  template <class Refresh>
  void expectDerivativesMatchDifferences(const std::vector<int>& slots, const std::vector<double>& h, double dt,
                                         Refresh refresh) {
    const int nb = module->blockCount, rows = nb * E();
    assemble(dt);
    const ADVector base = residual;
    const UnknownBlock& b = unknowns.blocks[0];
    auto moved = [&](int cell, int slot, double d) {
      ADScalar& x = module->cellRow(cell)[slot];
      const double keep = x.val;
      x.val = keep + d;
      refresh(cell);
      assemble(dt);
      x.val = keep;
      refresh(cell);
      std::vector<double> v(static_cast<size_t>(rows));
      for (int r = 0; r < rows; ++r) v[r] = residual[r].val;
      return v;
    };
    for (int cell = 0; cell < nb; ++cell)
      for (size_t u = 0; u < slots.size(); ++u) {
        const std::vector<double> up = moved(cell, slots[u], h[u]), down = moved(cell, slots[u], -h[u]);
        const int64_t g = static_cast<int64_t>(b.firstUnknown[cell] + static_cast<int>(u));
        for (int r = 0; r < rows; ++r) {
          const double fd = (up[r] - down[r]) / (2.0 * h[u]);
          EXPECT_NEAR(base[r].derivative(g), fd, 1e-5 * std::max(10.0, std::fabs(fd)))
              << "row " << r << " cell " << cell << " slot " << propertyLayout().slotName(slots[u]);
        }
      }
  }
  // Moles of component c over all cells.
  double moles(int c) const {
    double m = 0.0;
    for (int i = 0; i < module->blockCount; ++i) m += slot(i, propertyLayout().COMP_MOLES + c);
    return m;
  }
  // The property entries that are the unknowns of a status, in unknown order.
  std::vector<int> unknownSlots(int status) const {
    const PropertyLayout& L = propertyLayout();
    const UnknownBlock& b = unknowns.blocks[0];
    std::vector<int> slots(static_cast<size_t>(b.unknownCount[status]), -1);
    for (int k = 0; k < L.totalWorking; ++k)
      if (b.tableEntry(status, k) >= 0) slots[b.tableEntry(status, k)] = k;
    return slots;
  }

  ADVector residual;
  std::vector<double> scale;
};

inline void expectDenseMatchesSparse(ModelRun& run, const ADVector& dense, int connections, int64_t unknownTotal) {
  ADVector sparse(dense.size(), ADScalar(0.0));
  std::vector<double> scale(dense.size(), 0.0);
  run.module->assembleCellTerms(sparse, scale);
  ADVector flux(static_cast<size_t>(propertyLayout().conservationRowCount), ADScalar(0.0));
  for (int c = 0; c < connections; ++c) {
    run.formulation->computeAdvectiveFlux(*run.module, flux.begin, c, 2.0, sparse.begin, scale.data());
    run.module->addConnectionFlux(flux.begin, c, sparse, true, true);
  }
  for (size_t r = 0; r < dense.size(); ++r) {
    EXPECT_EQ(dense[r].val, sparse[r].val) << r;
    for (int64_t g = 0; g < unknownTotal; ++g)
      EXPECT_NEAR(dense[r].derivative(g), sparse[r].derivative(g), 1e-12 * std::max(1.0, std::fabs(sparse[r].derivative(g))))
          << "row " << r << " unknown " << g;
  }
}

// The module's dense residual against the formulation's sparse fluxes over
// the same cell terms, placed by the module: in the rows' lists, and in the
// residual's dense blocks moved back into the lists. The blocks are formed
// twice, NaN in every entry between: no entry read may be one the assembly
// left unset.
inline void expectDenseMatchesSparse(ModelRun& run, int connections, int64_t unknownTotal) {
  for (bool blocks : {false, true}) {
    SCOPED_TRACE(blocks ? "dense blocks" : "row lists");
    ResidualBlocks& dense = run.module->residualBlocks;
    dense.requested = blocks;
    if (blocks) {
      run.assemble(2.0);
      dense.fillValues(std::nan(""));
    }
    run.assemble(2.0);
    ASSERT_EQ(run.module->residualBlocks.active, blocks);
    run.module->residualBlocks.moveIntoRows(run.residual.begin, run.module->cellAdjacency, run.unknowns.blocks[0]);
    run.module->residualBlocks.requested = false;
    expectDenseMatchesSparse(run, ADVector(run.residual), connections, unknownTotal);
  }
}

}  // namespace moduletest
