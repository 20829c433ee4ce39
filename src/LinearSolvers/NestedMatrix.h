#pragma once
// The CPR pressure matrix held on the grid for nested factorisation.
//
// Cells are grouped into vertical lines (the grid's columns (x, y), every
// layer k a row, active or not), the lines into four colours that repeat
// along the diagonals as 0 1 2 3 2 1, so that edge-adjacent columns differ
// by one colour. Nested row of line l, layer k, colour c:
//   offset(c) + l nz + k.
// Each line keeps its vertical tridiagonal; its couplings to the lines of
// the colour below and above sit in fixed-width lists, one coefficient per
// layer (row of layer t to row of layer t of the neighbour line). Every
// other entry of the pressure matrix has no slot: 0.7 of it is lumped onto
// its row's diagonal and the product adds it back exactly (extra entries).
//
// NestedMatrixImpl holds the structure, the values and the product;
// NestedMatrix the factorisation
//   M = (P + L) P^-1 (P + U),  P block diagonal per colour,
// exact tridiagonal factors per line, and the diagonal of each colour
// reduced by the relaxed (0.9) row sums of the fill dropped between colours.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/MV_Vector.h"

class CompressedRowMatrix;

// The lines of one colour: per row (nested index from the group's first),
// the couplings to layer k - 1 and k + 1 of its line and its diagonal.
struct ColorGroup {
  int lineCount = 0;
  int rowCount = 0;
  std::vector<double> lower, diagonal, upper;
  void resize(int lines, int nz);
  // y over the line's nz rows from first (group-local) += tridiagonal . x.
  void multiplyAdd(double* y, const double* x, int first, int nz) const;
};

// Couplings of each line of a colour to lines of an adjacent colour: width
// slots per line, neighbour line numbers ascending, -1 for an empty slot
// (empty slots last); per line and slot nz coefficients.
struct LineCouplings {
  int width = 0;
  int lineCount = 0;
  int nz = 0;
  std::vector<int> neighbours;
  std::vector<double> coefficients;
  void resize(int w, int lines, int layers);
  // false when the line's slots are full (the coupling then has no slot).
  bool insert(int line, int neighbour);
  // Slot of neighbour in line's list, -1 when none.
  int slotOf(int line, int neighbour) const;
  double* coefficient(int line, int slot) { return &coefficients[(static_cast<size_t>(line) * width + slot) * nz]; }
  const double* coefficient(int line, int slot) const {
    return &coefficients[(static_cast<size_t>(line) * width + slot) * nz];
  }
  int neighbour(int line, int slot) const { return neighbours[static_cast<size_t>(line) * width + slot]; }
  // y over line's nz rows += sum over its slots of coefficient . x over the
  // neighbour's rows (xGroup: the neighbour colour's first nested row).
  void multiplyAdd(double* y, const double* xGroup, int line) const;
};

class NestedMatrixImpl {
 public:
  static constexpr int kColors = 4;
  static int getColor(int x, int y);
  static int getEllWidth(int color, int neighbourColor);

  NestedMatrixImpl(int colors, int rows, int slotCapacity);

  // Builds the structure for the pressure matrix when a build was requested
  // (clears the request): 1; otherwise 0.
  int build(const CompressedRowMatrix& A);
  void loadValues(const CompressedRowMatrix& A);
  // y += A x in the nested numbering.
  void multiply(const MV_Vector_double& x, MV_Vector_double& y) const;

  int rowCount() const { return nx * ny * nz; }
  int nestedIndex(int cell) const { return cellToNested[cell]; }
  int lineOffset(int color) const { return groupOffsets[color]; }

  int colorCount;
  int nx = 1, ny = 1, nz = 1;
  std::vector<int> groupOffsets;  // colorCount + 1
  ColorGroup groups[kColors];
  LineCouplings lowerCouplings[kColors], upperCouplings[kColors];
  bool buildRequested = false;
  const int* blockToCell = nullptr;  // nx ny nz entries, -1 inactive; not owned
  int n;                             // active cells, rows of the pressure matrix
  int slotCapacity;

 private:
  struct CellPlace {
    int color = -1, line = -1, layer = -1, x = -1, y = -1;
  };
  void assignLines();
  void buildCouplings(const CompressedRowMatrix& A);
  // Where entry (i, j) of the pressure matrix is stored; null without a slot.
  double* slotFor(int i, int j);

  std::vector<CellPlace> places;
  std::vector<double*> slots;  // per entry of the pressure matrix
  std::vector<int> builtStart, builtColumns;  // the pattern the slots were built on
  std::vector<int> cellToNested;
  // Rows with entries that have no slot: per row its first pair, then one
  // pair per such entry (nested index, value); the first pair is the row's
  // own nested index with minus the lumped amount.
  std::vector<int> extraRows;
  std::vector<int> extraStart;  // per extra row, then the end
  std::vector<int> extraIndex;
  std::vector<double> extraValue;
};

class NestedMatrix {
 public:
  NestedMatrix(int rows, int slotCapacity) : impl(NestedMatrixImpl::kColors, rows, slotCapacity) {}

  // Builds the structure once requested and sizes the factor arrays: the
  // build result.
  int prepare(const CompressedRowMatrix& A);
  void factorize();
  // x := M^-1 r in the nested numbering.
  void solve(MV_Vector_double& x, const MV_Vector_double& r);

  int64_t copyTicks = 0;  // of NestedMatrixImpl::loadValues
  std::vector<double> pivots, inversePivots, upperRatios;
  NestedMatrixImpl impl;

 private:
  // One line: rows [a, a + nz) of the nested numbering, group g's arrays
  // from group row a - groupFirst.
  void tridiagFactor(const ColorGroup& g, int groupFirst, int a);
  void tridiagSolve(const ColorGroup& g, int groupFirst, int a, double* v) const;
};
