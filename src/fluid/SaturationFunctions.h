#pragma once
// Rock-fluid functions of a fluid: copies of the gas-oil and water-oil tables,
// the three-phase oil relative permeability by Stone's first or second model,
// and the J-function scaling of capillary pressure by porosity and
// permeability. One evaluation at a time: the intermediate values are scratch.
#include <string>
#include <vector>

#include "core/ADScalar.h"
#include "fluid/SaturationTable.h"

class FluidInputData;
class GridInputData;
struct GeometryArrays;

// A gas saturation below this counts as no gas.
inline constexpr double kNoGasSaturation = 1e-12;

class SaturationFunctions {
 public:
  SaturationFunctions(const FluidInputData& fluid, const GridInputData& grid, const GeometryArrays& geometry);
  SaturationFunctions(const SaturationFunctions& other);
  SaturationFunctions& operator=(const SaturationFunctions&) = delete;

  // Relative permeabilities of every phase (arrays indexed by phase).
  void evaluate(const ADScalar* saturations, ADScalar* relativePermeabilities);
  // The same and, with pc, the capillary pressures (gas and water against
  // oil, oil 0) at the table segments the relative permeabilities used.
  void evaluate(const ADScalar* saturations, ADScalar* relativePermeabilities, ADScalar* pc);
  // The same on plain values, always with Stone's first model.
  void evaluateForTabulation(const std::vector<double>& saturations, std::vector<double>& relativePermeabilities) const;
  void setupJFunction(const FluidInputData& fluid, const GridInputData& grid, const GeometryArrays& geometry);
  // PC_COEF of the scaled phases of one cell (a constant of the iteration);
  // the caller has set every coefficient of the cell to 1.
  void scaleCapillaryPressure(ADScalar* state, int cell) const;

  SaturationTable gasOilTable;
  SaturationTable waterOilTable;
  bool jFunctionOn = false;
  bool stoneOne = true;
  std::string jFunctionFlag = "BOTH";
  double porosityExponent = 0.5;
  double permeabilityExponent = 0.5;
  std::string permeabilityDirection = "XY";
  // Views of input arrays that outlive every fluid; null without J-function scaling.
  const double* waterOilScaling = nullptr;
  const double* gasOilScaling = nullptr;
  const double* bulkVolume = nullptr;
  const double* permX = nullptr;
  const double* permY = nullptr;
  const double* permZ = nullptr;

 private:
  double residualOilToGas() const;
  void threePhaseOil(const ADScalar* s, ADScalar* kr, double krowSlope, double krogSlope);
  ADScalar krow, krog;
  int waterHint = -1, gasHint = -1;  // last table segments: neighbouring cells are alike
};

// J-function coefficient phi^a / k^b; 0 outside 0 < phi < 1 and for k <= 0.
double jFunctionCoefficient(double porosity, double permeability, double porosityExponent, double permeabilityExponent);
