// Component and equation-of-state keywords.
#include "input/Keywords.h"

#include <cmath>
#include <istream>
#include <limits>
#include <string>
#include <vector>

#include "core/Fatal.h"
#include "input/DeckLocation.h"
#include "input/InputSection.h"
#include "input/ItemLayouts.h"
#include "input/Tokenizer.h"
#include "input/ValueChecks.h"

namespace {
constexpr ValueRange kEosTolerance{"tolerance", 1e-14, 0.1};

template <class T>
void requireCount(const std::vector<T>& values, const char* keyword, int n) {
  if (!checkParameterCount(values, keyword, n)) fatalExit(1);
}

// Rows of one temperature followed by nc viscosities. A value lost or added
// would shift every later value into the wrong component and row, and the
// look-up brackets on rising temperatures.
void readViscosityTable(std::istream& in, const char* keyword, int nc, std::vector<double>& temperatures,
                        std::vector<std::vector<double>>& table) {
  std::vector<double> v;
  const int width = nc < 0 ? 1 : nc + 1;
  readTable(in, keyword, width, v);
  const std::size_t w = static_cast<std::size_t>(width), rows = v.size() / w;
  temperatures.resize(rows);
  for (std::size_t r = 0; r < rows; ++r) temperatures[r] = v[r * w];
  checkColumnRange(v, width, 0, keyword, {"temperature (K)", 0.0, 1e4, true});
  checkKelvin(temperatures, keyword);
  checkColumnRises(v, width, 0, keyword, "temperature");
  for (int k = 1; k < width; ++k) checkColumnRange(v, width, k, keyword, {"viscosity (cP)", 1e-6, 1e6});
  table.assign(rows, std::vector<double>(w - 1, 0.0));
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t k = 0; k + 1 < w; ++k) table[r][k] = v[r * w + 1 + k];
}

int eosTypeCode(const std::string& word) {
  static const struct {
    const char* name;
    int code;
  } types[] = {{"RK", 0}, {"SRK", 1}, {"PR", 2}, {"PRE", 4}, {"GHCRK", 3}, {"SRK+", 10}};
  // GHCRK has no co-volume constant, so its cubic has no coefficients: it is
  // refused here rather than flashed with zeros.
  for (const auto& t : types)
    if (word == t.name && t.code != 3) return t.code;
  fatalError(1, "EOS type is specified incorrectly. Please use RK, SRK or PR.\n");
}
}  // namespace

void Keywords::COMPSKeyword() {
  FluidInputData& f = currentSection->fluid;
  readStrings(*currentStream, f.eos.componentNames);
  const int n = f.nc + currentSection->reactions.ionCount;
  // One name stands for every component; of several, a name given twice
  // would be one component counted as two.
  const bool oneName = f.eos.componentNames.size() == 1;
  expandOneOrN(f.eos.componentNames, n);
  for (int i = 0; !oneName && i < n && i < static_cast<int>(f.eos.componentNames.size()); ++i)
    for (int j = 0; j < i; ++j)
      if (f.eos.componentNames[static_cast<std::size_t>(i)] == f.eos.componentNames[static_cast<std::size_t>(j)])
        fatalError(1, keywordLocation() + "COMPS keyword: component " + f.eos.componentNames[static_cast<std::size_t>(i)] +
                          " is named twice (items " + std::to_string(j + 1) + " and " + std::to_string(i + 1) +
                          "). Exit...\n");
  f.eos.nc = f.nc;
  f.componentNames.assign(f.eos.componentNames.begin(), f.eos.componentNames.begin() + n);
}

void Keywords::PROPERTIESDVEKeyword() {
  FluidInputData& f = currentSection->fluid;
  std::vector<int> v;
  readInts(*currentStream, v);
  requireCount(v, "PROPERTIESDVE", 3);
  if (static_cast<int>(f.propertySelection.size()) < f.np) f.propertySelection.resize(f.np, std::vector<int>(3, -1));
  for (int i = 0; i < f.np; ++i) {
    for (int j = 0; j < 3; ++j) {
      const std::size_t k = static_cast<std::size_t>(3 * i + j);
      // Three codes per phase: a short list stops here instead of reading past its end.
      if (k >= v.size()) requireCount(v, "PROPERTIESDVE", 3 * f.np);
      if (v[k] < 0 || v[k] > 2)
        fatalError(1, "PROPERTIESDVE keyword: parameters have to be between 0 and 2. Exit...\n");
      f.propertySelection[i][j] = v[k];
    }
  }
}

