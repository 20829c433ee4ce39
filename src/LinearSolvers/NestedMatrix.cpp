/*
 * Stores a pressure matrix by vertical grid lines in four colours, multiplies by it, and builds
 * and applies an approximate factorisation of it. Building the structure records for each matrix
 * entry the address that takes its value, so later loads with the same pattern only copy numbers.
 * Factorising and solving sweep the colours in order, because a line couples only to its own cells
 * and to lines of the colours next to its own. The pivots array doubles as scratch space in both
 * sweeps; what a solve needs afterwards is kept in the inverse pivots and upper ratios.
 */
#include "LinearSolvers/NestedMatrix.h"

#include <algorithm>
#include <cstdlib>

#include "core/CompressedRowMatrix.h"

namespace {
constexpr double kLumpFactor = 0.7;   // share of an unstored entry put on its row's diagonal
constexpr double kRelaxation = 0.9;  // share of the dropped fill's row sums taken off the diagonal
}  // namespace

// The unit diagonal matters for inactive blocks: no matrix entry overwrites it, so their rows act
// as identity rows and their pivots are not zero.
void ColorGroup::resize(int lines, int nz) {
  lineCount = lines;
  rowCount = lines * nz;
  lower.assign(static_cast<size_t>(rowCount), 0.0);
  upper.assign(static_cast<size_t>(rowCount), 0.0);
  diagonal.assign(static_cast<size_t>(rowCount), 1.0);
}

void ColorGroup::multiplyAdd(double* y, const double* x, int first, int nz) const {
  const double* l = &lower[first];
  const double* d = &diagonal[first];
  const double* u = &upper[first];
  // With one layer the first and last rows coincide, and the general formulas would read x[1] and
  // count the diagonal twice.
  if (nz == 1) {
    y[0] += d[0] * x[0];
    return;
  }
  y[0] += d[0] * x[0] + u[0] * x[1];
  for (int r = 1; r < nz - 1; ++r) y[r] += l[r] * x[r - 1] + d[r] * x[r] + u[r] * x[r + 1];
  y[nz - 1] += l[nz - 1] * x[nz - 2] + d[nz - 1] * x[nz - 1];
}

void LineCouplings::resize(int w, int lines, int layers) {
  width = w;
  lineCount = lines;
  nz = layers;
  neighbours.assign(static_cast<size_t>(w) * lines, -1);
  coefficients.assign(static_cast<size_t>(w) * lines * layers, 0.0);
}

// Keeps the list ascending and free of duplicates: with width 4, inserting 3 into 2 5 -1 -1 gives
// 2 3 5 -1, and inserting 3 again changes nothing and returns true.
bool LineCouplings::insert(int line, int m) {
  int* slot = &neighbours[static_cast<size_t>(line) * width];
  int j = 0;
  while (j < width && slot[j] != -1 && slot[j] < m) ++j;
  // Reached when the width is 0 or when each slot holds a smaller line; it also keeps the next
  // test from reading past the list.
  if (j == width) return false;
  if (slot[j] == m) return true;
  if (slot[width - 1] != -1) return false;  // full: the coupling stays without a slot
  for (int k = width - 1; k > j; --k) slot[k] = slot[k - 1];
  slot[j] = m;
  return true;
}

int LineCouplings::slotOf(int line, int m) const {
  for (int s = 0; s < width; ++s) {
    const int v = neighbours[static_cast<size_t>(line) * width + s];
    // Empty slots come last, so the first one ends the search.
    if (v == -1) return -1;
    if (v == m) return s;
  }
  return -1;
}

void LineCouplings::multiplyAdd(double* y, const double* xGroup, int line) const {
  for (int s = 0; s < width; ++s) {
    const int h = neighbour(line, s);
    if (h < 0) break;
    const double* c = coefficient(line, s);
    // Neighbour numbers count lines within their colour, so line h begins h * nz values after the
    // group's first.
    const double* x = xGroup + static_cast<size_t>(h) * nz;
    for (int t = 0; t < nz; ++t) y[t] += c[t] * x[t];
  }
}

