#pragma once
// CSAT tabulation of compositional space. A fluid with the CSAT option asks
// its table first for a cell's phase state; false (status -1) sends the cell
// to the fluid's own flash.
// - CSATInterpolation: the pressure and temperature grids shared by all tables.
// - CSATTable: three phases (0 aqueous, 1 gas, 2 oil). For a few overall
//   compositions met in the run the tie-simplex is tabulated over the grid;
//   a composition that lies, within the tolerance, in the plane of a stored
//   tie-simplex gets its status from the phase-fraction status tables of the
//   four surrounding grid nodes when all four agree.
// - KValueTables: writes K-value tables of one composition as deck input and
//   ends the run.
// - CSATTwoPhase (CSATTwoPhase.h): the two-phase tie-line tables.
#include <memory>
#include <vector>

#include "core/ADScalar.h"
#include "input/FluidInputData.h"
#include "compositional_space/CSATFlashHelper.h"

class FlashBase;
class TabulationFluid;
class TieSimplexTable;

// out[i] = first + i * step, step = (last - first) / (count - 1) (0 for one point).
void linspace(int count, double last, double first, std::vector<double>& out);
// Logs the grid search's failure (level 3); returns -1.
int regularSearchFailure(double x, double lo, double hi);

class CSATInterpolation {
 public:
  CSATInterpolation(int nc, int np, const CsatSettings& settings);
  virtual ~CSATInterpolation() = default;
  CSATInterpolation(const CSATInterpolation&) = delete;
  CSATInterpolation& operator=(const CSATInterpolation&) = delete;

  // Phase status of (P, T, z) from the tables; x are the cell's phase
  // compositions. False and status -1 when the tables give no answer.
  virtual bool interpolate(const ADScalar& pressure, const ADScalar& temperature, const ADScalar* z, ADScalar* x,
                           const int* previousStatus, int* status) = 0;
  // The last answer's phase compositions and fractions, values only.
  virtual void copyLastPhaseFractions(ADScalar* compositions, ADScalar* fractions) = 0;
  virtual void copyLastPhaseFractionValues(ADScalar* compositions, double* fractions) = 0;

  int nPressureIntervals, nTemperatureIntervals;
  std::vector<double> pressureGrid, temperatureGrid;
  bool temperatureVaries;
  int nc, np;
  int nTemperatures, nPressures;
};

class CSATTable : public CSATInterpolation {
 public:
  // The table flash comes from the fluid model (MFLASH or GHCFLASH); a fluid
  // without one is refused.
  CSATTable(int nc, const CsatSettings& settings, TabulationFluid* fluid);
  // With a given table flash (owned from here on). Without requireGrid the
  // status search is not set up (K-value generation uses the tie-simplexes only).
  CSATTable(int nc, const CsatSettings& settings, FlashOwner* fluid, std::unique_ptr<FlashBase> tableFlash,
            bool requireGrid = true);
  // The fluid's table flash; a fluid without one ends the run.
  static std::unique_ptr<FlashBase> tableFlashOf(TabulationFluid* fluid, int nc);
  ~CSATTable() override;

  bool interpolate(const ADScalar& pressure, const ADScalar& temperature, const ADScalar* z, ADScalar* x,
                   const int* previousStatus, int* status) override;
  void copyLastPhaseFractions(ADScalar*, ADScalar*) override {}
  void copyLastPhaseFractionValues(ADScalar*, double*) override {}

  // 0 and the cell index of x, or -1 outside [grid[0], grid[intervals]).
  static int regularSearch(const std::vector<double>& grid, int intervals, double x, int& index);
  // Phase fractions (oil, gas, aqueous) of z in a tie-simplex and the squared
  // distance of z from its plane; a degenerate tie-simplex gives an infinite distance.
  void projectOnTieSimplex(const double* z, const double* vertices, double* fractions, double& distanceSquared) const;
  bool findTieSimplex(const double* z, int& entry, bool& coinciding);
  void projectAtCorner(const double* z, int entry, int pressureNode, int temperatureNode);
  bool statusAtCorner(const double* fractions, int entry, int pressureNode, int temperatureNode, int& status);
  // The four-corner test; the common status or -1.
  int cornerStatus(const double* z, int entry);

  std::unique_ptr<FlashBase> flash;
  std::unique_ptr<CSATFlashHelper> flashHelper;
  std::vector<double> cornerVertices;
  std::vector<double> nu;
  double toleranceSquared;
  int coarseStride;
  int pressureIndex = 0, temperatureIndex = 0;
  double pressureWeight = 0.0, temperatureWeight = 0.0;
  int cornerKeys[4] = {0, 0, 0, 0};
  int missCount = 1000;
  int maxTieSimplexes = 40;
  int missesPerAddition = 100;

 private:
  std::vector<double> zValues_;
};

// Generates K-value tables for one composition and ends the run (status 1).
class KValueTables : public CSATTable {
 public:
  KValueTables(int nc, const CsatSettings& settings, TabulationFluid* fluid);
  KValueTables(int nc, const CsatSettings& settings, FlashOwner* fluid, std::unique_ptr<FlashBase> tableFlash);
  bool interpolate(const ADScalar& pressure, const ADScalar& temperature, const ADScalar* z, ADScalar* x,
                   const int* previousStatus, int* status) override;
};

// ln K linear in 1/T: the slope through two points, the value at T through
// two points, and the value at T from one point and a slope. |K| < 1e-20
// counts as 1e-20 in the slope.
void lnKSlope(double ka, double kb, double ta, double tb, double& out);
void lnKInterpolate(double ka, double kb, double ta, double tb, double t, double& out);
void lnKExtrapolate(double kb, double tb, double t, double slope, double& out);
