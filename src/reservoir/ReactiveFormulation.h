#pragma once
// What every reactive formulation adds to its base, molar or natural: the
// embedded ReactionSystem, one conservation row per solid after the component
// balances (and the energy row), the reaction rates after the cell
// properties, the kinetic sources, the floor of a vanished brine after the
// accumulation, and the pore volume the solids leave. The base keeps its
// unknowns, closure and status rules; the derived class numbers the solids
// and writes their rows among its local constraints.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "input/GlobalData.h"
#include "reactions/ReactionSystem.h"
#include "reservoir/NonlinearFormulation.h"
#include "model/PropertyLayout.h"

template <class Base>
class ReactiveFormulation : public Base {
 public:
  template <class... Args>
  explicit ReactiveFormulation(Args&&... args) : Base(std::forward<Args>(args)...) {}

  void computeCellProperties(ADScalar* row, int cell, double cellVolume, int status, Fluid& fluid) override {
    Base::computeCellProperties(row, cell, cellVolume, status, fluid);
    reactions.computeReactionRates(row, cell, status);
  }
  // The chemistry is set up before the fluid's initial state, which reads
  // the log-concentration flags the set-up completes.
  void initializeCell(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid) override {
    if (cell == 0) reactions.setup();
    Base::initializeCell(row, flashState, cell, status, fluid);
  }
  void computeAccumulation(ADScalar* rows, double* scales, const ADScalar* row, const double* oldRow) override {
    Base::computeAccumulation(rows, scales, row, oldRow);
    reactions.floorLogConcentrations(rows, scales, const_cast<ADScalar*>(row), oldRow);
  }
  void computeReactionSources(ADScalar* rows, double*, int cell, const ADScalar* row, const double*,
                              int status) override {
    reactions.addReactionSources(rows, cell, row, status);
  }
  void updateSolidPoreVolume(ADScalar* row, int cell) override { reactions.computeSolidPoreVolume(row, cell); }
  void computeSolidPoreVolume(ADScalar* row, int cell) override { reactions.computeSolidPoreVolume(row, cell); }

  ReactionSystem reactions;

 protected:
  // conservationRowCount := rows, taken by the fluxes and wells in the rows'
  // own order (the solids after the balances and the energy row).
  static void useConservationRows(int rows) {
    propertyLayout().conservationRowCount = rows;
    std::vector<int>& order = getGlobalData().statusSet.componentOrder;
    order.resize(static_cast<size_t>(rows));
    for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
  }
  // Keeps each species entry within a decade of its old value (values
  // only): a logarithm within ln 10, a mole fraction between a tenth and ten
  // times. A trace species whose kinetic balance is nearly linear is sent
  // below zero by a full Newton step, and its activity product then reverses
  // the rate. Each species is limited on its own: one factor for all held
  // back the ions that had to rise a hundredfold while the acid fell, and
  // the first steps of the CO2-brine-calcite runs were cut.
  static void limitSpeciesToDecade(ADScalar* newRow, const ADScalar* oldRow, const std::vector<int>& entries,
                                   const std::vector<bool>& logarithms) {
    constexpr double kDecade = 10.0;
    const double logStep = std::log(kDecade);
    for (size_t i = 0; i < entries.size(); ++i) {
      const double o = oldRow[entries[i]].val;
      double& n = newRow[entries[i]].val;
      if (logarithms[i])
        n = std::clamp(n, o - logStep, o + logStep);
      else if (o > 0.0)
        n = std::clamp(n, o / kDecade, o * kDecade);
    }
  }
  // A Newton update may take a solid below nothing: it is held at 0.
  static void clampSolids(ADScalar* row) {
    const PropertyLayout& L = propertyLayout();
    for (int k = 0; k < L.ns; ++k)
      if (row[L.SOLIDS + k].val < 0.0) row[L.SOLIDS + k].val = 0.0;
  }
};
