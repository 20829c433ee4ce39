#pragma once
// Per-cell geometry and permeability arrays of a section; all start empty and
// only the arrays the deck gives are allocated.
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "core/ADScalar.h"

struct GeometryArrays {
  std::vector<double> DX, DY, DZ;
  std::vector<double> PERMX, PERMY, PERMZ;
  // Direction multipliers for connections computed later from sizes and
  // permeabilities (MULTX/MULTY/MULTZ before any connection list).
  std::vector<ADScalar> multX, multY, multZ;
  // MULTXYZ before any connection list: one factor per Cartesian connection,
  // in the set-up's order (x block, then y, then z); empty means 1.
  std::vector<double> connectionMult;
  // MULTPERM; 1.0 per cell once DIMENS or PERMX runs on an empty array.
  std::vector<ADScalar> permMultiplier;

  // Storage of the arrays.
  size_t arrayBytes() const {
    size_t n = connectionMult.capacity() * sizeof(double);
    for (const std::vector<double>* v : {&DX, &DY, &DZ, &PERMX, &PERMY, &PERMZ}) n += v->capacity() * sizeof(double);
    for (const std::vector<ADScalar>* v : {&multX, &multY, &multZ, &permMultiplier})
      n += v->capacity() * sizeof(ADScalar);
    return n;
  }
};
