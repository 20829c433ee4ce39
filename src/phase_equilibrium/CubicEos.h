#pragma once
// Component data and the cubic equation-of-state choice. The input record
// (held by FluidInputData) starts empty: an empty vector means the deck did
// not give that property.
#include <string>
#include <vector>

class CubicEos {
 public:
  CubicEos() = default;
  // Working record sized for nc components.
  explicit CubicEos(int componentCount);
  CubicEos(const CubicEos& other);
  CubicEos& operator=(const CubicEos& other);
  ~CubicEos() = default;

  // Exchanges components a and b in every non-empty per-component array and
  // in the rows and columns of the interaction matrix.
  void swapComponents(int a, int b);

  int nc = 0;
  int eosType = -1;  // RK 0, SRK 1, PR 2, GHCRK 3, PRE 4, SRK+ 10; -1 unset
  std::vector<double> tc;
  std::vector<double> pc;
  std::vector<double> acentric;
  std::vector<double> bic;  // nc x nc, row-major
  std::vector<double> mw;
  std::vector<double> zc;
  std::vector<double> vc;
  std::vector<double> shiftFactor;
  std::vector<double> volumeShift;
  std::vector<std::string> componentNames;
  std::vector<double> enthA, enthB, enthC, enthD, enthE, enthF;
  std::vector<double> hvr, ev;
  std::vector<double> cpg1, cpg2, cpg3, cpg4;
  std::vector<double> cpl1, cpl2, cpl3, cpl4;
  std::vector<double> hvapr;
  std::vector<double> tb;
  std::vector<double> vo;
  std::vector<double> tm;
  std::vector<double> hform;
  std::vector<double> gform;
  std::vector<int> compId;
  std::vector<std::vector<double>> steamTable;  // six columns
  double lbcCoefficients[5] = {0, 0, 0, 0, 0};
  double lbcAlpha = 0.0;  // the ALPHALBC switch: 1.0 when given
  double delta1 = 0.0, delta2 = 0.0;
  double omegaA = 0.0, omegaB = 0.0;
  double deltaProductNeg = 0.0, deltaSum = 0.0, deltaDiff = 0.0;
  std::vector<double> alphaSlope;
  std::vector<double> lbcXi;

 private:
  void copyFrom(const CubicEos& other);
};
