#pragma once
// Phase-equilibrium memory of one reservoir cell or well stream: the pressure
// of the last accepted two-phase split, its K-values (nc x (np - 1)), two saved
// flash points and whether the cell's initial state is still being built.
#include <algorithm>
#include <cstdint>
#include <memory>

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
  CellFlashState(const CellFlashState& o)
      : storedPressure(o.storedPressure),
        kValues(o.kValues),
        secondInt(o.secondInt),
        isFresh(o.isFresh),
        bypassLength_(o.bypassLength_),
        bypass_(copyOf(o)),
        stablePoint(o.stablePoint) {}
  CellFlashState(CellFlashState&&) noexcept = default;
  CellFlashState& operator=(const CellFlashState& o) {
    if (this != &o) *this = CellFlashState(o);
    return *this;
  }
  CellFlashState& operator=(CellFlashState&&) noexcept = default;

  // The flash by-pass's point: null until its first store (a run without
  // the by-pass never holds one).
  const double* bypassPoint() const { return bypass_.get(); }
  // Its n values for a store, zeros when first made.
  double* bypassPointFor(int n) {
    if (!bypass_ || bypassLength_ < n) {
      bypass_ = std::make_unique<double[]>(static_cast<size_t>(n));
      bypassLength_ = static_cast<uint16_t>(n);
    }
    return bypass_.get();
  }

  double storedPressure;
  Values kValues;
  int secondInt = -1;
  bool isFresh = true;

 private:
  // A pointer and its length in the padding after isFresh, where a vector
  // took three words in every cell's record.
  uint16_t bypassLength_ = 0;
  std::unique_ptr<double[]> bypass_;
  static std::unique_ptr<double[]> copyOf(const CellFlashState& o) {
    if (!o.bypass_) return nullptr;
    auto p = std::make_unique<double[]>(o.bypassLength_);
    std::copy_n(o.bypass_.get(), o.bypassLength_, p.get());
    return p;
  }

 public:
  // The stable label's point, (-1, -1) then nc zeros until one is noted.
  Point stablePoint;
};
