#pragma once
// The phase-equilibrium side of a three-phase tie-simplex table: a
// three-phase split engine bound to the table's fluid, the table's own flash
// (not owned), the phase-fraction vertex solver, copies of the grids, the
// work vectors of the flashes, the work grid of admissible phase fractions
// and the tie-simplex records of every tabulated composition. The
// tabulation's steps live with the tabulation (compositional_space) and fill
// and read these members.
#include <memory>
#include <vector>

#include "core/ADVector.h"
#include "phase_equilibrium/MultiphaseNewtonFlash.h"
#include "phase_equilibrium/PhaseFractionSolvers.h"

class FlashBase;
class FlashOwner;
class TieSimplexTable;

// Admissible phase fractions of one tie-simplex on an n x n grid: rows over
// the oil fraction, nu1 = nu1Min + r * nu1Step; within row r, n points over
// the gas fraction from rowLower[r] with spacing rowSteps[r].
struct NuGridRecord {
  double nu1Step = 0.0, nu1Min = 0.0, nu1Max = 0.0;
  std::vector<double> rowSteps, rowLower, rowUpper;
  std::vector<bool> degenerateRows;  // gas range narrower than 1e-15
  void resize(int n);
};

class CSATFlashHelper {
 public:
  CSATFlashHelper(int nc, FlashOwner* fluid, FlashBase* tableFlash, const std::vector<double>& pressureGrid,
                  const std::vector<double>& temperatureGrid, int gridSize);
  virtual ~CSATFlashHelper();
  CSATFlashHelper(const CSATFlashHelper&) = delete;
  CSATFlashHelper& operator=(const CSATFlashHelper&) = delete;

  // ---- Tabulation steps (defined with the tabulation) ----
  bool addTieSimplex(const ADScalar* z);
  bool computeTieSimplexes(const ADScalar* z, TieSimplexTable& table);
  bool initialSplit(int temperatureIndex, const ADScalar* z);
  int searchMCP(int pressureIndex, int temperatureIndex, TieSimplexTable& table);
  // K-values of the phases 1 and 2 relative to phase 0 of a tie-simplex.
  void kValuesFromPhases(const double* x);
  static double simplexArea(const double* x, int nc);
  bool defineNuBounds();
  void prepareNuGrid(TieSimplexTable& table, int p, int t);
  bool nodeComposition(double nu1, double nu2, const double* x);
  int computeNodeStatus(TieSimplexTable& table, int p, int t, int i, int j);
  bool generateKValues(const ADScalar* z);
  // Engine split of feed at (P, T) from kValues; true on success.
  bool engineFlash(double pressure, double temperature, int phases, const int* list, double ssiTolerance,
                   double tolerance);
  // Table flash of a composition; the status, or -1 on failure.
  int tableFlashStatus(double pressure, double temperature, const ADScalar* z);

  FlashBase* tableFlash;  // not owned
  int nc;
  int np = 3;
  NuBoundsSolver nuBoundsSolver;
  std::vector<double> boundsFractions;
  std::vector<double> pressures;
  std::vector<double> temperatures;
  int temperatureCount;
  int pressureCount;
  bool multipleTemperatures;
  std::vector<std::unique_ptr<TieSimplexTable>> tables;
  int flashMode = 0;
  std::vector<int> phaseList;
  std::vector<double> kValues;
  std::vector<double> previousKValues;
  std::unique_ptr<MultiphaseNewtonFlash> engine;
  std::unique_ptr<NuGridRecord> nuGrid;
  std::vector<double> splitFractions;
  std::vector<double> splitCompositions;
  std::vector<double> feed;
  ADVector feedValues;
  int gridSize;

 private:
  std::vector<double> bounds_;
  double stabilityScratch_ = 0.0, iterationScratch_ = 0.0;
};
