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
#include "simulation/PropertyLayout.h"
#include "simulation/StateSnapshot.h"
#include "simulation/UnknownSet.h"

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
    stepStart.allocate(unknowns);
    stepStart.save(unknowns);
  }

  std::unique_ptr<NonlinearFormulation> formulation;
  UnknownSet unknowns;
  StateSnapshot stepStart;
  std::vector<int> statuses;
  std::unique_ptr<FlowReservoirModule> module;
};