// Sums 0 to 5 give 0 1 2 3 2 1: a sum of 4 gives 6 - 4 = 2, and 5 gives 1. A step to an
// edge-adjacent column changes the sum by one, also across the wrap from 5 to 0, so the colour
// changes by exactly one.
int NestedMatrixImpl::getColor(int x, int y) {
  const int t = (x + y) % 6;
  return t < 4 ? t : 6 - t;
}

// All four edge neighbours of a colour 0 column have colour 1, and all four of a colour 3 column
// have colour 2. A column of colour 1 or 2 has two neighbours on each side: for x + y = 1, two
// have sum 0 and two have sum 2.
int NestedMatrixImpl::getEllWidth(int color, int neighbourColor) {
  if (color == 0) return neighbourColor > color ? 4 : 0;
  if (color == 3) return neighbourColor < color ? 4 : 0;
  return 2;
}

NestedMatrixImpl::NestedMatrixImpl(int colors, int rows, int capacity)
    : colorCount(colors), groupOffsets(colors + 1, 0), n(rows), slotCapacity(capacity) {}

int NestedMatrixImpl::build(const CompressedRowMatrix& A) {
  // The slots belong to the pattern they were built on: a pressure matrix
  // whose pattern changed (the wells' couplings after a cut step) would have
  // its values written through another matrix's slots.
  const size_t rows = static_cast<size_t>(std::max(A.nRows, 0)) + 1, entries = static_cast<size_t>(std::max(A.nnz, 0));
  // The sizes are compared first so that std::equal stays within both arrays. Before any build
  // builtStart is empty while rows is at least 1, so the first call builds even without a request.
  const bool samePattern = builtStart.size() == rows && builtColumns.size() == entries &&
                           std::equal(builtStart.begin(), builtStart.end(), A.rowStart.data) &&
                           std::equal(builtColumns.begin(), builtColumns.end(), A.colIndex.data);
  if (!buildRequested && samePattern) return 0;
  assignLines();
  buildCouplings(A);
  builtStart.assign(A.rowStart.data, A.rowStart.data + rows);
  builtColumns.assign(A.colIndex.data, A.colIndex.data + entries);
  buildRequested = false;
  return 1;
}

void NestedMatrixImpl::assignLines() {
  // Each of the n cells must appear in blockToCell, because the steps after this use its colour as
  // an index.
  places.assign(static_cast<size_t>(n), CellPlace{});
  int lines[kColors] = {0, 0, 0, 0};
  const bool xOuter = nx > ny;
  const int outer = xOuter ? nx : ny, inner = xOuter ? ny : nx;
  for (int a = 0; a < outer; ++a)
    for (int b = 0; b < inner; ++b) {
      const int x = xOuter ? a : b, y = xOuter ? b : a;
      const int c = getColor(x, y);
      const int line = lines[c]++;
      for (int k = 0; k < nz; ++k) {
        const int cell = blockToCell[x + static_cast<size_t>(nx) * (y + static_cast<size_t>(ny) * k)];
        if (cell >= 0 && cell < n) places[cell] = CellPlace{c, line, k, x, y};
      }
    }
  for (int c = 0; c < kColors; ++c) groups[c].lineCount = lines[c];
}

// The returned address points into the group and coupling vectors, so it is valid only until these
// are resized by the next build.
double* NestedMatrixImpl::slotFor(int i, int j) {
  const CellPlace& a = places[i];
  const CellPlace& b = places[j];
  ColorGroup& g = groups[a.color];
  const int row = a.line * nz + a.layer;
  if (a.x == b.x && a.y == b.y) {
    if (b.layer == a.layer) return &g.diagonal[row];
    if (b.layer == a.layer + 1) return &g.upper[row];
    if (b.layer == a.layer - 1) return &g.lower[row];
    return nullptr;
  }
  // Only a same-layer coupling of edge-adjacent columns has a slot: any
  // other entry stored there would make the product differ from the matrix.
  if (std::abs(a.x - b.x) + std::abs(a.y - b.y) != 1 || a.layer != b.layer) return nullptr;
  // Edge-adjacent columns differ by one colour, so comparing the two colours is enough to choose
  // the list.
  LineCouplings& list = b.color < a.color ? lowerCouplings[a.color] : upperCouplings[a.color];
  const int s = list.slotOf(a.line, b.line);
  return s < 0 ? nullptr : list.coefficient(a.line, s) + a.layer;
}

