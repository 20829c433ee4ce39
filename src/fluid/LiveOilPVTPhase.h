#pragma once
// Oil of three-phase black oil: a PVTO table of saturated rows (rising
// dissolved gas) followed by the undersaturated rows of the last saturated oil
// compressed above its bubble point. Saturated oil follows the grid columns;
// oil without free gas takes the undersaturated branch at the bubble point of
// its own gas fraction. Columns 8 + c hold the fraction of component c in
// saturated oil on the grid. One evaluation at a time: the undersaturated state
// of the current cell is scratch.
#include "fluid/PVTPhase.h"

class LiveOilPVTPhase : public PVTPhase {
 public:
  explicit LiveOilPVTPhase(const PVTPhase& record);
  LiveOilPVTPhase(const LiveOilPVTPhase& other);
  LiveOilPVTPhase& operator=(const LiveOilPVTPhase&) = delete;

  static constexpr int kSaturatedFraction = 8;  // first saturated-fraction column

  void viscosityOf(const ADScalar* state, int phase, double* out) override;
  void viscosity(const ADScalar* state, int phase, ADScalar* out) override;
  // DENSITY := SurfaceDensity / (B x_oo), MASS_DENSITY the same.
  void density(ADScalar* state, int phase, ADScalar* fugacities, const std::vector<int>* columns) override;
  double molarDensity(const ADScalar* state, int phase, double* out) override;
  // (xsat_c + 1e-20) / (x_c + 1e-20) at the pressure.
  int fugacity(const ADScalar* x, const ADScalar* P, const ADScalar* T, int phase, ADScalar* out,
               const std::vector<int>* columns) override;
  int fugacityValues(const ADScalar* x, const ADScalar* P, const ADScalar* T, int phase, ADScalar* out) override;
  void saturatedComposition(const ADScalar* P, int component, ADScalar* out) override;
  void saturatedCompositionAt(double P, int component, double* out) override;
  void setPressureGrid(int count, const double* grid, const double* surfaceDensities) override;

  // Fraction of component c in saturated oil on the grid (after setPressureGrid).
  const std::vector<double>& saturatedFractionColumn(int c) const { return columns[kSaturatedFraction + c]; }
  // Last saturated row of the table (found by setPressureGrid).
  int lastSaturatedRow() const { return lastSaturated; }

 private:
  // The oil's gas fraction when it takes the undersaturated branch, else null.
  const ADScalar* dissolvedGasOf(const ADScalar* state, int phase) const;
  double dissolvedGasValue(const ADScalar* state, int phase) const;
  // Property with table column t, grid column g and reference value at P and
  // the gas fraction x (null: saturated oil).
  void liveOilPropertyAD(int t, int g, double reference, const ADScalar& P, const ADScalar* x, ADScalar& out);
  double liveOilProperty(int t, int g, double reference, double P, double X) const;
  // The bubble point of gas fraction x and the pressure P shifted by it onto
  // the compressed rows, with their segments; kept while P and x keep their bits.
  void compressedState(const ADScalar& P, const ADScalar& x);
  void resampleSaturatedRows(int count, const double* grid);
  void addSaturatedFractionColumns(const double* surfaceDensities);
  void interpolateAD(int xColumn, int yColumn, const ADScalar& x, ADScalar& out) const;

  int lastSaturated = 0;
  // Slopes of the grid pressure against the saturated gas fraction per grid
  // segment: the bubble point of undersaturated oil without a division.
  std::vector<double> bubbleSlopes;
  // Last segments of the bubble-point and compressed-oil searches: neighbours
  // are alike.
  int bubbleHint = -1, compressedHint = -1;
  // compressedState's inputs and results: a cell's viscosity follows its
  // density at the same pressure and gas fraction.
  bool compressedKept = false;
  ADScalar keptPressure, keptGas;
  ADScalar bubblePoint, shiftedPressure;
  int bubbleSegment = -1, compressedSegment = -1;
  // Scratch of one evaluation, kept so that no evaluation allocates.
  ADScalar saturatedValue, undersaturatedValue, factor;
};
