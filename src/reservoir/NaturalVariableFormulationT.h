#pragma once
// Natural-variable formulation with temperature and complete compositions:
// the thermal runs' formulation and the base of the "GENERAL" reactive one.
//
// Unknowns of a cell under status s (present phases P in list order):
//   "PRES"; "TEMP" when thermal; "SAT" of every phase of P but the last; for
//   the phases of P in reverse order, "XCP" of every component from the
//   phase's first admitted one on that the component-phase mask admits.
//   Thermal three-phase statuses 7 and 8 (the repeated two- and three-phase
//   statuses) carry no water composition: its mole fractions stay fixed.
// Residual rows: the conservation rows (components, energy when thermal),
// then the local rows:
//   status 7: water-gas equality of the last component's fugacity;
//   status 8: that row, then oil-gas equality of every component;
//   otherwise one fugacity row per component and pair (first present phase
//   admitting it, later present phase admitting it);
//   then 1 - sum of the mole fractions of every present phase (not the water
//   phase in statuses 7 and 8); rows left over are 0.
// Energy: "ENERGY_TOT" = rock (bulk - PV) x C_r (T - T_ref) plus the internal
// energy of the present phases; kJ with enthalpies in kJ/kmol.
// Switches: a phase leaving by saturation has the new status flashed at once;
// with fewer than np present phases (and no damping) the fluid's phase-state
// test may add phases; a failed test keeps the status and fails nothing. In
// thermal runs the phases the test adds enter at a trace saturation beside
// the present ones (none is dropped), and a thermal three-phase cell with
// water and gas takes the repeated status of its phases (7 or 8): the water
// keeps the composition it had when the two met.
#include <vector>

#include "reservoir/NaturalVariableFormulation.h"

class NaturalVariableFormulationT : public NaturalVariableFormulation {
 public:
  NaturalVariableFormulationT();
  ~NaturalVariableFormulationT() override;

  void computeSecondaryVariables(ADScalar* row, int status) override;
  double defineStatus(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid) override;
  void setVariablesFromFlash(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid) override;
  void computeCellProperties(ADScalar* row, int cell, double rockVolume, int status, Fluid& fluid) override;
  // No trust region in this formulation.
  void applyTrustRegionUpdate(ADScalar* newRow, const ADScalar* oldRow, int status, double inflectionSaturation,
                              const std::array<double, 3>* points, size_t pointCount, int phase) override;
  int checkVariables(ADScalar* row) override;
  void assembleLocalConstraints(ADScalar* rows, const ADScalar* row, int status, double* scales, int cell,
                                const double* oldRow) override;
  void initializeCell(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid) override;
  void fillStatusTable(std::vector<int>& table) override;

  // Fills unknownIndexList for one phase of one cell: the global unknowns of
  // "PRES", "TEMP" and the phase's mole fractions, -1 where not unknown. Only
  // the multiphase fluids take the list; false for the others.
  bool collectUnknownIndices(int phase, int cell, const ADScalar* row);

  std::vector<int> unknownIndexList;  // nc + 2 entries

 protected:
  // Status 7 or 8 of a thermal three-phase run: the water phase has no
  // composition unknowns and its own equilibrium rows.
  bool fixedWaterStatus(int status) const;
  // 7 and 8 as the plain statuses of their phases, and back: a thermal
  // three-phase cell with water and gas takes the repeated status.
  int plainStatus(int status) const;
  int repeatedStatus(int status) const;
  static int maskStatus(const std::vector<int>& phases);
  // Three-phase thermal runs of the equation-of-state and K-value fluids:
  // the phases the phase-state test finds are added to the
  // present ones at a trace saturation, with the test's compositions, and
  // none is dropped (phases leave by saturation). A flash at a temperature
  // the Newton step overshot would otherwise move the cell to a far state
  // (water and a volatile oil turning all to vapour past the three-phase
  // temperature). Returns the status of the union.
  int appearByTrace(ADScalar* row, int current, int found);
  // Water, oil and gas phase indices of the run.
  int water_ = -1, oil_ = -1, gas_ = -1;
  bool kValueTables_ = false;
  bool tableFluid_ = false;  // BLACKOIL or DEADOIL
  // A phase the phase-state test finds enters at a trace saturation beside
  // the present ones (three-phase thermal runs, which follow each phase from
  // step to step); elsewhere the cell is flashed into its new status.
  bool traceAppearance_ = false;
  bool multiphaseFluid_ = false;  // the fluid takes the unknown lists

 private:
  ADScalar bulk_;
  std::vector<double> keptFractions_;  // XCP values before the phase-state test
};