// Works in a fixed order: array sizes and colour offsets, nested indices, neighbour lists, then
// the slot of each entry. The lists must be complete before slots are looked up, since a later
// insertion could shift a neighbour to another slot.
void NestedMatrixImpl::buildCouplings(const CompressedRowMatrix& A) {
  groupOffsets[0] = 0;
  for (int c = 0; c < kColors; ++c) {
    groups[c].resize(groups[c].lineCount, nz);
    groupOffsets[c + 1] = groupOffsets[c] + groups[c].rowCount;
    lowerCouplings[c].resize(c > 0 ? getEllWidth(c, c - 1) : 0, groups[c].lineCount, nz);
    upperCouplings[c].resize(c < kColors - 1 ? getEllWidth(c, c + 1) : 0, groups[c].lineCount, nz);
  }
  cellToNested.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const CellPlace& p = places[i];
    cellToNested[i] = groupOffsets[p.color] + p.line * nz + p.layer;
  }
  // Neighbour lines from every cell's couplings to edge-adjacent columns.
  const int* start = A.rowStart.data;
  const int* col = A.colIndex.data;
  for (int i = 0; i < n; ++i) {
    const CellPlace& a = places[i];
    // The scan starts after the diagonal, which leads the row.
    for (int k = start[i] + 1; k < start[i + 1]; ++k) {
      const CellPlace& b = places[col[k]];
      // The layer is not tested here: a coupling across layers may reserve a neighbour slot, but
      // slotFor then refuses the entry, which goes to the extra list, and the unused coefficients
      // stay 0.
      if (std::abs(a.x - b.x) + std::abs(a.y - b.y) != 1) continue;
      if (b.color > a.color)
        upperCouplings[a.color].insert(a.line, b.line);
      else
        lowerCouplings[a.color].insert(a.line, b.line);
    }
  }
  slots.assign(static_cast<size_t>(A.nnz), nullptr);
  extraRows.clear();
  extraStart.clear();
  extraIndex.clear();
  extraValue.clear();
  for (int i = 0; i < n; ++i) {
    bool unstored = false;
    for (int k = start[i]; k < start[i + 1]; ++k) {
      slots[k] = slotFor(i, col[k]);
      if (!slots[k]) unstored = true;
    }
    if (!unstored) continue;
    extraRows.push_back(i);
    extraStart.push_back(static_cast<int>(extraIndex.size()));
    // The row's own index leads its pairs, to carry the correction for the lumped amount and to
    // tell multiply which row to add to.
    extraIndex.push_back(cellToNested[i]);
    for (int k = start[i]; k < start[i + 1]; ++k)
      if (!slots[k]) extraIndex.push_back(cellToNested[col[k]]);
  }
  // The closing end lets each extra row, the last included, find its range from two neighbouring
  // starts.
  extraStart.push_back(static_cast<int>(extraIndex.size()));
  extraValue.assign(extraIndex.size(), 0.0);
}

void NestedMatrixImpl::loadValues(const CompressedRowMatrix& A) {
  const int* start = A.rowStart.data;
  const double* v = A.values.data;
  size_t e = 0;  // next extra row
  for (int i = 0; i < n; ++i) {
    double lumped = 0.0;
    for (int k = start[i]; k < start[i + 1]; ++k)
      if (slots[k]) *slots[k] = v[k];
      else lumped += v[k];
    // extraRows is ascending, so one cursor suffices. The lumping must follow the loop above,
    // which assigns the diagonal afresh; otherwise it would be overwritten.
    if (e < extraRows.size() && extraRows[e] == i) {
      const CellPlace& at = places[i];
      groups[at.color].diagonal[at.line * nz + at.layer] += kLumpFactor * lumped;
      int p = extraStart[e];
      extraValue[p++] = -kLumpFactor * lumped;
      for (int k = start[i]; k < start[i + 1]; ++k)
        if (!slots[k]) extraValue[p++] = v[k];
      ++e;
    }
  }
}

