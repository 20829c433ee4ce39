#pragma once
// A formulation with only the base behaviours, a reservoir module over an
// unknown set of cells, and the layout of a small two-phase run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_capture.h"
#include "core/ADWorkspace.h"
#include "core/Logger.h"
#include "input/GlobalData.h"
#include "reservoir/NonlinearFormulation.h"
#include "reservoir/ReservoirModule.h"
#include "model/PropertyLayout.h"
#include "model/UnknownSet.h"
#include "support/reservoir_stub.h"

class BaseFormulation : public FormulationStub {
 public:
  // Admissible statuses number PRES then their saturations.
  void fillStatusTable(std::vector<int>& table) override {
    const PropertyLayout& L = propertyLayout();
    const StatusSet& set = getGlobalData().statusSet;
    for (int s = 0; s + 1 < L.statusCount; ++s) {
      if (!set.isAllowed(set.statusPhases[s])) continue;
      int k = 0;
      table[static_cast<size_t>(s) * L.totalWorking + L.PRES] = k++;
      for (int p : set.statusPhases[s]) table[static_cast<size_t>(s) * L.totalWorking + L.SAT + p] = k++;
    }
  }
};

class PlainReservoir : public ReservoirModuleStub {};

// Process-wide state of a run with np phases and nc components.
inline void setRun(int np, int nc, int ns = 0, bool thermal = false, int fluidModel = 0) {
  initScratchPools();
  GlobalData& g = getGlobalData();
  g.statusSet = StatusSet();
  g.control.thermal = thermal;
  g.control.fluidModel = fluidModel;
  g.coupledGeomechanics = g.sequentialGeomechanics = false;
  g.grid.effectiveConductivity.clear();
  g.fluid.diffusionCoefficients.clear();
  computePropertyLayout(nc, np, 4, 0, 0, ns, 0, 0);
}

// Captures what is logged at level 2 on the console while f runs.
template <class F>
std::string level2Output(F f) {
  return consoleCapture(2, f);
}
