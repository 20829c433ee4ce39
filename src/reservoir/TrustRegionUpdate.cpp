/*
 * Finds, on a curve of one phase's flux against its saturation, the points an update should not
 * jump across. refresh picks the two phases and scans their mobilities to bound the range that
 * matters; chopUpdate then works inside that range for one connection and appends a triple to the
 * shallower cell's list. Both evaluate the fluid on one shared scratch row, so calls must not
 * overlap, and refresh has to come first because it sizes the row and the lists.
 */
#include "reservoir/TrustRegionUpdate.h"

#include <algorithm>
#include <cmath>
#include <iomanip>

#include "core/Logger.h"
#include "model/PropertyLayout.h"
#include "model/UnknownSet.h"

TrustRegionUpdate::TrustRegionUpdate(double step) : scanStep(step) {}

// Empties the lists but keeps one per cell. chopUpdate appends, so points of an earlier assembly
// stay until this runs.
void TrustRegionUpdate::clear() {
  for (auto& list : cellPoints) list.clear();
}

void TrustRegionUpdate::setSaturation(double s) {
  const PropertyLayout& L = propertyLayout();
  for (int p = 0; p < L.np; ++p) scratch[static_cast<size_t>(L.SAT + p)] = 0.0;
  ADScalar& a = scratch[static_cast<size_t>(L.SAT + phases[0])];
  a = s;
  // S is unknown 0, so derivative(0) of a quantity computed from this row is its slope in S; B
  // follows as 1 - S with derivative -1.
  a.makeIndependent(0);
  ADScalar& b = scratch[static_cast<size_t>(L.SAT + phases[1])];
  b = 1.0 - a.expr();
}

void TrustRegionUpdate::refresh(FluidCellEvaluations* f, const ADScalar* row, const double* cellDepths, int cellCount) {
  const PropertyLayout& L = propertyLayout();
  fluid = f;
  depths = cellDepths;
  cellPoints.resize(static_cast<size_t>(std::max(cellCount, 0)));
  scratch.resize(static_cast<size_t>(L.total));
  for (int k = 0; k < L.total; ++k) scratch[static_cast<size_t>(k)] = row[k].val;  // values only
  allPhases_.resize(static_cast<size_t>(L.np));
  for (int p = 0; p < L.np; ++p) allPhases_[static_cast<size_t>(p)] = p;

  // Densest first; a later phase moves ahead only when strictly denser.
  std::vector<int> order = allPhases_;
  for (int p = 0; p < L.np; ++p) {
    scratch[static_cast<size_t>(L.SAT + p)] = 1.0 / L.np;
    fluid->density(&scratch[0], p);
  }
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    return scratch[static_cast<size_t>(L.MASS_DENSITY + x)].val > scratch[static_cast<size_t>(L.MASS_DENSITY + y)].val;
  });
  phases[1] = order[0];
  phases[0] = order.size() > 1 ? order[1] : order[0];
  logMsg(2) << "Phases to apply trust-region solver: " << phases[0] << ", " << phases[1] << std::endl;

  lowSaturation = 0.0;
  highSaturation = 1.0;
  double previous = -1.0, best = 0.0;
  const size_t A = static_cast<size_t>(L.MOBILITY + phases[0]), B = static_cast<size_t>(L.MOBILITY + phases[1]);
  const int points = static_cast<int>(std::floor(1.0 / scanStep));
  for (int k = 0; k <= points; ++k) {
    setSaturation(k * scanStep);
    fluid->computeMobilities(&scratch[0], allPhases_);
    f_ = scratch[A].expr() / (scratch[A].expr() + scratch[B].expr());
    const double slope = std::fabs(f_.derivative(0));
    if (slope > best) {
      best = slope;
      inflectionSaturation = k * scanStep;
    }
    const double mobility = scratch[A].val;
    if (mobility > 1e-12) {
      // The last sample before A starts to flow: with a step of 0.01 and the first mobility above
      // 1e-12 at k = 21, the lower bound is 0.20.
      if (lowSaturation < 1e-12) lowSaturation = (k - 1) * scanStep;
      if (mobility - previous < 1e-12 && highSaturation > 0.999999999999) highSaturation = (k - 1) * scanStep;
    }
    previous = mobility;
  }
  LogTee& log = logMsg(2);
  log << "inflection point is :" << std::setw(15) << std::setprecision(8) << inflectionSaturation
      << ", Sor = " << lowSaturation << ", 1 - Swi = " << highSaturation << "\n\n";
}

