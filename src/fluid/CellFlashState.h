#pragma once
// Phase-equilibrium memory of one reservoir cell or well stream: the pressure
// of the last accepted two-phase split, its K-values (nc x (np - 1)), two saved
// flash points and whether the cell's initial state is still being built.
#include <vector>

#include "core/SmallVector.h"

struct CellFlashState {
  // One per cell: three components and phases (black oil) fit in place.
  using Values = SmallVector<double, 6>;
  // A saved flash point: its tolerance, P and the nc overall fractions; six
  // components fit in place.
  using Point = SmallVector<double, 8>;

  // Built from a signed value v: cells pass -threshold (stored +threshold), wells +threshold.
  CellFlashState(double v, int nc, int np)
      : storedPressure(-v), kValues(static_cast<size_t>(nc > 0 && np > 1 ? nc * (np - 1) : 0), 0.0) {
    stablePoint.resize(static_cast<size_t>(2 + (nc > 0 ? nc : 0)), 0.0);
    stablePoint[0] = stablePoint[1] = -1.0;
  }

  double storedPressure;
  Values kValues;
  int firstInt = 0;
  int secondInt = -1;
  // The flash by-pass's point: no storage until its first store (a run
  // without the by-pass never holds one).
  std::vector<double> bypassPoint;
  // The stable label's point, (-1, -1) then nc zeros until one is noted.
  Point stablePoint;
  bool isFresh = true;
};
