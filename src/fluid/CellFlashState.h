#pragma once
// Phase-equilibrium memory of one reservoir cell or well stream: the pressure
// of the last accepted two-phase split, its K-values (nc x (np - 1)), two saved
// flash points and whether the cell's initial state is still being built.
#include "core/SmallVector.h"

struct CellFlashState {
  // One per cell: three components and phases (black oil) fit in place.
  using Values = SmallVector<double, 6>;

  // Built from a signed value v: cells pass -threshold (stored +threshold), wells +threshold.
  CellFlashState(double v, int nc, int np)
      : storedPressure(-v), kValues(static_cast<size_t>(nc > 0 && np > 1 ? nc * (np - 1) : 0), 0.0) {
    Values& s = savedPoints[1];
    s.resize(static_cast<size_t>(2 + (nc > 0 ? nc : 0)), 0.0);
    s[0] = s[1] = -1.0;
  }

  double storedPressure;
  Values kValues;
  int firstInt = 0;
  int secondInt = -1;
  // The second (-1, -1) then nc zeros; the first, the flash by-pass's, empty
  // until its first store (a run without the by-pass never holds it).
  Values savedPoints[2];
  bool isFresh = true;
};
