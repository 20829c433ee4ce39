/*
 * Builds the component record of a cubic equation of state and turns pressure and temperature into
 * its coefficients. A working record is filled in a fixed order: library values, then the deck's
 * values over them, then the constants of the resulting type. Each coefficient evaluation first
 * gets the terms that depend on temperature alone, scales them by pressure, and then combines the
 * components pairwise. The temperature terms are kept between calls, so the methods that change
 * component data or constants drop them.
 */
#include "phase_equilibrium/CubicEos.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/DoublePair.h"
#include "core/Fatal.h"
#include "input/GlobalData.h"
#include "phase_equilibrium/ComponentLibrary.h"
#include "phase_equilibrium/PhaseFractionSolvers.h"

// A count of zero or less gives empty arrays. The slope arrays and the temperature scratch are not
// sized here but at their first use.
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
  coefA.assign(n, ADScalar(0.0));
  coefB.assign(n, ADScalar(0.0));
  coefAij.assign(n * n, ADScalar(0.0));
  aijValues.assign(n * n, 0.0);
  coVolume.assign(n, ADScalar(0.0));
}

CubicEos::CubicEos(const CubicEos& other) { copyFrom(other); }

CubicEos& CubicEos::operator=(const CubicEos& other) {
  if (this != &other) copyFrom(other);
  return *this;
}

// Members are copied by hand, so a new data member must be added here too. The private scratch is
// left out: the target may still hold terms of its former components, which is why the kept
// temperature is dropped at the end.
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
  coefA = o.coefA;
  coefB = o.coefB;
  coefAij = o.coefAij;
  aijValues = o.aijValues;
  coVolume = o.coVolume;
  alphaSlope = o.alphaSlope;
  lbcXi = o.lbcXi;
  coefficientPressure = o.coefficientPressure;
  coefficientTemperature = o.coefficientTemperature;
  coefBdP = o.coefBdP, coefBdT = o.coefBdT;
  coefAijdP = o.coefAijdP, coefAijdT = o.coefAijdT;
  // The derived delta terms always follow the copied deltas.
  deltaProductNeg = -(delta1 * delta2);
  deltaSum = delta1 + delta2;
  deltaDiff = delta1 - delta2;
  forgetTemperature();
}

// A NaN marks "nothing kept": its bits differ from those of every real temperature, so the next
// evaluation computes the terms afresh.
void CubicEos::forgetTemperature() {
  termsTemperature_ = std::numeric_limits<double>::quiet_NaN();
  termsSlopes_ = false;
  lbcTerms.temperature = std::numeric_limits<double>::quiet_NaN();
}

namespace {
template <class T>
void swapEntries(std::vector<T>& v, int a, int b) {
  // An empty array means the property was not given, and it must stay empty; an index outside a
  // shorter array leaves that array as it is.
  if (v.empty()) return;
  const auto n = static_cast<int>(v.size());
  if (a < 0 || b < 0 || a >= n || b >= n) return;
  std::swap(v[a], v[b]);
}
}  // namespace

// alphaSlope, lbcXi and the coefficients are not exchanged, so setEosConstants has to run again
// before the record is evaluated.
void CubicEos::swapComponents(int a, int b) {
  forgetTemperature();
  for (std::vector<double>* v : {&tc, &pc, &acentric, &mw, &zc, &vc, &shiftFactor, &volumeShift, &enthA, &enthB,
                                 &enthC, &enthD, &enthE, &enthF, &hvr, &ev, &cpg1, &cpg2, &cpg3, &cpg4, &cpl1,
                                 &cpl2, &cpl3, &cpl4, &hvapr, &tb, &vo, &tm, &hform, &gform})
    swapEntries(*v, a, b);
  swapEntries(componentNames, a, b);
  swapEntries(compId, a, b);
  if (nc > 0 && a >= 0 && b >= 0 && a < nc && b < nc && bic.size() == static_cast<std::size_t>(nc) * nc) {
    // Rows first, then columns, so that both indices of each pair are renamed. With nc = 3, a = 0,
    // b = 1, row 0 becomes (k10, k11, k12) and then (k11, k10, k12): the diagonal moves along and
    // the matrix stays symmetric.
    for (int j = 0; j < nc; ++j) std::swap(bic[a * nc + j], bic[b * nc + j]);
    for (int i = 0; i < nc; ++i) std::swap(bic[i * nc + a], bic[i * nc + b]);
  }
}