void Keywords::WOSYSKeyword() {
  FluidInputData& f = currentSection->fluid;
  f.nc = 2;
  f.np = 2;
  GridInputData& g = currentSection->grid;
  g.composition.assign(2 * static_cast<std::size_t>(g.nb < 0 ? 0 : g.nb), 1.0);
}

void Keywords::DENSITYKeyword() {
  FluidInputData& f = currentSection->fluid;
  std::vector<double> v = {f.oilPvt.surfaceDensity,  f.waterPvt.surfaceDensity, f.gasPvt.surfaceDensity,
                           f.oilPvt.linearDensity,   f.gasPvt.linearDensity,    f.waterPvt.linearDensity};
  // The surface densities start unset, so those the deck leaves out are known.
  const double unset = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> before(v.begin(), v.begin() + 3);
  for (int i = 0; i < 3; ++i) v[i] = unset;
  readDoubles(*currentStream, v);
  checkUnreadValues(v.size(), "DENSITY");
  for (int i = 0; i < 3; ++i) {
    if (std::isnan(v[i])) v[i] = before[i];
    else f.densityGiven[i] = true;
  }
  // A density of 0 divides the phase volumes by zero, and one of 1e-16 gives
  // NaN masses; no fluid at surface conditions is lighter than hydrogen
  // (0.085 kg/m3). The linear terms, when given, only need to be finite.
  std::vector<double> surface(v.begin(), v.begin() + 3), linear(v.begin() + 3, v.begin() + 6);
  checkRange(surface, "DENSITY", {"surface density", 0.01, 2e4});
  checkRange(linear, "DENSITY", {"linear density", -2e4, 2e4});
  f.oilPvt.setConstant("SurfaceDensity", v[0]);
  f.waterPvt.setConstant("SurfaceDensity", v[1]);
  f.gasPvt.setConstant("SurfaceDensity", v[2]);
  f.oilPvt.setConstant("LinearDensity", v[3]);
  f.gasPvt.setConstant("LinearDensity", v[4]);
  f.waterPvt.setConstant("LinearDensity", v[5]);
}

void Keywords::ENTPVTKeyword() {
  FluidInputData& f = currentSection->fluid;
  std::vector<double> v(4, 0.0);
  readDoubles(*currentStream, v);
  checkUnreadValues(v.size(), "ENTPVT");
  checkRange({v[0]}, "ENTPVT", {"reference temperature", 0.0, 1e4});
  // Heat capacities per kg of each phase: a negative one makes the energy
  // fall as the phase warms.
  checkRange({v[1], v[2], v[3]}, "ENTPVT", {"heat capacity", 0.0, 1e3});
  for (PVTPhase* p : {&f.oilPvt, &f.gasPvt, &f.waterPvt}) p->setConstant("TemperatureReference", v[0]);
  f.oilPvt.setConstant("HeatConstant", v[1]);
  f.gasPvt.setConstant("HeatConstant", v[2]);
  f.waterPvt.setConstant("HeatConstant", v[3]);
}

void Keywords::SCONDKeyword() {
  FluidInputData& f = currentSection->fluid;
  std::vector<double> v = {f.pres_sc, f.temp_sc, f.grav};
  readDoubles(*currentStream, v);
  checkUnreadValues(v.size(), "SCOND");
  f.pres_sc = v[0];
  f.temp_sc = v[1];
  f.grav = v[2];
}

void Keywords::EOSKeyword() {
  FluidInputData& f = currentSection->fluid;
  std::vector<std::string> w;
  readStrings(*currentStream, w);
  requireCount(w, "EOS", 1);
  f.eos.eosType = eosTypeCode(w[0]);
  f.eos.nc = f.nc;
  if (w.size() > 1 && !parseValueOrDefault(w[1], f.eosTolerance, true))
    fatalError(1, "EOS tolerance is specified incorrectly. Exit...\n");
  if (w.size() > 2 && !parseValueOrDefault(w[2], f.ssiTolerance, true))
    fatalError(1, "EOS SSI tolerance is specified incorrectly. Exit...\n");
  if (w.size() > 3 && !parseValueOrDefault(w[3], f.eosMaxIterations, true, true))
    fatalError(1, "EOS maximum iterations number is specified incorrectly. Exit...\n");
  if (w.size() > 4 && !parseValueOrDefault(w[4], f.minTpd, true))
    fatalError(1, "Min TPD for stability test is specified incorrectly. Exit...\n");
  // Settings no flash can meet: a relative change below the round-off of
  // the fugacities (1e-16, 0), or too few iterations to leave the start.
  // Each turned a two-phase cell single-phase without a word.
  checkItemRange(f.eosTolerance, "EOS", 2, kEosTolerance);
  // The substitution's tolerance is also that of its phase-fraction solve,
  // which stops short of 1e-14.
  checkItemRange(f.ssiTolerance, "EOS", 3, {"SSI tolerance", 1e-12, 1.0});
  checkItemRange(f.eosMaxIterations, "EOS", 4, {"maximum iteration count", 10.0, 1e5});
  // Above it every trial phase would count as the feed itself.
  checkItemRange(f.minTpd, "EOS", 5, {"smallest tangent-plane distance", 0.0, 0.01});
}

