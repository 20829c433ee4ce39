/*
 * Splits the flat fracture tables of the data set into columns, derives ratios and slopes from the
 * normal ones, and interpolates between any two columns of a set. Construction runs build, which
 * copies everything into columns; the look-ups read that copy alone, so a change to the source
 * tables shows after build is called again. lookup carries derivatives through the interpolation,
 * lookupValue works on plain numbers, and both choose their segment with interval.
 */
#include "geomechanics/model/TabulatedValues.h"

#include <algorithm>
#include <string>

#include "core/ADScalar.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/model/SetupInput.h"

namespace {
// A zero denominator, as from two equal neighbouring abscissas, gives 0 instead of an infinity
// that later columns would inherit.
double quotient(double num, double den) { return den == 0.0 ? 0.0 : num / den; }

// Rows 1 onwards from f(r); entry 0 then takes entry 1. A one-row table has
// no entry 1: its single entry is f at row 0 with the row before it absent (0).
template <class F>
void derivedColumn(std::vector<double>& out, int rows, F f) {
  // With A = 0, 2, 6 and B = 0, 1, 2 the slope dA/dB is 2 and 4 in rows 1 and 2, and row 0 repeats
  // the 2. A second difference built on that column is then 0 in rows 0 and 1, and 2 in row 2.
  out.assign(static_cast<std::size_t>(rows), 0.0);
  for (int r = 1; r < rows; ++r) out[r] = f(r);
  if (rows > 1) out[0] = out[1];
}
}  // namespace

TabulatedValues::TabulatedValues(GeomechanicalDataSet& owner) : dataSet(owner) { build(); }

void TabulatedValues::build() {
  const auto& normal = dataSet.normalTables;
  tableCount = static_cast<int>(normal.size());
  columns.assign(static_cast<std::size_t>(kColumns) * tableCount, {});
  for (auto* c : {&columnA, &columnB, &columnC, &columnD, &columnE, &ratioBA, &slopeAB, &slopeRatio, &curvatureAB,
                  &slopeBA, &tangentialLevels})
    c->assign(tableCount, {});
  rowCounts.assign(tableCount, 0);
  for (int t = 0; t < tableCount; ++t) {
    const std::vector<double>& v = normal[t];
    // Values are stored row by row, five to a row; an incomplete last row is dropped.
    const int rows = static_cast<int>(v.size() / 5);
    rowCounts[t] = rows;
    std::vector<double>* cols[5] = {&columnA[t], &columnB[t], &columnC[t], &columnD[t], &columnE[t]};
    for (int c = 0; c < 5; ++c) {
      cols[c]->resize(rows);
      for (int r = 0; r < rows; ++r) (*cols[c])[r] = v[5 * r + c];
    }
    const std::vector<double>& A = columnA[t];
    const std::vector<double>& B = columnB[t];
    // Each derived column is finished before the next one reads it.
    derivedColumn(ratioBA[t], rows, [&](int r) { return quotient(B[r], A[r]); });
    // B/A needs no earlier row, so a one-row table gets its real ratio in place of the 0 that
    // derivedColumn leaves.
    if (rows == 1) ratioBA[t][0] = quotient(B[0], A[0]);
    const std::vector<double>& R = ratioBA[t];
    derivedColumn(slopeRatio[t], rows, [&](int r) { return quotient(R[r] - R[r - 1], B[r] - B[r - 1]); });
    derivedColumn(slopeAB[t], rows, [&](int r) { return quotient(A[r] - A[r - 1], B[r] - B[r - 1]); });
    const std::vector<double>& S = slopeAB[t];
    derivedColumn(curvatureAB[t], rows, [&](int r) { return quotient(S[r] - S[r - 1], B[r] - B[r - 1]); });
    derivedColumn(slopeBA[t], rows, [&](int r) { return quotient(B[r] - B[r - 1], A[r] - A[r - 1]); });

    // Tangential table: k levels, then rows of 2k + 1 values.
    const std::vector<double>& tv = dataSet.tangentialTables[t];
    // An empty table counts as k = 0 and then fails the size test below, since 0 + 1 > 0. The
    // limit of six keeps the columns inside the set: they end at 10 + 2 * 6 = 22, below 24. The
    // copies that follow rely on setupError not returning.
    const int k = tv.empty() ? 0 : truncateToInt(tv[0], "GMCONTACT_TANGENT_PROPS");
    if (k < 0 || k > kMaxTangentialLevels || static_cast<std::size_t>(k) + 1 > tv.size())
      setupError("GMCONTACT_TANGENT_PROPS keyword: table " + std::to_string(t + 1) + " gives " + std::to_string(k) +
                 " normal-traction levels; 0 to " + std::to_string(kMaxTangentialLevels) +
                 " levels, each with its values, are allowed. Exit...\n");
    tangentialLevels[t].assign(tv.begin() + 1, tv.begin() + 1 + k);
    const int width = 2 * k + 1;
    // Thirteen values with k = 2 leave 10 after the header, which is two rows of width 5; a
    // remainder is dropped.
    const std::size_t tRows = (tv.size() - k - 1) / width;
    for (int c = 0; c < width; ++c) {
      std::vector<double>& col = columns[kColumns * t + 10 + c];
      col.resize(tRows);
      for (std::size_t r = 0; r < tRows; ++r) col[r] = tv[k + 1 + r * width + c];
    }
    const std::vector<double>* derived[10] = {&columnA[t], &columnB[t],  &columnC[t],   &columnD[t],      &columnE[t],
                                              &ratioBA[t], &slopeAB[t], &curvatureAB[t], &slopeBA[t], &slopeRatio[t]};
    for (int c = 0; c < 10; ++c) columns[kColumns * t + c] = *derived[c];
  }
}

