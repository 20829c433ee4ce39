#pragma once
// Trust-region data for saturation updates (NONLINEAR TRUSTREGION): per
// connection with a gravity term, the saturations where its phase-flux curve
// changes curvature (two inflection points) or sign (the crossing), recorded
// for the shallower cell during the flux assembly; the formulation's update
// does not let a cell's saturation jump across them. Two phases are watched:
// B, the densest, and A, the next; S is the saturation of A and 1 - S that of B.
#include <array>
#include <vector>

#include "core/ADVector.h"
#include "reservoir/ReservoirModule.h"
#include "fluid/FluidCellEvaluations.h"

// {first inflection, second inflection, crossing}: saturations of A, -1 when absent.
using TrustRegionPoints = std::array<double, 3>;

class TrustRegionUpdate : public TrustRegionFeed {
 public:
  explicit TrustRegionUpdate(double scanStep);
  // Picks the two phases and the mobile range of A from the first cell's row.
  void refresh(FluidCellEvaluations* fluid, const ADScalar* row, const double* depths, int cellCount);
  void clear();
  // One connection (c0, c1) over cell rows of rowLength slots: a holds the
  // phases' gravity parts of the potential, d the sum over the phases of
  // upstream mobility times potential difference.
  void chopUpdate(const ADScalar* rows, int rowLength, int c0, int c1, const double* a, double d);
  // The flux assembly's feed: the cell rows of the unknowns' first block.
  void chopUpdate(const UnknownSet& rows, int c0, int c1, const double* a, double d) override;

  FluidCellEvaluations* fluid = nullptr;
  const double* depths = nullptr;
  double inflectionSaturation = 0.0;
  std::vector<std::vector<TrustRegionPoints>> cellPoints;
  int phases[2] = {0, 0};  // A, B
  ADVector scratch;
  double lowSaturation = 0.0;
  double highSaturation = 1.0;
  double bisectionWidth = 0.002;
  double scanStep;

 private:
  // Scratch row with S at the given value as unknown 0 and B at 1 - S.
  void setSaturation(double s);
  // F(S) of the current connection and its slope, from the scratch row.
  double flux(double s, bool withDerivatives, double* slope);
  // The steepest point of F on [x, y]; returns its slope magnitude.
  double steepest(double x, double gx, double y, double gy, double* at);

  std::vector<int> allPhases_;
  double potentialGap_ = 0.0;  // a[B] - a[A] of the current connection
  double total_ = 0.0;         // d of the current connection
  ADScalar f_;
};
