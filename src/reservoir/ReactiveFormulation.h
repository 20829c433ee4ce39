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

  void computeCellProperties(ADScalar* row, int cell, double rockVolume, int status, Fluid& fluid) override {
    Base::computeCellProperties(row, cell, rockVolume, status, fluid);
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
  // Each try of a step starts its species limits from one decade.
  void beginStep() override {
    Base::beginStep();
    std::fill(speciesHeld_.begin(), speciesHeld_.end(), 0);
  }
  void chopCellUpdate(ADScalar* newRow, const ADScalar* oldRow, int status, int cell) override {
    chopCell_ = cell;
    this->chopNewtonUpdate(newRow, oldRow, status);
    chopCell_ = -1;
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
  // In a cell's update (chopCellUpdate) a species held back the same way in
  // the step's two previous iterations may move two decades: an acid that
  // must fall six decades otherwise spends the iteration limit on one decade
  // each, and again on every cut of the step. Wider or sooner, it overshoots
  // below its equilibrium, whence Newton climbs back only twofold each time.
  void limitSpeciesToDecade(ADScalar* newRow, const ADScalar* oldRow, const std::vector<int>& entries,
                            const std::vector<bool>& logarithms) {
    constexpr int kHeldBeforeWidening = 2;
    constexpr signed char kMostCounted = 100;
    const size_t n = entries.size();
    signed char* held = nullptr;
    if (chopCell_ >= 0 && n > 0) {
      const size_t end = (static_cast<size_t>(chopCell_) + 1) * n;
      if (speciesHeld_.size() < end) speciesHeld_.resize(end, 0);
      held = &speciesHeld_[static_cast<size_t>(chopCell_) * n];
    }
    for (size_t i = 0; i < n; ++i) {
      const double o = oldRow[entries[i]].val;
      double& v = newRow[entries[i]].val;
      const int direction = v > o ? 1 : -1;
      const int before = held ? std::max(held[i] * direction, 0) : 0;  // iterations held back this way
      const bool wide = before >= kHeldBeforeWidening;
      const double wanted = v;
      if (logarithms[i]) {
        const double logStep = (wide ? 2.0 : 1.0) * std::log(10.0);
        v = std::clamp(v, o - logStep, o + logStep);
      } else if (o > 0.0) {
        const double factor = wide ? 100.0 : 10.0;
        v = std::clamp(v, o / factor, o * factor);
      }
      if (held)
        held[i] = v != wanted ? static_cast<signed char>(direction * std::min(before + 1, int{kMostCounted})) : 0;
    }
  }
  // A Newton update may take a solid below nothing: it is held at 0.
  static void clampSolids(ADScalar* row) {
    const PropertyLayout& L = propertyLayout();
    for (int k = 0; k < L.ns; ++k)
      if (row[L.SOLIDS + k].val < 0.0) row[L.SOLIDS + k].val = 0.0;
  }
 private:
  int chopCell_ = -1;  // the cell being updated; -1 outside a cell's update
  // Per cell and species unknown: +k (-k) when held back upward (downward)
  // in each of the step's last k iterations.
  std::vector<signed char> speciesHeld_;
};