// xs must be non-empty and ascending. With xs = 0, 1, 2 the value 1.5 gives 1, an inner knot such
// as 1 belongs to the interval on its left and gives 0, and x = 0 is raised from -1 to 0 so that
// it is not taken for "below".
int TabulatedValues::interval(const std::vector<double>& xs, double x) {
  if (!(x >= xs.front())) return -1;  // below, or not a number
  if (x >= xs.back()) return -2;
  const auto it = std::lower_bound(xs.begin(), xs.end(), x);
  const int i = static_cast<int>(it - xs.begin()) - 1;
  return i < 0 ? 0 : i;
}

void TabulatedValues::lookupValue(int set, int xc, int yc, double x, double& out) const {
  const std::vector<double>& X = column(set, xc);
  const std::vector<double>& Y = column(set, yc);
  // Y may be longer than X, so the upper end reads Y at the last index of X and not Y.back().
  if (X.empty() || Y.size() < X.size()) return;
  const int i = interval(X, x);
  if (i == -1) {
    out = Y.front();
  } else if (i == -2) {
    out = Y[X.size() - 1];
  } else {
    out = Y[i] + (x - X[i]) * (Y[i + 1] - Y[i]) / (X[i + 1] - X[i]);
  }
}

void TabulatedValues::lookup(int set, int xc, int yc, const ADScalar& x, ADScalar& out) const {
  const std::vector<double>& X = column(set, xc);
  const std::vector<double>& Y = column(set, yc);
  if (X.empty() || Y.size() < X.size()) return;
  const int i = interval(X, x.val);
  if (i == -1) {
    out = Y.front();
  } else if (i == -2) {
    out = Y[X.size() - 1];
  } else {
    // The slope is a plain number, so the derivatives of out are those of x times the slope. At an
    // inner knot it is the slope of the segment on the left.
    const double slope = (Y[i + 1] - Y[i]) / (X[i + 1] - X[i]);
    out = (x - X[i]) * slope + Y[i];
  }
}
