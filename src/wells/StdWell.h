#pragma once
// The single-node well: one node whose only unknown is the BHP and whose only
// equation is the control equation. Each perforation has a stream row, the
// wellbore fluid at its depth: the cell's fluid when the cell flows into the
// well, else the well's own fluid flashed at the perforation. Perforation
// pressures follow from the BHP by the hydrostatic head of the mixture (its
// densities taken at the step start), perforation by perforation in list
// order away from the reference one.
//
// Files by role: StdWell.cpp (set-up, state, tables), StdWellProperties.cpp
// (heads, streams, steam quality, well rates), StdWellEquations.cpp (the
// well's blocks in the system, assembly, heater, Newton update).
#include "wells/Well.h"

class StdWell : public Well {
 public:
  StdWell(const std::string& name, int sign, const std::vector<int>& cells, const std::vector<double>& depths,
          const std::vector<double>& indices, std::vector<WellControl> controls);

  int applyNewtonUpdate(const double* solution) override;
  void buildNodePattern() override;
  void buildCouplingPattern() override;
  void resizePerforationArrays() override;
  void setup(int firstNodeRow, int firstSegmentRow, UnknownSet* unknowns, StateSnapshot* previous,
             NonlinearFormulation* formulation, const WellFluidSource& fluid, bool keepState) override;
  void updateProperties() override;
  void assemble(ADVector& residual, std::vector<double>& scale, double dt) override;
  void assembleAuxiliaryTerm(ADVector& residual, std::vector<double>& scale, double dt) override;
  void getTotalRate(ADScalar& x) override;
  ADScalar& getWellPressure() override;
  ADScalar& getBHP() override;
  double getDrawdown(int i) override;
  void writeTables(double time) override;
  void saveState(WellStateRecord& r) override;
  void restoreState(const WellStateRecord& r, bool flag) override;

  // Pressure difference, stream row and mixture density of perforation i.
  void computePerforationStream(int i);
  void computeStreamProperties(const ADScalar* cell, ADScalar* stream, int i, bool inflow);
  void computeSteamQuality(ADScalar* stream, const ADScalar& totalMobility);
  ADScalar* streamRow(int i) { return &streamRows[static_cast<size_t>(i) * static_cast<size_t>(slotCount)]; }

  ADVector streamRows;  // perforation count x slot count
  int slotCount = 0;
  int referencePerforation = 0;
  std::vector<ADScalar> mixtureDensities;  // kg/m3, per perforation
  ADVector scratchRow;
  ADScalar heat;
  int nodeStatus = 0;
  // A shut well's column stands still: its densities are held from the first
  // update under the shut control until another control is taken (an open
  // well's are held through each step).
  bool staticColumn = false;

 private:
  void placeColumn(double grav);
  void placeReferencePerforation(double grav);
  void updateMixtureDensity(int i);
  void mixCrossflow();
  void placeMixture();
  double mixtureDensityAt(int i);
  void addMolarRates(int i, ADScalar* components, ADScalar& total);
  // Of x's derivatives those by cell c's unknowns and by the BHP stay; the
  // others (by the other perforated cells) move to others.
  void splitOwnDerivatives(ADScalar& x, int c, ADScalar& others);
  void addCrossSources(int i, int nq, double dt);
  static constexpr int kMixturePasses = 30;

  ADVector drawdowns_;          // cell pressure - stream pressure, per perforation
  std::vector<ADScalar> mixture_;  // what leaves the wellbore, mole fractions
  std::vector<ADScalar> inflowComponents_;  // molar rates entering the wellbore
  ADScalar inflowTotal_, outflowTotal_;
  std::vector<char> mixed_;  // per perforation: its stream took the mixture
  ADVector sources_;         // a mixed perforation's rates as its cell's row sees them
  ADVector crossSources_;    // and their derivatives by the other perforated cells
  bool haveMixture_ = false;
  bool mixing_ = false;          // stream compositions come from mixture_
  bool freshStep_ = true;  // the next update is a step's first
  // Working values reused from call to call.
  ADScalar sum_, weight_, totalMobility_, volume_, term_, heldDensity_;
  bool holdDensities_ = false;
};