double TrustRegionUpdate::flux(double s, bool withDerivatives, double* slope) {
  const PropertyLayout& L = propertyLayout();
  setSaturation(s);
  if (withDerivatives)
    fluid->computeMobilities(&scratch[0], allPhases_);
  else
    fluid->computeMobilitiesForCell(&scratch[0], allPhases_);
  const ADScalar& a = scratch[static_cast<size_t>(L.MOBILITY + phases[0])];
  const ADScalar& b = scratch[static_cast<size_t>(L.MOBILITY + phases[1])];
  // With total 4, potential gap 1 and both mobilities 1, A carries 1 x (4 - 1) / 2 = 1.5.
  f_ = a.expr() * (total_ - potentialGap_ * b.expr()) / (a.expr() + b.expr());
  if (slope) *slope = f_.derivative(0);
  return f_.val;
}

double TrustRegionUpdate::steepest(double x, double gx, double y, double gy, double* at) {
  while (y - x >= bisectionWidth) {
    const double m = 0.5 * (x + y);
    double slope = 0.0;
    flux(m, true, &slope);
    const double g = std::fabs(slope);
    if (gx > g && g > gy) {
      y = m;
      gy = g;
    } else if (gy > g && g > gx) {
      x = m;
      gx = g;
    } else {
      // The middle is at least as steep as both ends or no steeper than either, so the peak may
      // lie on either side and both halves are searched.
      double left = 0.0, right = 0.0;
      const double gl = steepest(x, gx, m, g, &left);
      const double gr = steepest(m, g, y, gy, &right);
      *at = gl >= gr ? left : right;
      return std::max(gl, gr);
    }
  }
  if (gy < gx) {
    *at = x;
    return gx;
  }
  *at = y;
  return gy;
}

void TrustRegionUpdate::chopUpdate(const ADScalar* rows, int rowLength, int c0, int c1, const double* a, double d) {
  const PropertyLayout& L = propertyLayout();
  const int c = depths[c1] > depths[c0] ? c0 : c1;
  // When the total flow leaves the shallower cell the target is d, where A carries the whole flow
  // and B's flux changes sign; otherwise it is 0, where A's own flux does.
  const double V = (d > 0.0 && c == c0) || (d < 0.0 && c == c1) ? d : 0.0;
  const ADScalar* row = rows + static_cast<size_t>(c) * rowLength;
  for (int k = 0; k < L.total; ++k) scratch[static_cast<size_t>(k)] = row[k].val;
  potentialGap_ = a[phases[1]] - a[phases[0]];
  total_ = d;

  double lo = lowSaturation, hi = highSaturation;
  while (hi - lo > bisectionWidth) {
    const double m = 0.5 * (lo + hi);
    if (d * (flux(m, false, nullptr) - V) > 0.0)
      hi = m;
    else
      lo = m;
  }
  TrustRegionPoints points = {-1.0, -1.0, 0.5 * (lo + hi)};

  lo = lowSaturation;
  hi = highSaturation;
  // Follows the sign of the slope to the maximum of F, which separates the two inflections. If F
  // rises over the whole range, M ends near its top, the second interval is narrower than
  // bisectionWidth and points[1] stays -1.
  while (hi - lo > bisectionWidth) {
    const double m = 0.5 * (lo + hi);
    double slope = 0.0;
    flux(m, true, &slope);
    if (slope > 0.0)
      lo = m;
    else
      hi = m;
  }
  const double M = 0.5 * (lo + hi);
  double at = 0.0;
  if (steepest(lowSaturation, 0.0, M, 0.0, &at) >= 1e-12) points[0] = at;
  if (steepest(M, 0.0, highSaturation, 0.0, &at) >= 1e-12) points[1] = at;
  cellPoints[static_cast<size_t>(c)].push_back(points);
}

void TrustRegionUpdate::chopUpdate(const UnknownSet& rows, int c0, int c1, const double* a, double d) {
  chopUpdate(&rows.blocks[0].values[0], rows.blocks[0].width, c0, c1, a, d);
}
