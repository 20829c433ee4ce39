#pragma once
// Fluid of the "BLACKOIL" (gas, oil, water; gas dissolves in oil) and
// "DEADOIL" (water, oil) models on the PVT tables of the deck. No flash object
// and no equation of state: the phase state follows from the overall
// composition and the gas fraction xs(P) of oil saturated at the pressure, on
// one uniform pressure grid shared by every phase model. Each phase index is
// also the index of that phase's own component. Models: one per phase at its
// index (a LiveOilPVTPhase for the oil of three phases); the maps are the identity.
#include <vector>

#include "core/ADVector.h"
#include "fluid/Fluid.h"
#include "fluid/TableInterpolation.h"

class BlackOilFluid : public Fluid {
 public:
  BlackOilFluid();
  BlackOilFluid(const BlackOilFluid& other);

  void computeProperties(ADScalar* state, CellFlashState* flashState, int cell, int* status) override;
  void computePhaseState(ADScalar* state, CellFlashState* flashState, int cell, int* status,
                         double* flashWork) override;
  // Bisection for the bubble point on the grid; fails after 1000 evaluations.
  bool flashCell(ADScalar* state, CellFlashState* flashState, int cell, double* flashWork) override;
  bool usesFlashMemory() const override { return false; }
  // Pressure, saturations and, from them, the overall composition of a cell.
  void setCellState(ADScalar* state, int cell, int* status) override;
  // Closed forms of the phase fractions and the oil composition.
  int computeImplicitDerivatives(ADScalar* state, const std::vector<int>& presentPhases) override;

  void buildPressureGrid();
  // Every phase made of its own component, the oil of three phases saturated
  // at the pressure; returns 1 - xs (0 for dead oil).
  double setPhaseCompositions(ADScalar* state);

  bool liveOil() const { return layout.np >= 3; }

  int gridPointCount = 0;
  std::vector<double> pressureGrid;
  std::vector<double> surfaceDensities;

 private:
  // xs(P): the oil model's saturated gas fraction, clamped to the grid, read
  // inline (the bisection evaluates it many times per cell).
  double saturatedGas(double P) const {
    const std::vector<double>& grid = *gridColumn;
    const std::vector<double>& xs = *saturatedGasColumn;
    const int n = static_cast<int>(grid.size());
    const int k = bracketUniform(grid.data(), n, P, gridInverseStep);
    if (k < 0) return xs[0];
    if (k >= n - 1) return xs[n - 1];
    return xs[k] + saturatedGasSlope[k] * (P - grid[k]);
  }
  void cacheSaturatedGasColumns();
  PhasePropertyModel* oilModel() const { return models[oilIndex].get(); }
  void setOwnComponents(ADScalar* state) const;

  int gasIndex, oilIndex, waterIndex;
  bool thermal = false;
  ADVector valueRow;  // value-only copy of a row for the phase-state step
  std::vector<int> phases;
  // Views of the oil model's columns (owned by models).
  const std::vector<double>* gridColumn = nullptr;
  const std::vector<double>* saturatedGasColumn = nullptr;
  double gridInverseStep = 0.0;
  std::vector<double> saturatedGasSlope;  // per grid segment, so that no lookup divides
};