void Keywords::ZCRITKeyword() {
  FluidInputData& f = currentSection->fluid;
  CubicEos& e = f.eos;
  const std::size_t nc = f.nc < 0 ? 0 : static_cast<std::size_t>(f.nc);
  // Shorter PCRIT/TCRIT lists count as missing: the volumes need one of each per component.
  if (e.pc.empty() || e.tc.empty() || e.pc.size() < nc || e.tc.size() < nc)
    fatalError(1, keywordLocation() + "PCRIT and TCRIT keywords need to specified before ZCRIT. \n");
  e.zc.clear();
  readDoubles(*currentStream, e.zc);
  requireCount(e.zc, "ZCRIT", f.nc);
  e.vc.resize(nc);
  for (std::size_t i = 0; i < nc; ++i) e.vc[i] = e.zc[i] * 0.08314299886 * e.tc[i] / e.pc[i];
  e.nc = f.nc;
}

void Keywords::BICKeyword() {
  FluidInputData& f = currentSection->fluid;
  const int nc = f.nc < 0 ? 0 : f.nc;
  std::vector<double> v;
  readDoubles(*currentStream, v);
  const int need = nc * (nc - 1) / 2;
  if (static_cast<int>(v.size()) != need)
    fatalError(1, keywordLocation() + "BIC is specified incorrectly. You need to identify " + std::to_string(need) +
                      "entries.\n");
  std::vector<double>& m = f.eos.bic;
  m.assign(static_cast<std::size_t>(nc) * nc, 0.0);
  std::size_t k = 0;
  for (int i = 1; i < nc; ++i)
    for (int j = 0; j < i; ++j) m[i * nc + j] = m[j * nc + i] = v[k++];
  f.eos.nc = f.nc;
}

void Keywords::OILVISCKeyword() {
  FluidInputData& f = currentSection->fluid;
  readViscosityTable(*currentStream, "OILVISC", f.nc, f.oilViscTemperatures, f.oilViscTable);
}

void Keywords::GASVISCKeyword() {
  FluidInputData& f = currentSection->fluid;
  readViscosityTable(*currentStream, "GASVISC", f.nc, f.gasViscTemperatures, f.gasViscTable);
}

void Keywords::WATERVISCKeyword() {
  FluidInputData& f = currentSection->fluid;
  readViscosityTable(*currentStream, "WATERVISC", f.nc, f.waterViscTemperatures, f.waterViscTable);
}

void Keywords::MOLDENCMGKeyword() {
  FluidInputData& f = currentSection->fluid;
  const int nc = f.nc < 0 ? 0 : f.nc;
  std::vector<double> v;
  readDoubles(*currentStream, v);
  if (static_cast<int>(v.size()) != 2 * nc)
    fatalError(1, "MOLDENCMG is specified incorrectly. You need to identify " + std::to_string(2 * nc) + " entries.\n");
  f.molarDensityFirst.assign(v.begin(), v.begin() + nc);
  f.molarDensitySecond.assign(v.begin() + nc, v.end());
}

void Keywords::BYPASSKeyword() {
  std::vector<int> v;
  readInts(*currentStream, v);
  requireCount(v, "BYPASS", 1);
  if (v[0] == 1) currentSection->fluid.flashBypass = true;
  else if (v[0] == 0) currentSection->fluid.flashBypass = false;
}

void Keywords::TEMRKeyword() {
  double t = 0.0;
  if (!(*currentStream >> t)) {
    // A failed extraction would leave the stream unusable for the rest of the deck.
    currentStream->clear();
    fatalError(1, "TEMR keyword: reference temperature is specified incorrectly. Exit...\n");
  }
  if (t < 0.0) fatalError(1, "TEMR must be more than zero. Exit...\n");
  currentSection->fluid.referenceTemperature = t;
}
