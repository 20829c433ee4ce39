#pragma once
// Compositional formulation in overall mole fractions.
//
// Unknowns of a cell, the same under every status: "PRES", "TEMP" when
// thermal, then "ZC" of components 0 .. nc - 2; the last mole fraction closes
// the sum.
// Residual rows: the conservation rows (one per component, then energy when
// thermal); no local constraints.
// Switches: the phase state is no unknown. After each update the fluid
// decides it: a stability test when fewer than np phases are present, then a
// flash for two or more; phase fractions and compositions get their
// derivatives from the fluid's implicit-function solve.
#include <vector>

#include "reservoir/NonlinearFormulation.h"

class MolarVariableFormulation : public NonlinearFormulation {
 public:
  MolarVariableFormulation();

  void computeSecondaryVariables(ADScalar* row, int status) override;
  double defineStatus(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid) override;
  void setVariablesFromFlash(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                             Fluid& fluid) override;
  void computeCellProperties(ADScalar* row, int cell, double rockVolume, int status, Fluid& fluid) override;
  void chopNewtonUpdate(ADScalar* newRow, const ADScalar* oldRow, int status) override;
  int checkVariables(ADScalar* row) override;
  void assembleLocalConstraints(ADScalar* rows, const ADScalar* row, int status, double* scales, int cell,
                                const double* oldRow) override;
  void fillStatusTable(std::vector<int>& table) override;

 protected:
  // Pressure and temperature not negative, every mole fraction finite.
  static bool finiteState(const ADScalar* row);

 private:
  ADScalar work_;
};
