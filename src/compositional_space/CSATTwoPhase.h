#pragma once
// Two-phase CSAT tables (phase 0 gas, phase 1 oil). For a feed composition
// the tie-line is tabulated on the CSAT pressure-temperature grid up to the
// MCP of each temperature (the pressure where the split of that feed stops
// giving two distinct phases, found by bisection on the tie-line length),
// and more densely in a band of width SHIFT_P below it. A cell state whose
// composition lies, within the tolerance, on a tabulated tie-line (or its
// extension) gets its phase fractions, compositions and status without a
// flash; a miss adds a table for the cell's own composition and tries once
// more. The gamma-space interpolator shares one object and reads tie-lines
// of its points' tables directly.
// Every work array is sized by the constructor; a look-up does not allocate.
#include <cstdint>
#include <memory>
#include <vector>

#include "compositional_space/CSATInterpolation.h"
#include "core/ADVector.h"

class TwoPhaseFlash;
class TabulationFluid;

class CSATTwoPhase : public CSATInterpolation {
 public:
  // fluid: the owning fluid, or null for the gamma formulation's object.
  CSATTwoPhase(const CsatSettings& settings, TabulationFluid* fluid);
  ~CSATTwoPhase() override;

  bool interpolate(const ADScalar& pressure, const ADScalar& temperature, const ADScalar* z, ADScalar* x,
                   const int* previousStatus, int* status) override;
  void copyLastPhaseFractions(ADScalar* compositions, ADScalar* fractions) override;
  void copyLastPhaseFractionValues(ADScalar* compositions, double* fractions) override;

  // Index of the grid interval of x; a value equal to the last grid point
  // takes the last interval (weight 1). -1 outside the grid.
  static int regularSearch(const std::vector<double>& grid, int last, double x, int& index);
  bool tieLineAt(double pressure, int temperatureNode, int pressureInterval, double weight,
                 const TieSimplexTable& table, double* out) const;
  bool tieLineAtAD(const ADScalar& pressure, int temperatureNode, int pressureInterval, const ADScalar& weight,
                   const TieSimplexTable& table, ADVector& out);

  // ---- Construction of one table ----
  bool buildPressureTables(const double* z, bool flashMode);
  int buildTieLineNodes(const double* z, TieSimplexTable& table, bool flashMode);
  int computeMCP(int i, int j, const double* z, TieSimplexTable& table, bool flashMode);
  void storeTieLine(int i, int j, const double* x, TieSimplexTable& table) const;
  bool buildRefinedTable(int j, double temperature, const double* z, TieSimplexTable& table, bool flashMode);
  int timedGammaFlash(const double* z, double pressure, double temperature, std::vector<double>& kValues,
                      std::vector<double>& x);
  // The fluid of the gamma-space interpolator, lent before each use.
  void setGammaFluid(TabulationFluid* fluid);

  int pressureIndex = 0, temperatureIndex = 0;
  std::vector<std::unique_ptr<TieSimplexTable>> tables;
  double octreePrecision;
  int refinedLevels;
  double tableFlashFactor;
  double acceptTolerance2;
  double nearPhaseDistance2;
  TabulationFluid* ownerFluid;
  TabulationFluid* gammaFluid = nullptr;
  double shiftP;
  std::vector<double> refinedGrid;
  ADScalar refinedWeight;
  std::vector<double> kValues;
  std::vector<double> savedKValues;
  std::vector<double> lastCompositions;
  std::vector<double> lastFractions;
  std::vector<double> tieLineLow, tieLineHigh;
  std::vector<double> clampedComposition;
  ADScalar boundaryWeight;
  std::vector<double> flashOilComposition, flashGasComposition;
  ADVector gammaValues;
  std::vector<double> workCompositions;
  std::vector<double> workFractions;
  std::unique_ptr<TwoPhaseFlash> flash;
  int64_t checksTimer = 0, subCriticalTimer = 0, superCriticalTimer = 0, gammaFlashTimer = 0;

 private:
  // Phase fractions (gas, oil) of zc on a tie-line and the squared distance.
  double projectOnTieLine(const double* x, double* fractions) const;
  int superCriticalSearch(double P, double T, double tP, double tT);
  int subCriticalSearch(double P, double T, double tP, double tT);
  int nearBoundaryCheck(double P, double T);
  int phaseSplit(const double* z, double P, double T, bool flashMode);
  double tieLineLength(const std::vector<double>& x) const;
  const double* criticalTieLine(const TieSimplexTable& table, int j) const;
  std::vector<double> zVector_;
  double scratch_ = 0.0;
};
