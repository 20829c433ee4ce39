#pragma once
// Cell-value sources of the flux stencils: from a cell index to that cell's
// value. The AD source hands out an expression over the row's own derivative
// lists, so that a stencil term is one compound addition with no copy.
#include <vector>

#include "core/ADScalar.h"
#include "model/PropertyLayout.h"
#include "model/UnknownSet.h"

// "PRES" - "PC" of one phase, with the row's derivatives.
class PhasePotentialFunctor {
 public:
  PhasePotentialFunctor(const UnknownSet& rows, int phase)
      : PhasePotentialFunctor(rows.blocks[0].values.begin, rows.blocks[0].width, phase) {}
  PhasePotentialFunctor(const ADScalar* rows, int width, int phase)
      : rows_(rows), width_(width), pressure_(propertyLayout().PRES), capillary_(propertyLayout().PC + phase) {}
  ADExpr operator()(int cell) const {
    const ADScalar* r = rows_ + static_cast<size_t>(cell) * width_;
    return r[pressure_].expr() - r[capillary_].expr();
  }

 private:
  const ADScalar* rows_;
  int width_, pressure_, capillary_;
};

// The same as a plain number.
class PhasePotentialValueFunctor {
 public:
  PhasePotentialValueFunctor(const UnknownSet& rows, int phase)
      : rows_(rows.blocks[0].values.begin),
        width_(rows.blocks[0].width),
        pressure_(propertyLayout().PRES),
        capillary_(propertyLayout().PC + phase) {}
  double operator()(int cell) const {
    const ADScalar* r = rows_ + static_cast<size_t>(cell) * width_;
    return r[pressure_].val - r[capillary_].val;
  }

 private:
  const ADScalar* rows_;
  int width_, pressure_, capillary_;
};

// The same with the pressures of a per-cell array in place of the rows'.
class PinnedPotentialValueFunctor {
 public:
  PinnedPotentialValueFunctor(const UnknownSet& rows, const double* pressures, int phase)
      : rows_(rows.blocks[0].values.begin),
        pressures_(pressures),
        width_(rows.blocks[0].width),
        capillary_(propertyLayout().PC + phase) {}
  double operator()(int cell) const {
    return pressures_[cell] - rows_[static_cast<size_t>(cell) * width_ + capillary_].val;
  }

 private:
  const ADScalar* rows_;
  const double* pressures_;
  int width_, capillary_;
};

// The entry of a per-cell array of numbers (the depths, for the gravity terms).
class CellArrayValueFunctor {
 public:
  explicit CellArrayValueFunctor(const std::vector<double>& values) : values_(values.data()) {}
  explicit CellArrayValueFunctor(const double* values) : values_(values) {}
  double operator()(int cell) const { return values_[cell]; }

 private:
  const double* values_;
};
