#pragma once
// The fracture tables prepared for look-up: per table number one set of 24
// columns (set t, column c at 24 t + c): 0-4 the normal table, 5 B/A,
// 6 dA/dB, 7 d2A/dB2, 8 dB/dA, 9 d(B/A)/dB, 10 onwards the tangential table
// (jump magnitude, then two columns per normal-traction level; at most six).
#include <vector>

class ADScalar;
class GeomechanicalDataSet;

class TabulatedValues {
 public:
  static constexpr int kColumns = 24;
  static constexpr int kMaxTangentialLevels = 6;

  explicit TabulatedValues(GeomechanicalDataSet& dataSet);
  void build();

  // Piecewise-linear look-up of column yc against the ascending column xc of
  // a set: constant (no derivatives) outside the abscissas; an empty abscissa
  // column leaves out unchanged.
  void lookup(int set, int xc, int yc, const ADScalar& x, ADScalar& out) const;
  void lookupValue(int set, int xc, int yc, double x, double& out) const;

  const std::vector<double>& column(int set, int c) const { return columns[kColumns * set + c]; }

  int tableCount = 0;
  std::vector<std::vector<double>> columns;
  std::vector<std::vector<double>> columnA, columnB, columnC, columnD, columnE;
  std::vector<std::vector<double>> ratioBA, slopeAB, slopeRatio, curvatureAB, slopeBA;
  std::vector<int> rowCounts;
  std::vector<std::vector<double>> tangentialLevels;
  GeomechanicalDataSet& dataSet;

 private:
  // Index i of the interval [X_i, X_i+1] holding x, or -1 below / -2 at or above the range.
  static int interval(const std::vector<double>& xs, double x);
};
