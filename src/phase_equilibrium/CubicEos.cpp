#include "phase_equilibrium/CubicEos.h"

#include <utility>

CubicEos::CubicEos(int componentCount) : nc(componentCount) {
  const std::size_t n = componentCount > 0 ? static_cast<std::size_t>(componentCount) : 0;
  for (std::vector<double>* v : {&tc, &pc, &acentric, &mw, &zc, &vc, &shiftFactor, &volumeShift, &enthA, &enthB,
                                 &enthC, &enthD, &enthE, &enthF, &hvr, &ev, &cpg1, &cpg2, &cpg3, &cpg4, &cpl1,
                                 &cpl2, &cpl3, &cpl4, &hvapr, &tb, &vo, &tm, &hform, &gform, &alphaSlope, &lbcXi})
    v->assign(n, 0.0);
  bic.assign(n * n, 0.0);
  componentNames.assign(n, std::string());
  compId.assign(n, 0);
  steamTable.assign(6, std::vector<double>());
}

CubicEos::CubicEos(const CubicEos& other) { copyFrom(other); }

CubicEos& CubicEos::operator=(const CubicEos& other) {
  if (this != &other) copyFrom(other);
  return *this;
}

void CubicEos::copyFrom(const CubicEos& o) {
  nc = o.nc;
  eosType = o.eosType;
  tc = o.tc;
  pc = o.pc;
  acentric = o.acentric;
  bic = o.bic;
  mw = o.mw;
  zc = o.zc;
  vc = o.vc;
  shiftFactor = o.shiftFactor;
  volumeShift = o.volumeShift;
  componentNames = o.componentNames;
  enthA = o.enthA, enthB = o.enthB, enthC = o.enthC, enthD = o.enthD, enthE = o.enthE, enthF = o.enthF;
  hvr = o.hvr, ev = o.ev;
  cpg1 = o.cpg1, cpg2 = o.cpg2, cpg3 = o.cpg3, cpg4 = o.cpg4;
  cpl1 = o.cpl1, cpl2 = o.cpl2, cpl3 = o.cpl3, cpl4 = o.cpl4;
  hvapr = o.hvapr;
  tb = o.tb;
  vo = o.vo;
  tm = o.tm;
  hform = o.hform;
  gform = o.gform;
  compId = o.compId;
  steamTable = o.steamTable;
  for (int i = 0; i < 5; ++i) lbcCoefficients[i] = o.lbcCoefficients[i];
  lbcAlpha = o.lbcAlpha;
  delta1 = o.delta1;
  delta2 = o.delta2;
  omegaA = o.omegaA;
  omegaB = o.omegaB;
  alphaSlope = o.alphaSlope;
  lbcXi = o.lbcXi;
  // The derived delta terms always follow the copied deltas.
  deltaProductNeg = -(delta1 * delta2);
  deltaSum = delta1 + delta2;
  deltaDiff = delta1 - delta2;
}

namespace {
template <class T>
void swapEntries(std::vector<T>& v, int a, int b) {
  if (v.empty()) return;
  const auto n = static_cast<int>(v.size());
  if (a < 0 || b < 0 || a >= n || b >= n) return;
  std::swap(v[a], v[b]);
}
}  // namespace

void CubicEos::swapComponents(int a, int b) {
  for (std::vector<double>* v : {&tc, &pc, &acentric, &mw, &zc, &vc, &shiftFactor, &volumeShift, &enthA, &enthB,
                                 &enthC, &enthD, &enthE, &enthF, &hvr, &ev, &cpg1, &cpg2, &cpg3, &cpg4, &cpl1,
                                 &cpl2, &cpl3, &cpl4, &hvapr, &tb, &vo, &tm, &hform, &gform})
    swapEntries(*v, a, b);
  swapEntries(componentNames, a, b);
  swapEntries(compId, a, b);
  if (nc > 0 && a >= 0 && b >= 0 && a < nc && b < nc && bic.size() == static_cast<std::size_t>(nc) * nc) {
    for (int j = 0; j < nc; ++j) std::swap(bic[a * nc + j], bic[b * nc + j]);
    for (int i = 0; i < nc; ++i) std::swap(bic[i * nc + a], bic[i * nc + b]);
  }
}
