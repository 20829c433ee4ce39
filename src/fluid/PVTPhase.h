#pragma once
// Black-oil phase model: the input table (columns 0-3: pressure, dissolved
// ratio, viscosity, volume factor), the same quantities resampled once on the
// fluid's common pressure grid (columns 4-7) and the named constants of the
// phase. Every evaluation during the run is one binary search over the grid.
#include <string>
#include <vector>

#include "fluid/PhasePropertyModel.h"
#include "fluid/TableInterpolation.h"

class PVTPhase : public PhasePropertyModel {
 public:
  // Column numbers are part of the interface: derived models keep more behind them.
  enum Column { PRESSURE = 0, RATIO = 1, VISCOSITY = 2, VOLUME_FACTOR = 3, GRID_PRESSURE = 4, GRID_RATIO = 5,
                GRID_VISCOSITY = 6, GRID_VOLUME_FACTOR = 7 };
  // Added to both sides of a fugacity ratio: an absent component keeps it finite.
  static constexpr double kTiny = 1e-20;

  PVTPhase();
  PVTPhase(const PVTPhase&) = default;
  PVTPhase& operator=(const PVTPhase&) = default;
  ~PVTPhase() override = default;

  // Plain viscosity at the cell pressure (clamped to the grid).
  void viscosityOf(const ADScalar* state, int phase, double* out) override;
  void viscosity(const ADScalar* state, int phase, ADScalar* out) override;
  // DENSITY := ((1 - x_pp) linearDensity + surfaceDensity) / B / molarWeight,
  // MASS_DENSITY := DENSITY * molarWeight, with derivatives.
  void density(ADScalar* state, int phase, ADScalar* fugacities, const std::vector<int>* columns) override;
  void enthalpy(ADScalar* state, int phase, const std::vector<int>* columns) override;
  double molarDensity(const ADScalar* state, int phase, double* out) override;
  // Ratio (f + 1e-20) / (x + 1e-20) with f 1 for the gas phase's own component, else 0.
  int fugacity(const ADScalar* x, const ADScalar* P, const ADScalar* T, int phase, ADScalar* out,
               const std::vector<int>* columns) override;
  int fugacityValues(const ADScalar* x, const ADScalar* P, const ADScalar* T, int phase, ADScalar* out) override;
  double saturationPressure(double value) override;
  void setPressureGrid(int count, const double* grid, const double* surfaceDensities) override;

  // Stores a table given as one flat list: "PVTW", "PVDO", "PVDG", "PVTO",
  // "PVTG"; any other name stores nothing. A trailing incomplete row is ignored.
  virtual void setTable(const std::vector<double>& values, const std::string& name);
  // Exact name match; an unknown name changes nothing.
  virtual void setConstant(const std::string& name, double value);

  void copyConstants(const PVTPhase& source);
  void resizeTable(int n);
  // Columns 4-7 on the grid; rows past the first extrapolationRows are not used.
  void resampleOnGrid(int extrapolationRows, int count, const double* grid);
  // gridSlopes of every column that has the grid's length.
  void computeGridSlopes();
  // y column against x column at x. extrapolationRows < 0: clamped to the end
  // values; otherwise only rows below it are used, extended linearly beyond
  // both ends. Columns of different lengths end the run.
  void interpolate(int xColumn, int yColumn, const double* x, double* out, int extrapolationRows) const;
  // y column against the grid column at x with derivatives; constant outside the grid.
  void interpolate(int yColumn, const ADScalar& x, ADScalar& out) const { gridValueAD(yColumn, gridBracket(x.val), x, out); }
  // The grid segment of x (as bracketUniform), which the lookups of several
  // columns at one pressure share.
  int gridBracket(double x) const {
    const std::vector<double>& grid = columns[GRID_PRESSURE];
    return bracketUniform(grid.data(), static_cast<int>(grid.size()), x, gridInverseStep);
  }
  // y column on the grid segment k of x, the value alone (the same bits as gridValueAD's).
  double gridValue(int yColumn, int k, double x) const {
    const double* xs = columns[GRID_PRESSURE].data();
    const std::vector<double>& ys = columns[yColumn];
    const int n = static_cast<int>(ys.size());
    if (const double* slopes = gridSlopesOf(yColumn)) return interpolateSegment<true>(xs, ys.data(), slopes, n, k, x);
    return interpolateSegment<false>(xs, ys.data(), nullptr, n, k, x);
  }
  // y column on the grid segment k of x, with derivatives.
  void gridValueAD(int yColumn, int k, const ADScalar& x, ADScalar& out) const {
    const double* xs = columns[GRID_PRESSURE].data();
    const std::vector<double>& ys = columns[yColumn];
    const int n = static_cast<int>(ys.size());
    if (const double* slopes = gridSlopesOf(yColumn))
      interpolateSegmentAD<true>(xs, ys.data(), slopes, n, k, x, out);
    else  // a column without slopes (no grid yet)
      interpolateSegmentAD<false>(xs, ys.data(), nullptr, n, k, x, out);
  }

  std::vector<std::vector<double>> columns;  // 8 columns (more in derived models)
  // Per column on the grid, its slope over each grid segment (empty for the
  // input table's columns): fixed once the grid is set, so no lookup divides.
  std::vector<std::vector<double>> gridSlopes;
  int rowCount = 0;
  int gridCount = 0;
  double compressibility = 0.0;
  double viscosibility = 0.0;
  double surfaceDensity = 0.0;
  double molarWeight = 0.0;
  double heatConstant = 0.0;
  double viscosityReference = 0.0;
  double pressureReference = 0.0;
  double temperatureReference = 0.0;
  double referenceVolumeFactor = 0.0;
  int tableKind = -1;  // -1 none, 0 water formula, 1 dead table, 2 live table
  double linearDensity = 0.0;
  double gridInverseStep = 0.0;  // (gridCount - 1) / grid range: O(1) brackets on the uniform grid
  ADScalar volumeFactor;  // scratch of one density evaluation

 protected:
  // The grid slopes of a column on the grid, null for a column without them
  // (no grid yet); a column not of the grid's length ends the run.
  const double* gridSlopesOf(int yColumn) const {
    const size_t size = columns[GRID_PRESSURE].size();
    if (size != columns[yColumn].size()) pvtColumnMismatch();
    const size_t c = static_cast<size_t>(yColumn);
    return c < gridSlopes.size() && gridSlopes[c].size() + 1 == size ? gridSlopes[c].data() : nullptr;
  }
  // fugacity, with the lists or with them cleared.
  int fugacityOf(const ADScalar* x, int p, ADScalar* out, bool derivatives) const;
  // Bracket of x in column a: direct on the grid column, binary search elsewhere.
  int bracket(int a, double x) const {
    const std::vector<double>& xs = columns[a];
    const int n = static_cast<int>(xs.size());
    return a == GRID_PRESSURE ? bracketUniform(xs.data(), n, x, gridInverseStep) : bracketAscending(xs.data(), n, x);
  }
};