// Adds to yv without clearing it, so a caller wanting the plain product must zero it first.
void NestedMatrixImpl::multiply(const MV_Vector_double& xv, MV_Vector_double& yv) const {
  const double* x = xv.data;
  double* y = yv.data;
  for (int c = 0; c < kColors; ++c) {
    const ColorGroup& g = groups[c];
    const int first = groupOffsets[c];
    for (int l = 0; l < g.lineCount; ++l) {
      double* yl = y + first + static_cast<size_t>(l) * nz;
      if (c > 0) lowerCouplings[c].multiplyAdd(yl, x + groupOffsets[c - 1], l);
      g.multiplyAdd(yl, x + first + static_cast<size_t>(l) * nz, l * nz, nz);
      if (c < kColors - 1) upperCouplings[c].multiplyAdd(yl, x + groupOffsets[c + 1], l);
    }
  }
  for (size_t r = 0; r < extraRows.size(); ++r) {
    double s = 0.0;
    for (int p = extraStart[r]; p < extraStart[r + 1]; ++p) s += extraValue[p] * x[extraIndex[p]];
    // The first pair's index is the row itself.
    y[extraIndex[extraStart[r]]] += s;
  }
}

int NestedMatrix::prepare(const CompressedRowMatrix& A) {
  const int built = impl.build(A);
  if (built) {
    const size_t rows = static_cast<size_t>(impl.rowCount());
    pivots.assign(rows, 0.0);
    inversePivots.assign(rows, 0.0);
    upperRatios.assign(rows, 0.0);
  }
  return built;
}

// On entry the line's pivots hold its reduced diagonal, on return the pivots of the elimination
// without row exchanges, which must not be zero. For diagonal 4, 4 and off-diagonals -1: Q[0] =
// 0.25, W[0] = -0.25, P[1] = 4 - 0.25 = 3.75.
void NestedMatrix::tridiagFactor(const ColorGroup& g, int groupFirst, int a) {
  const int nz = impl.nz;
  const double* l = &g.lower[a - groupFirst];
  const double* u = &g.upper[a - groupFirst];
  double* P = &pivots[a];
  double* Q = &inversePivots[a];
  double* W = &upperRatios[a];
  Q[0] = 1.0 / P[0];
  W[0] = Q[0] * u[0];
  for (int r = 1; r < nz; ++r) {
    P[r] -= l[r] * W[r - 1];
    Q[r] = 1.0 / P[r];
    W[r] = Q[r] * u[r];
  }
}

// Solves in place, downwards and then upwards. It reads the inverse pivots and ratios but not the
// pivots, which is why v may itself lie in the pivots array.
void NestedMatrix::tridiagSolve(const ColorGroup& g, int groupFirst, int a, double* v) const {
  const int nz = impl.nz;
  const double* l = &g.lower[a - groupFirst];
  const double* Q = &inversePivots[a];
  const double* W = &upperRatios[a];
  v[0] *= Q[0];
  for (int r = 1; r < nz; ++r) v[r] = (v[r] - l[r] * v[r - 1]) * Q[r];
  for (int r = nz - 2; r >= 0; --r) v[r] -= W[r] * v[r + 1];
}

