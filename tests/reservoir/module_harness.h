#pragma once
// What a flow model sets up around a reservoir module, without the model:
// a formulation (natural unless told otherwise), the unknowns with its status
// table, the statuses, the step-start copy and the module, over the grid and
// fluid in GlobalData.
// Shared by the module tests and its benchmark.
#include <memory>
#include <vector>

#include "reservoir/FlowReservoirModule.h"
#include "reservoir/NaturalVariableFormulation.h"
#include "model/PropertyLayout.h"
#include "model/StateSnapshot.h"
#include "input/GridInputData.h"
#include "model/UnknownSet.h"

struct ModuleHarness {
  // Formulation, unknowns and module for nb cells; the module is set up.
  void build(int nb) { build(nb, std::make_unique<NaturalVariableFormulation>()); }
  void build(int nb, std::unique_ptr<NonlinearFormulation> made) {
    formulation = std::move(made);
    const PropertyLayout& L = propertyLayout();
    std::vector<int> values(static_cast<size_t>(L.statusCount) * L.totalWorking, -1);
    formulation->fillStatusTable(values);
    values[static_cast<size_t>(L.statusCount - 1) * L.totalWorking + L.PRES] = 0;
    StatusTable t;
    t.fill(nb, L.statusCount, L.totalWorking, values.data());
    unknowns.addBlockKind(t);
    unknowns.resizeBlocks({static_cast<size_t>(nb)});
    unknowns.addRange(0, 0, nb);
    statuses.assign(nb, L.statusCount - 1);
    module = std::make_unique<FlowReservoirModule>(&unknowns, &stepStart, formulation.get());
    module->statusArray = &statuses;
    module->setup();
  }
  // Initial state, numbering, properties, step start: what Model::initialize does.
  void initialize() {
    unknowns.blocks[0].status = statuses;
    module->initializeCells();
    unknowns.finalizeLayout({statuses});
    module->updateProperties(nullptr, module->blockCount);
    module->packCellRows();
    stepStart.allocate(unknowns);
    stepStart.save(unknowns);
  }

  std::unique_ptr<NonlinearFormulation> formulation;
  UnknownSet unknowns;
  StateSnapshot stepStart;
  std::vector<int> statuses;
  std::unique_ptr<FlowReservoirModule> module;
};

// Two-point connections of transmissibility trans between the neighbours of an
// nx x ny x nz box (x fastest), in x, y, z order per cell.
inline void connectBox(GridInputData& grid, int nx, int ny, int nz, double trans) {
  grid.connections.clear();
  grid.connections.reserve(static_cast<size_t>(3) * nx * ny * nz);
  auto connect = [&](int a, int b) {
    ConnectionFluxStencil& s = grid.connections.emplace_back();
    s.resize(2);
    s.indices[0] = a;
    s.indices[1] = b;
    s.coefficients[0] = -trans;
    s.coefficients[1] = trans;
  };
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const int c = i + nx * (j + ny * k);
        if (i + 1 < nx) connect(c, c + 1);
        if (j + 1 < ny) connect(c, c + nx);
        if (k + 1 < nz) connect(c, c + nx * ny);
      }
}
