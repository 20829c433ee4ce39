#pragma once
// Isothermal compositional formulation in natural variables.
//
// Unknowns of a cell under status s (present phases P in list order):
//   "PRES"; "SAT" of every phase of P but the last; for every phase p of P,
//   "XCP" of p for the components after its first admitted one that the
//   component-phase mask admits in p.
// Residual rows: the conservation rows (one per component, through
// componentOrder), then one fugacity row per component and pair (first
// present phase admitting it, later present phase admitting it); rows left
// over are 0. With one present phase there are no fugacity rows.
// Switches: a phase leaves the status when its saturation falls below 1e-12;
// with fewer than np present phases (and no damping) the fluid's phase-state
// test may add phases, whose fractions then come from a flash.
//
// Dead oil: only status 2 exists and the rows are the two conservation rows.
// Black oil: gas appears at and disappears below the bubble point.
#include <cstdint>
#include <vector>

#include "reservoir/NonlinearFormulation.h"
#include "reservoir/OwnWindow.h"

class NaturalVariableFormulation : public NonlinearFormulation {
 public:
  NaturalVariableFormulation();

  void computeSecondaryVariables(ADScalar* row, int status) override;
  double defineStatus(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid) override;
  bool relabelSinglePhase(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid) override;
  // Whether single-phase labels are held through the iterations.
  bool labelsHeld(Fluid& fluid) const;
  void setVariablesFromFlash(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                             Fluid& fluid) override;
  void computeCellProperties(ADScalar* row, int cell, double rockVolume, int status, Fluid& fluid) override;
  void chopNewtonUpdate(ADScalar* newRow, const ADScalar* oldRow, int status) override;
  void applyTrustRegionUpdate(ADScalar* newRow, const ADScalar* oldRow, int status, double inflectionSaturation,
                              const std::array<double, 3>* points, size_t pointCount, int phase) override;
  int checkVariables(ADScalar* row) override;
  void assembleLocalConstraints(ADScalar* rows, const ADScalar* row, int status, double* scales, int cell,
                                const double* oldRow) override;
  // The same, each fugacity row among the kept rows of the cell's diagonal
  // block formed in its dense row there (its list left empty) when both its
  // fugacities' lists lie among the cell's own unknowns.
  void assembleLocalConstraints(ADScalar* rows, const ADScalar* row, int status, double* scales,
                                const OwnRows& own);
  void initializeCell(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid) override;
  void fillStatusTable(std::vector<int>& table) override;

  // "DENSITY_TOT" and "ZC" from the saturations, molar densities and mole
  // fractions of the present phases.
  void computeOverallComposition(ADScalar* row, int status);
  // The same, then "COMP_MOLES" = "PV" x "DENSITY_TOT" x "ZC".
  void computeCompositionAndMoles(ADScalar* row, int status);

 protected:
  // Phase list of a status (empty outside the catalogue).
  const std::vector<int>& phasesOf(int status) const;
  // The last present saturation closes the sum; required phases are held at
  // the floor and the free ones rescaled (values only). Returns whether it
  // wrote the closing saturation alone (nothing held at the floor).
  bool closeSaturations(ADScalar* row, int status);
  // checkVariables with the mole fractions clamped to [fractionLow,
  // fractionHigh] (values below fractionLow become fractionLowValue).
  int checkRow(ADScalar* row, double fractionLow, double fractionLowValue, double fractionHigh);
  // From row k on, one row per component below components and pair of
  // present phases admitting it (the first such phase, a later one): equal
  // fugacities; scale 1e20 for a trace pair. Returns the next row.
  // With own, the rows go into the diagonal block as the overload of
  // assembleLocalConstraints above says.
  int addFugacityRows(ADScalar* rows, double* scales, const ADScalar* row, int status, int k, int components,
                      const OwnRows* own = nullptr);
  // Bit p set when present phase p of the status shares an admitted component
  // with another present phase: only then does a fugacity row read its
  // fugacities. The catalogue is fixed while cells are evaluated.
  uint64_t pairedPhases(int status);
  // Bit p set when present phase p of the status is required (held at the floor).
  uint64_t requiredPhases(int status);
  // Molar densities (values) and saturations of the present phases from NU.
  void saturationsFromFractions(ADScalar* row, const std::vector<int>& phases, Fluid& fluid);
  void keepSinglePhaseComposition(ADScalar* row, int from, int to);
  // computeOverallComposition of two or more phases whose lists lie within
  // the two blocks from the pressure's, formed block by block in place of list merges (the same
  // bits); with moles also "COMP_MOLES" = "PV" x "DENSITY_TOT" x "ZC".
  // False, with nothing written, when a list reaches further.
  bool denseComposition(ADScalar* row, const std::vector<int>& P, bool moles);
  // A one-phase cell (phase q) whose lists lie in the window from its
  // pressure's block: its total and composition copied from the phase's and
  // its moles pv x total x z, formed block by block as the list copies and
  // products form them; false (nothing written) otherwise.
  bool denseOnePhase(ADScalar* row, int q);

 private:
  // Both masks per status of the catalogue, and its fugacity pairs.
  void buildStatusMasks(const StatusSet& set);
  std::vector<uint64_t> pairedPhases_, requiredPhases_;
  // Per status, from fugacityPairStart_[s]: its (component, first phase,
  // later phase) rows in row order, three ints each.
  std::vector<int> fugacityPairStart_, fugacityPairs_;
  ADScalar work_;
  DerivList scratch_;  // one phase's term of an overall mole fraction
  // The row and status of the last closure that wrote only its closing
  // slots: closing it again changes no bit until one of its inputs moves.
  const ADScalar* closedRow_ = nullptr;
  int closedStatus_ = -1;
  // The working row the chop left closed, kept through a check that moves
  // no value: the next defineStatus takes it as it is.
  const ADScalar* armedRow_ = nullptr;
  int armedStatus_ = -1;
};