// Colours must be taken in ascending order, as each reduction uses the finished line factors of
// the colour before. With one layer, a colour 0 diagonal of 4 and four upper couplings of -1, v =
// 0.9 * -4 / 4 = -0.9; a colour 1 line with a coupling of -1 to it loses 0.9 from its diagonal.
void NestedMatrix::factorize() {
  const int nz = impl.nz;
  for (int c = 0; c < NestedMatrixImpl::kColors; ++c) {
    const ColorGroup& g = impl.groups[c];
    const int first = impl.lineOffset(c);
    if (c > 0) {
      // v(h) = T(h)^-1 (relaxed row sums of h's upper couplings), in the
      // pivots of colour c - 1, which its factors no longer need.
      const ColorGroup& below = impl.groups[c - 1];
      const int belowFirst = impl.lineOffset(c - 1);
      const LineCouplings& up = impl.upperCouplings[c - 1];
      for (int h = 0; h < below.lineCount; ++h) {
        const int a = belowFirst + h * nz;
        double* v = &pivots[a];
        std::fill(v, v + nz, 0.0);
        for (int s = 0; s < up.width && up.neighbour(h, s) >= 0; ++s) {
          const double* coef = up.coefficient(h, s);
          for (int t = 0; t < nz; ++t) v[t] += kRelaxation * coef[t];
        }
        tridiagSolve(below, belowFirst, a, v);
      }
    }
    const LineCouplings& down = impl.lowerCouplings[c];
    const int belowFirst = c > 0 ? impl.lineOffset(c - 1) : 0;
    for (int l = 0; l < g.lineCount; ++l) {
      const int a = first + l * nz;
      double* P = &pivots[a];
      // Working on a copy leaves the stored diagonal intact for the product.
      std::copy(&g.diagonal[l * nz], &g.diagonal[l * nz] + nz, P);
      if (c > 0)
        for (int s = 0; s < down.width && down.neighbour(l, s) >= 0; ++s) {
          const double* coef = down.coefficient(l, s);
          const double* v = &pivots[belowFirst + down.neighbour(l, s) * nz];
          for (int t = 0; t < nz; ++t) P[t] -= v[t] * coef[t];
        }
      tridiagFactor(g, first, a);
    }
  }
}

// The forward sweep solves (P + L) y = r, and the backward sweep subtracts P^-1 U x from y. Lines
// of one colour do not depend on each other, only on the neighbouring colour already finished.
void NestedMatrix::solve(MV_Vector_double& xv, const MV_Vector_double& rv) {
  const int nz = impl.nz;
  double* x = xv.data;
  const double* r = rv.data;
  for (int c = 0; c < NestedMatrixImpl::kColors; ++c) {
    const ColorGroup& g = impl.groups[c];
    const int first = impl.lineOffset(c);
    for (int l = 0; l < g.lineCount; ++l) {
      const int a = first + l * nz;
      double* xl = x + a;
      for (int t = 0; t < nz; ++t) xl[t] = r[a + t];
      if (c > 0) {
        // x_l -= lower couplings . x of colour c - 1
        const LineCouplings& down = impl.lowerCouplings[c];
        const double* xb = x + impl.lineOffset(c - 1);
        for (int s = 0; s < down.width && down.neighbour(l, s) >= 0; ++s) {
          const double* coef = down.coefficient(l, s);
          const double* xh = xb + static_cast<size_t>(down.neighbour(l, s)) * nz;
          for (int t = 0; t < nz; ++t) xl[t] -= coef[t] * xh[t];
        }
      }
      tridiagSolve(g, first, a, xl);
    }
  }
  // The last colour has no upper couplings, so its forward result is final and the sweep starts
  // one below it.
  for (int c = NestedMatrixImpl::kColors - 2; c >= 0; --c) {
    const ColorGroup& g = impl.groups[c];
    const int first = impl.lineOffset(c);
    const LineCouplings& up = impl.upperCouplings[c];
    for (int l = 0; l < g.lineCount; ++l) {
      const int a = first + l * nz;
      // The pivots serve as scratch and are overwritten, so they no longer hold the factorisation
      // after a solve, and two solves on one object must not overlap.
      double* w = &pivots[a];
      std::fill(w, w + nz, 0.0);
      up.multiplyAdd(w, x + impl.lineOffset(c + 1), l);
      tridiagSolve(g, first, a, w);
      for (int t = 0; t < nz; ++t) x[a + t] -= w[t];
    }
  }
}