namespace {
// Both branches give the correctly rounded root in each lane, the same bits as std::sqrt on the
// single value.
DoublePair sqrtPair(DoublePair v) {
#if defined(__SSE2__)
  return static_cast<DoublePair>(_mm_sqrt_pd(static_cast<__m128d>(v)));
#else
  return DoublePair{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

constexpr double kGasConstant = 0.083143;          // L bar / (mol K), coefficients
constexpr double kGasConstantVolume = 0.08314299886;  // critical volume from ZCRIT

enum class AlphaForm { rk, soave, pengRobinson, none };

// Types 4 (PRE) and 10 (SRK+) take the formulas of their family with their own
// constants; GHCRK has no co-volume constant and gets none.
AlphaForm alphaForm(int eosType) {
  switch (eosType) {
    case 0: return AlphaForm::rk;
    case 1:
    case 10: return AlphaForm::soave;
    case 2:
    case 4: return AlphaForm::pengRobinson;
    default: return AlphaForm::none;
  }
}

// Replaces the whole array, its length included: a shorter source is not filled up from the
// target's old entries.
template <class T>
void overlay(std::vector<T>& target, const std::vector<T>& source) {
  if (!source.empty()) target = source;
}
}  // namespace

int CubicEos::lookupComponentLibrary(const std::vector<std::string>& names) {
  forgetTemperature();
  // Library entry per component; -1 stays for a name that is unknown or absent because names is
  // shorter than nc.
  std::vector<int> entry(static_cast<std::size_t>(nc), -1);
  for (int i = 0; i < nc; ++i) {
    if (static_cast<std::size_t>(i) >= names.size()) continue;
    const int j = findLibraryComponent(names[i].c_str());
    if (j < 0) continue;
    entry[i] = j;
    const LibraryComponent& c = libraryComponent(j);
    tc[i] = c.tc;
    pc[i] = c.pc;
    acentric[i] = c.acentric;
    mw[i] = c.mw;
    vc[i] = c.vc;
    vo[i] = -1.0;
    enthA[i] = c.enthA;
    enthB[i] = c.enthB;
    enthC[i] = c.enthC * 0.001;
    enthD[i] = c.enthD * 1e-6;
    enthE[i] = c.enthE * 1e-10;
    enthF[i] = c.enthF * 1e-14;
    hvr[i] = c.hvr;
    ev[i] = 0.38;
    cpg1[i] = c.cpg1;
    cpg2[i] = c.cpg2;
    cpg3[i] = c.cpg3;
    cpg4[i] = c.cpg4;
    cpl1[i] = cpl2[i] = cpl3[i] = cpl4[i] = 0.0;
    hvapr[i] = 0.0;
    tb[i] = c.tb;
    tm[i] = 0.0;
    const bool co2 = std::string(c.name) == "CO2", h2o = std::string(c.name) == "H2O";
    hform[i] = co2 ? -393.5 : h2o ? -258.8 : 0.0;
    gform[i] = co2 ? -394.4 : h2o ? -237.1 : 0.0;
    compId[i] = c.compId;
  }
  // Rows are appended to what the table already holds, so the lookup expects a record whose six
  // columns exist and are still empty, as the sizing constructor leaves them.
  appendSteamTable(steamTable);
  const double lbc[5] = {0.1023, 0.023364, 0.058533, -0.040758, 0.0093324};
  for (int k = 0; k < 5; ++k) lbcCoefficients[k] = lbc[k];
  lbcAlpha = 1.0;
  // Every pair of library components gets its interaction, whatever names
  // outside the library stand between them; pairs with such a name keep what
  // they hold, for the deck to give.
  bool allFound = true;
  // With components 0 and 2 known and 1 unknown, the pairs 00, 02, 20 and 22 are written, row and
  // column 1 stay as they were, and the result is -1.
  for (int i = 0; i < nc; ++i) {
    if (entry[i] < 0) {
      allFound = false;
      continue;
    }
    for (int j = 0; j < nc; ++j)
      if (entry[j] >= 0) bic[static_cast<std::size_t>(i) * nc + j] = libraryInteraction(entry[i], entry[j]);
  }
  return allFound ? 0 : -1;
}

void CubicEos::overwriteFromInput(const CubicEos& in) {
  forgetTemperature();
  // An unset type (-1) in the deck's record keeps the type chosen before.
  if (in.eosType >= 0) eosType = in.eosType;
  overlay(bic, in.bic);
  overlay(tc, in.tc);
  overlay(pc, in.pc);
  overlay(acentric, in.acentric);
  overlay(mw, in.mw);
  overlay(vc, in.vc);
  overlay(shiftFactor, in.shiftFactor);
  overlay(componentNames, in.componentNames);
  for (auto [t, s] : {std::pair{&enthA, &in.enthA}, {&enthB, &in.enthB}, {&enthC, &in.enthC}, {&enthD, &in.enthD},
                      {&enthE, &in.enthE}, {&enthF, &in.enthF}, {&hvr, &in.hvr}, {&ev, &in.ev}, {&cpg1, &in.cpg1},
                      {&cpg2, &in.cpg2}, {&cpg3, &in.cpg3}, {&cpg4, &in.cpg4}, {&cpl1, &in.cpl1}, {&cpl2, &in.cpl2},
                      {&cpl3, &in.cpl3}, {&cpl4, &in.cpl4}, {&hvapr, &in.hvapr}, {&tb, &in.tb}, {&vo, &in.vo},
                      {&tm, &in.tm}, {&hform, &in.hform}, {&gform, &in.gform}})
    overlay(*t, *s);
  // One given column replaces the table as a whole, so library and deck columns are never mixed; a
  // column the deck left out ends up empty.
  bool steamGiven = false;
  for (const std::vector<double>& column : in.steamTable) steamGiven = steamGiven || !column.empty();
  if (steamGiven) steamTable = in.steamTable;
  overlay(compId, in.compId);
  // Must follow the overlay of tc and pc, since vc = zc R Tc / Pc has to use the deck's critical
  // values. With zc = 0.3, Tc = 300 K and Pc = 50 bar, vc becomes 0.3 * 0.083143 * 6, about 0.1497
  // L/mol. Components beyond the end of zc keep their vc.
  if (!in.zc.empty()) {
    zc = in.zc;
    vc.resize(static_cast<std::size_t>(nc));
    for (int i = 0; i < nc && static_cast<std::size_t>(i) < zc.size(); ++i)
      vc[i] = zc[i] * kGasConstantVolume * tc[i] / pc[i];
  }
}

// The switch leaves by its default before anything is written. Type 0 sets no slope function
// because its alpha does not use alphaSlope. Type 3 leaves omegaB and alphaSlope at their old
// values, and the coefficient methods return false for it.
int CubicEos::setEosConstants() {
  const double sqrt2 = std::sqrt(2.0);
  auto soave = [](double w) { return 0.48 + 1.574 * w - 0.176 * w * w; };
  auto pengRobinson = [](double w) { return 0.37464 + 1.54226 * w - 0.26992 * w * w; };
  double (*slope)(double) = nullptr;
  switch (eosType) {
    case 0:
      delta1 = 0.0, delta2 = 1.0, omegaA = 0.4274802, omegaB = 0.08664035;
      break;
    case 1:
    case 10:
      delta1 = 0.0, delta2 = 1.0, omegaA = 0.4274802, omegaB = 0.08664035;
      slope = soave;
      break;
    case 2:
      delta1 = 1.0 + sqrt2, delta2 = 1.0 - sqrt2, omegaA = 0.4572355, omegaB = 0.07779607;
      slope = pengRobinson;
      break;
    case 3:
      delta1 = 0.0, delta2 = 1.0, omegaA = 0.4274802;
      break;
    case 4:
      delta1 = 1.0 + sqrt2, delta2 = 1.0 - sqrt2, omegaA = 0.457235529, omegaB = 0.07796074;
      slope = pengRobinson;
      break;
    default:
      return -1;
  }
  // The slope of alpha in sqrt(Tr) depends on the acentric factor alone, so it is computed once
  // here. For type 2 and a factor of 0.225 it is 0.37464 + 0.34701 - 0.01366, about 0.708.
  if (slope)
    for (int i = 0; i < nc; ++i) alphaSlope[i] = slope(acentric[i]);
  // For the Peng-Robinson deltas, 1 + sqrt2 and 1 - sqrt2, these are 1, 2 and 2 sqrt2; for the
  // deltas 0 and 1 they are 0, 1 and -1.
  deltaProductNeg = -(delta1 * delta2);
  deltaSum = delta1 + delta2;
  deltaDiff = delta1 - delta2;
  // Reads tc, mw and pc, so it must come after the overlay. A zero mw or pc does not stop the run
  // here but gives an infinity or NaN; checkComponentData is what reports such a component.
  for (int i = 0; i < nc; ++i) lbcXi[i] = std::pow(tc[i], 1.0 / 6.0) * std::pow(mw[i], -0.5) * std::pow(pc[i], -2.0 / 3.0);
  // The omegas and slopes may have changed while the temperature has not, so terms kept for it
  // would be out of date.
  forgetTemperature();
  return 0;
}

void CubicEos::checkComponentData() const {
  for (int i = 0; i < nc; ++i) {
    const auto at = static_cast<std::size_t>(i);
    // The size tests come first because an array from the deck may be shorter than nc. Written as
    // "greater than 0", the test also rejects a NaN.
    const bool ok = at < tc.size() && at < pc.size() && at < mw.size() && tc[i] > 0.0 && pc[i] > 0.0 && mw[i] > 0.0;
    if (ok) continue;
    const std::string name = at < componentNames.size() && !componentNames[i].empty()
                                 ? "\"" + componentNames[i] + "\""
                                 : "number " + std::to_string(i + 1);
    fatalError(1, "Component " + name +
                      " is not in the component library and the deck does not give it a positive critical "
                      "temperature (TCRIT), critical pressure (PCRIT) and molar weight (MW). Exit...\n");
  }
}

void CubicEos::temperatureTerms(double T, bool slopes) {
  // Compared bit by bit, without a tolerance: the smallest change of T recomputes. Terms kept with
  // slopes also serve a call without them, but a call that needs slopes after a plain one computes
  // everything again.
  const bool same = std::bit_cast<uint64_t>(T) == std::bit_cast<uint64_t>(termsTemperature_);
  if (same && (termsSlopes_ || !slopes)) return;
  const auto n = static_cast<std::size_t>(nc);
  if (tr_.size() != n) {
    tr_.assign(n, 0.0), w_.assign(n, 0.0), h_.assign(n, 0.0), dw_.assign(n, 0.0), aValues_.assign(n, 0.0);
    dAdP_.assign(n, 0.0), dAdT_.assign(n, 0.0), dBdP_.assign(n, 0.0), dBdT_.assign(n, 0.0);
  }
  const bool rk = alphaForm(eosType) == AlphaForm::rk;
  for (int i = 0; i < nc; ++i) {
    // With Tr = 0.64, a slope of 0.5 and the type 2 constants, s = 1 + 0.5 * 0.2 = 1.1, alphaOmega
    // = 0.4572 * 1.21 = 0.5533, w = 0.5533 / 0.4096 = 1.351 and h = 0.0778 / 0.64 = 0.1216.
    // Multiplied by the reduced pressure, w and h give A_i and B_i.
    const double tr = T / tc[i];
    const double sqrtTr = std::sqrt(tr);
    const double s = rk ? 0.0 : 1.0 + alphaSlope[i] * (1.0 - sqrtTr);
    const double alphaOmega = rk ? omegaA / sqrtTr : omegaA * s * s;  // alpha * Omega_a
    const double w = alphaOmega / (tr * tr);
    const double h = omegaB / tr;
    tr_[i] = tr, w_[i] = w, h_[i] = h;
    // The slopes cost most of the divisions: the plain coefficients (every
    // flash) go without them.
    if (!slopes) continue;
    // The Tr-derivative of alpha * Omega_a.
    const double dAlphaOmega = rk ? -0.5 * alphaOmega / tr : 2.0 * omegaA * s * (-alphaSlope[i] * 0.5 / sqrtTr);
    // The quotient rule on w = alphaOmega / Tr^2.
    dw_[i] = dAlphaOmega / (tr * tr) - 2.0 * w / tr;
    // A_i and B_i are linear in P, so their pressure slopes hold at any pressure and can be kept
    // with the temperature. The temperature slopes scale with P and are left to
    // computeComponentTerms.
    dAdP_[i] = w / pc[i];
    dBdP_[i] = h / pc[i];
  }
  termsTemperature_ = T;
  termsSlopes_ = slopes;
}

bool CubicEos::computeComponentTerms(double P, double T, bool slopes, bool temperatureSlopes) {
  if (alphaForm(eosType) == AlphaForm::none) return false;
  temperatureTerms(T, slopes);
  // dw_ is only filled when slopes are asked for, so temperature slopes without them are ruled
  // out.
  temperatureSlopes = slopes && temperatureSlopes;
  for (int i = 0; i < nc; ++i) {
    const double pr = P / pc[i], tr = tr_[i], w = w_[i], h = h_[i];
    // Only the value is set; a derivative list from earlier stays in coefA and coefB until the
    // callers clear it. aValues_ holds the same numbers side by side for the pair loads.
    coefA[i].val = aValues_[i] = w * pr;
    coefB[i].val = h * pr;
    coVolume[i] = tc[i] * omegaB * kGasConstant / pc[i];
    volumeShift[i] = shiftFactor[i] * coVolume[i].val;
    if (!temperatureSlopes) continue;
    dAdT_[i] = pr * dw_[i] / tc[i];
    // h = omegaB / Tr has the Tr-derivative -h / Tr; the division by tc turns it into one with
    // respect to T.
    dBdT_[i] = -pr * h / tr / tc[i];
  }
  return true;
}

// The slope arrays coefBdP, coefBdT, coefAijdP and coefAijdT are not updated here: they belong to
// the last computeCoefficientDerivatives call.
bool CubicEos::computeCoefficients(double P, double T) {
  if (!computeComponentTerms(P, T, false, false)) return false;
  coefficientPressure = P;
  coefficientTemperature = T;
  for (int i = 0; i < nc; ++i) {
    coefA[i].derivs.clear();
    coefB[i].derivs.clear();
  }
  // Only the upper half of bic, diagonal included, is read, and the result is mirrored. With A_i =
  // 0.4, A_j = 0.9 and k_ij = 0.1, A_ij = 0.9 * sqrt(0.36) = 0.54.
  for (int i = 0; i < nc; ++i) {
    for (int j = i; j < nc; ++j) {
      const std::size_t ij = static_cast<std::size_t>(i) * nc + j, ji = static_cast<std::size_t>(j) * nc + i;
      ADScalar& a = coefAij[ij];
      a = (1.0 - bic[ij]) * std::sqrt(coefA[i].val * coefA[j].val);
      aijValues[ij] = aijValues[ji] = a.val;
      if (j > i) coefAij[ji] = a.val;
    }
  }
  return true;
}

// The coefficients get values and slopes, no derivative lists: the property
// kernels chain the slopes with the lists of P and T once per output, and
// nc x nc lists built here were never read. A temperature without a list
// (isothermal) leaves the temperature slopes 0: they would reach no output.
bool CubicEos::computeCoefficientDerivatives(const ADScalar& P, const ADScalar& T) {
  const bool temperatureSlopes = !T.derivs.empty();
  if (!computeComponentTerms(P.val, T.val, true, temperatureSlopes)) return false;
  coefficientPressure = P;
  coefficientTemperature = T;
  const auto n = static_cast<std::size_t>(nc);
  // True at the first call and after a change of the component count; the four arrays are always
  // sized together.
  if (coefAijdP.size() != n * n) {
    coefBdP.assign(n, 0.0), coefBdT.assign(n, 0.0), coefAijdP.assign(n * n, 0.0), coefAijdT.assign(n * n, 0.0);
  }
  // An earlier call with a temperature list may have left slopes, and the loops below skip these
  // arrays.
  if (!temperatureSlopes) {
    std::fill(coefBdT.begin(), coefBdT.end(), 0.0);
    std::fill(coefAijdT.begin(), coefAijdT.end(), 0.0);
  }
  for (int i = 0; i < nc; ++i) {
    coefA[i].derivs.clear();
    coefB[i].derivs.clear();
    coefBdP[i] = dBdP_[i];
    if (temperatureSlopes) coefBdT[i] = dBdT_[i];
  }
  // Row i from the diagonal on, two neighbours j, j + 1 at a time (each lane
  // the scalar operations: the same bits), mirrored into column i.
  const double* a = aValues_.data();
  const DoublePair zero = {0.0, 0.0}, one = {1.0, 1.0}, half = {0.5, 0.5};
  for (int i = 0; i < nc; ++i) {
    const double ai = a[i];
    const DoublePair aii = {ai, ai}, dPi = {dAdP_[i], dAdP_[i]}, dTi = {dAdT_[i], dAdT_[i]};
    int j = i;
    // For nc = 5, row 0 takes the pairs (0,1) and (2,3) and leaves 4 to the scalar loop; row 1
    // takes (1,2) and (3,4) and leaves nothing.
    for (; j + 2 <= nc; j += 2) {
      const std::size_t ij = static_cast<std::size_t>(i) * nc + j;
      const DoublePair aj = loadPair(a + j), k = one - loadPair(&bic[ij]);
      // The root is 0 when either A is, for instance at P = 0. The slope factor is then set to 0
      // lane by lane, since dividing by the root would put an infinity or NaN into the slopes.
      const DoublePair root = sqrtPair(aii * aj);
      // dA_ij = k / (2 root) (A_j dA_i + A_i dA_j), with dA = dA/dP dP + dA/dT dT
      const DoublePair c = root > zero ? half * k / root : zero;
      // With A_i = 0.4, A_j = 0.9, k = 0.9 and P = 10, c = 0.45 / 0.6 = 0.75, the pressure slopes
      // of the two are 0.04 and 0.09, and dP = 0.75 * (0.036 + 0.036) = 0.054. That is A_ij / P,
      // as A_ij is linear in P.
      const DoublePair value = k * root, dP = c * (aj * dPi + aii * loadPair(&dAdP_[j]));
      storePair(&aijValues[ij], value);
      storePair(&coefAijdP[ij], dP);
      // The mirrored elements lie nc apart and coefAij holds ADScalar objects, so these are
      // written one at a time. They fall on or below the diagonal, where no later row overwrites
      // them.
      for (int l = 0; l < 2; ++l) {
        const std::size_t ji = static_cast<std::size_t>(j + l) * nc + i;
        coefAij[ij + l] = value[l];
        coefAij[ji] = value[l];
        aijValues[ji] = value[l];
        coefAijdP[ji] = dP[l];
      }
      if (!temperatureSlopes) continue;
      const DoublePair dT = c * (aj * dTi + aii * loadPair(&dAdT_[j]));
      storePair(&coefAijdT[ij], dT);
      coefAijdT[static_cast<std::size_t>(j) * nc + i] = dT[0];
      coefAijdT[static_cast<std::size_t>(j + 1) * nc + i] = dT[1];
    }
    // At most one j is left. The operations and their order must match the pair loop, or a
    // component's result would depend on whether its place in the row is paired.
    for (; j < nc; ++j) {
      const std::size_t ij = static_cast<std::size_t>(i) * nc + j, ji = static_cast<std::size_t>(j) * nc + i;
      const double aj = a[j], k = 1.0 - bic[ij];
      const double root = std::sqrt(ai * aj);
      const double c = root > 0.0 ? 0.5 * k / root : 0.0;
      coefAij[ij] = k * root;
      coefAij[ji] = coefAij[ij].val;
      aijValues[ij] = aijValues[ji] = coefAij[ij].val;
      coefAijdP[ij] = coefAijdP[ji] = c * (aj * dAdP_[i] + ai * dAdP_[j]);
      if (temperatureSlopes) coefAijdT[ij] = coefAijdT[ji] = c * (aj * dAdT_[i] + ai * dAdT_[j]);
    }
  }
  return true;
}

// The order matters: type 2 is only a default that the deck may replace, the deck's data must land
// on top of the library's, and the constants need the final type and data.
CubicEos workingCubicEos(int nc, const std::vector<std::string>& names, const CubicEos& input) {
  CubicEos e(nc);
  e.eosType = 2;
  e.lookupComponentLibrary(names);
  e.overwriteFromInput(input);
  e.setEosConstants();
  return e;
}

namespace {
// Fluid-model codes of the MODEL keyword.
constexpr int kBlackOil = 1, kDeadOil = 2, kKValue = 3;
}  // namespace

void checkEquilibriumInput(const GlobalData& g) {
  const int model = g.control.fluidModel, nc = g.fluid.nc, np = g.fluid.np;
  // Black-oil and dead-oil runs skip all the checks; a K-value run still gets the combination
  // limit below, which applies from two phases on.
  if (model == kBlackOil || model == kDeadOil || nc <= 0) return;
  if (np >= 2) NuBoundsSolver::requireCombinationLimit(np, nc);
  if (model == kKValue) return;  // no component data: the tables stand in
  // At most nc names are taken; fewer are accepted, and the lookup treats the rest as unknown.
  std::vector<std::string> names(g.fluid.componentNames.begin(),
                                 g.fluid.componentNames.begin() +
                                     std::min<std::size_t>(g.fluid.componentNames.size(), static_cast<std::size_t>(nc)));
  // This record serves the check alone and is dropped on return; it is built like the fluid's own,
  // so library data count as given.
  CubicEos e = workingCubicEos(nc, names, g.fluid.eos);
  // The lookup does not fill componentNames, so without this step the error message could only
  // give the component's number.
  for (std::size_t i = 0; i < names.size() && i < e.componentNames.size(); ++i)
    if (e.componentNames[i].empty()) e.componentNames[i] = names[i];
  e.checkComponentData();
}
