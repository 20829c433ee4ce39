#pragma once
// Two-phase compositional formulation on tie-line (gamma) coordinates.
//
// Unknowns of a cell, by status (phase 0 gas, phase 1 oil):
//   0 gas, 1 oil, 2 gas + oil (gamma variables): "PRES", ("TEMP",) "NU" of
//     gas, then "GAMMA" 0 .. nc - 3. The gamma coordinates name a tie-line of
//     the tabulated compositional space (the first nc - 2 mole fractions of
//     its point at gas fraction 0.2); the phase compositions come from the
//     gamma-space interpolator and the gas fraction places the mixture on the
//     tie-line, also beyond its two-phase segment.
//   3 gas, 4 oil (molar variables): "PRES", ("TEMP",) "ZC" 0 .. nc - 2, one
//     phase only; used near the interpolated minimum critical pressure and
//     where no gamma point reproduces the composition.
//   5 pressure only.
// Residual rows: the conservation rows of the base class; no local equations.
// Switches (in defineStatus): a gamma cell goes molar when its pressure
// reaches the interpolated MCP minus 15 or when no tie-line can be read at
// its gamma point; a molar cell returns once a gamma point for its
// composition is found below MCP minus 18. A molar cell whose reverse
// mapping failed is retried only after it has left that state.
#include <memory>
#include <vector>

#include "core/ADVector.h"
#include "reservoir/NonlinearFormulation.h"

class CSPInterpolation;
class TabulationFluid;

class GammaVariableFormulation : public NonlinearFormulation {
 public:
  GammaVariableFormulation();
  ~GammaVariableFormulation() override;

  void computeSecondaryVariables(ADScalar* row, int status) override;
  double defineStatus(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid) override;
  void setVariablesFromFlash(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                             Fluid& fluid) override;
  void computeCellProperties(ADScalar* row, int cell, double rockVolume, int status, Fluid& fluid) override;
  void chopNewtonUpdate(ADScalar* newRow, const ADScalar* oldRow, int status) override;
  int checkVariables(ADScalar* row) override;
  void assembleLocalConstraints(ADScalar* rows, const ADScalar* row, int status, double* scales, int cell,
                                const double* oldRow) override;
  void initializeCell(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid) override;
  void fillStatusTable(std::vector<int>& table) override;
  void buildStatuses() override;
  void beginStep() override;
  const std::vector<char>* heldCellChoices() const override;
  void restoreHeldCellChoices(const std::vector<char>& held) override;
  const std::vector<double>* heldCellValues(int& width) const override;
  void restoreHeldCellValues(const std::vector<double>& values) override;

  void correctOverallComposition(double lo, double hi, double replacement, ADScalar* zc);
  void overallCompositionFromPhases(ADScalar* zc, const ADScalar* x, ADScalar* nu);
  void limitPhaseFraction(const ADScalar* x, ADScalar* nu);
  void clampGamma(ADScalar* gamma, double lo);
  void limitGammaSum(ADScalar* newGamma, const ADScalar* oldGamma, int n);
  bool isNearFailedState(const ADScalar* row, int cell) const;
  void defineGammaStatus(ADScalar* row, int cell, Fluid& fluid, TabulationFluid* tabulation, int& status);
  void defineMolarStatus(ADScalar* row, int cell, Fluid& fluid, TabulationFluid* tabulation, int& status);

  std::shared_ptr<CSPInterpolation> interpolator;
  ADVector phaseCompositionWork;  // 2 nc: gas block, then oil block
  std::vector<double> kValueWork;
  std::vector<bool> reverseMapFailed;
  std::vector<double> failedPressure;
  std::vector<double> failedComposition;  // nc per cell

 private:
  // The closure: last mole fraction, its correction, the oil fraction.
  void closure(ADScalar* row);
  // NU of gas fixed at 1 (gas) or 0 (oil), no derivatives, and oil's complement.
  void setSinglePhaseFraction(ADScalar* row, int phase);
  // The flash's single-phase label (0 gas-like, 1 liquid-like) of the row's P, T, z.
  int singlePhaseLabel(const ADScalar* row, Fluid& fluid) const;

  int nc_ = 0;
  int gammaCount_ = 0;  // nc - 2
  bool tieLinesChecked_ = false;
  bool tablesAsked_ = false;  // a status definition has asked the tables
  ADScalar work_;
};

// The gamma-space fluid of a cell's fluid: null for a fluid without one.
TabulationFluid* tabulationFluidOf(Fluid& fluid);
