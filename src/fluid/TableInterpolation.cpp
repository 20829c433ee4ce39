#include "fluid/TableInterpolation.h"

#include "core/Fatal.h"
#include "core/Logger.h"

void pvtColumnMismatch() {
  LogTee& log = logMsg(0);
  log << "\n";
  log << "Interpolation is failed\n";
  log << "Arrays has different size\n";
  fatalError(1, "For programmers - see PVTPhase\n");
}

void interpolateColumnsAD(const std::vector<double>& xs, const std::vector<double>& ys, const ADScalar& x,
                          ADScalar& out) {
  if (xs.size() != ys.size()) pvtColumnMismatch();
  const int n = static_cast<int>(xs.size());
  const int k = bracketAscending(xs.data(), n, x.val);
  if (k < 0 || k >= n - 1) {
    out = n == 0 ? 0.0 : ys[k < 0 ? 0 : n - 1];
    return;
  }
  const double slope = (ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k]);
  const double value = ys[k] + slope * (x.val - xs[k]);
  out.derivs.setScaled(slope, x.derivs);
  out.val = value;
}

