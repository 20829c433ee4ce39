/*
 * Measures how far a Newton update moved the cells and judges whether that stays within the
 * limits. setLimits comes first, since tracking is off until it is given a pressure limit above
 * 1e-12. A pass then runs reset, trackCell for each cell and checkMaxChanges; without the reset,
 * the maxima and the pressure sum of the previous pass would still count.
 */
#include "model/NewtonChangeTracker.h"

#include <cmath>
#include <ios>

#include "core/ADScalar.h"
#include "core/Logger.h"
#include "model/PropertyLayout.h"

namespace {
// Strict comparison: on equal magnitudes the earlier cell stays.
void keepLarger(double change, int cell, double& largest, int32_t& where) {
  const double a = std::fabs(change);
  if (a > largest) {
    largest = a;
    where = cell;
  }
}
}  // namespace

void NewtonChangeTracker::reset() {
  cellCount = 0;
  pressureSum = 0.0;
  // The cell numbers keep their old values; the first change above zero replaces them.
  maxDp = maxDs = maxDx = maxDz = maxDv = 0.0;
}

void NewtonChangeTracker::setLimits(double dp, double ds, double dx) {
  dp_max = dp;
  ds_max = ds;
  dx_max = dx;
  enabled = dp > 1e-12;
}

void NewtonChangeTracker::trackCell(const ADScalar* n, const ADScalar* o, int cell) {
  if (!enabled) return;
  const PropertyLayout& L = propertyLayout();
  cellCount += 1;
  pressureSum += o[L.PRES].val;
  keepLarger(n[L.PRES].val - o[L.PRES].val, cell, maxDp, dpCell);
  for (int p = 0; p < L.np; ++p) {
    keepLarger(n[L.SAT + p].val - o[L.SAT + p].val, cell, maxDs, dsCell);
    keepLarger(n[L.NU + p].val - o[L.NU + p].val, cell, maxDv, dvCell);
  }
  for (int p = 0; p < L.np; ++p)
    for (int c = 0; c < L.nc; ++c) {
      const int k = L.xcp(p, c);
      keepLarger(n[k].val - o[k].val, cell, maxDx, dxCell);
    }
  for (int c = 0; c < L.nc; ++c) keepLarger(n[L.ZC + c].val - o[L.ZC + c].val, cell, maxDz, dzCell);
}

bool NewtonChangeTracker::checkMaxChanges() const {
  // Leaving here with no cell tracked also keeps the mean pressure below from dividing by zero.
  // For example, with dp_max 0.1 and old pressures 100 and 300 the mean is 200, so a change above
  // 20 fails.
  if (!enabled || cellCount < 1) return true;
  LogTee& log = logMsg(2);
  log.setFloatFormat(std::ios_base::scientific, 6);
  bool ok = true;
  auto test = [&](bool violated, const char* text, double value, int cell) {
    if (!violated) return;
    logMsg(2) << text << value << " at " << cell << "\n";
    ok = false;
  };
  // The pressure limit is relative to the mean pressure before the update.
  test(maxDp > dp_max * pressureSum / cellCount, "Change in p = ", maxDp, dpCell);
  test(maxDs > ds_max, "Change in S = ", maxDs, dsCell);
  // Phase fractions share the saturation limit, and overall mole fractions below share the limit
  // of the phase mole fractions.
  test(maxDv > ds_max, "Change in V = ", maxDv, dvCell);
  test(maxDx > dx_max, "Change in x = ", maxDx, dxCell);
  test(maxDz > dx_max, "Change in z = ", maxDz, dzCell);
  log.setFloatFormat(std::ios_base::fixed, 6);
  return ok;
}
