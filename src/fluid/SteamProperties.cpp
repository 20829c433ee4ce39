// Water and steam on the saturated-steam table of the CubicEos, the phase
// enthalpies and the steam property groups of thermal runs. The table is
// looked up along temperature (column 0) or saturation pressure (column 1),
// linearly between rows and constant beyond both ends.
#include <cmath>

#include "fluid/PhasePropertyCalculator.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/CubicEos.h"
#include "model/PropertyLayout.h"

namespace {

// The values are the column positions in the steam table, so their order must match it.
enum SteamColumn {
  TEMPERATURE = 0,
  SATURATION_PRESSURE = 1,
  VAPOUR_DENSITY = 2,
  LIQUID_DENSITY = 3,
  VAPOUR_ENTHALPY = 4,
  LIQUID_ENTHALPY = 5
};

// Superheat slope of the steam enthalpy, kJ/kmol/K.
constexpr double kSteamHeatCapacity = 34.69768632;
constexpr double kPsiaPerBar = 14.5037738;

// One bracket along an axis column; values and slopes of any column there.
// The weight is taken from the upper row, so that a value on a row gives
// that row's entries exactly.
class SteamRow {
 public:
  // The weight is the distance back from the upper row as a fraction of the step. Between rows 400
  // and 410, v = 407.5 gives 0.25, and a column going from 10 to 20 reads 20 - 10 * 0.25 = 17.5.
  SteamRow(const std::vector<std::vector<double>>& table, int axis, double v) : table_(table) {
    const std::vector<double>& a = table[static_cast<std::size_t>(axis)];
    PhasePropertyCalculator::bracket(a, v, lo_, hi_);
    // Equal indices mean a single row applies; there is no step to divide by, and value and slope
    // test for the same case.
    if (lo_ != hi_) {
      inverseStep_ = 1.0 / (a[static_cast<std::size_t>(hi_)] - a[static_cast<std::size_t>(lo_)]);
      weight_ = (a[static_cast<std::size_t>(hi_)] - v) * inverseStep_;
    }
  }
  double value(int c) const {
    const std::vector<double>& col = table_[static_cast<std::size_t>(c)];
    const double hi = col[static_cast<std::size_t>(hi_)];
    return lo_ == hi_ ? hi : hi - (hi - col[static_cast<std::size_t>(lo_)]) * weight_;
  }
  double slope(int c) const {
    if (lo_ == hi_) return 0.0;
    const std::vector<double>& col = table_[static_cast<std::size_t>(c)];
    return (col[static_cast<std::size_t>(hi_)] - col[static_cast<std::size_t>(lo_)]) * inverseStep_;
  }

 private:
  // Held by reference, so the table must outlive the row object.
  const std::vector<std::vector<double>>& table_;
  int lo_ = 0, hi_ = 0;
  double weight_ = 0.0, inverseStep_ = 0.0;
};

// out := value with derivatives dP dP + dT dT.
void assignPT(ADScalar& out, double value, double dP, const ADScalar& P, double dT, const ADScalar& T) {
  out.val = value;
  DerivList::mergeTwo(&out.derivs, dP, P.derivs, dT, T.derivs);
}

// Compressed-water density and its partials with respect to P and T.
struct WaterDensity {
  double value, dP, dT;
};

// Takes the saturated liquid density at T and corrects it linearly for the pressure above
// saturation. With a compressibility of 4.5e-5 per bar and 100 bar of excess the factor is 1.0045;
// below saturation pressure the excess is negative and the density drops under the saturated one.
WaterDensity compressedWater(const std::vector<std::vector<double>>& table, double P, double T) {
  const SteamRow row(table, TEMPERATURE, T);
  const double pSat = row.value(SATURATION_PRESSURE), dPSat = row.slope(SATURATION_PRESSURE);
  const double rhoSat = row.value(LIQUID_DENSITY), dRhoSat = row.slope(LIQUID_DENSITY);
  const double p = kPsiaPerBar * pSat, dp = kPsiaPerBar * dPSat;  // psia
  // Kelvin to Fahrenheit, the unit of the correlation: 300 K gives 80.33.
  const double tF = 1.8 * T - 459.67;
  // Pure-water compressibility, 1e-6 / psia.
  const double c0 = 3.8546 - 1.34e-4 * p, c1 = 4.77e-7 * p - 0.01052, c2 = 3.9267e-5 - 8.8e-10 * p;
  const double C = c0 + c1 * tF + c2 * tF * tF;
  // Temperature acts twice: through the saturation pressure p, hence dp, and directly through tF,
  // whose derivative with respect to T is 1.8.
  const double dC = (-1.34e-4 + 4.77e-7 * tF - 8.8e-10 * tF * tF) * dp + (c1 + 2.0 * c2 * tF) * 1.8;
  // A compressibility per psia grows by 14.5 when expressed per bar, so the factor multiplies
  // here.
  const double cw = C * 1e-6 * kPsiaPerBar, dCw = dC * 1e-6 * kPsiaPerBar;  // 1/bar
  const double excess = P - pSat, factor = 1.0 + cw * excess;
  // The saturated density does not depend on P, so dP is just rhoSat * cw. In dT the excess
  // shrinks as the saturation pressure rises, which gives the -cw * dPSat term.
  return {rhoSat * factor, rhoSat * cw, dRhoSat * factor + rhoSat * (dCw * excess - cw * dPSat)};
}

}  // namespace

// Exponential in the reciprocal of the temperature in Rankine, with no pressure effect. The
// viscosity is 1 near 283.2 K and falls as T rises, so the derivative is negative; it reuses the
// value just stored in out.
void PhasePropertyCalculator::waterViscosity(const ADScalar& T, ADScalar& out) {
  const double tR = 1.8 * T.val;
  out.val = std::exp(2728.218 * (1.0 / tR - 0.0019619845866490873));
  out.derivs.setScaled(-out.val * 2728.218 * 1.8 / (tR * tR), T.derivs);
}

void PhasePropertyCalculator::steamViscosity(const ADScalar& T, ADScalar& out) {
  // Linear in the temperature in Rankine: 400 K gives about 0.01332.
  out.val = 1.89e-5 * 1.8 * T.val - 2.87763e-4;
  out.derivs.setScaled(1.89e-5 * 1.8, T.derivs);
}

void PhasePropertyCalculator::waterDensity(const ADScalar& P, const ADScalar& T, ADScalar& out) {
  const WaterDensity w = compressedWater(eos->steamTable, P.val, T.val);
  assignPT(out, w.value, w.dP, P, w.dT, T);
}

// Shares compressedWater with the derivative version, so both give the same value.
double PhasePropertyCalculator::waterDensityValue(double P, double T) const {
  return compressedWater(eos->steamTable, P, T).value;
}

// Looks up the saturated vapour at P and scales its density by tSat / T, as for an ideal gas at
// constant pressure. With tSat 450 and T 500 the density is 0.9 of the saturated one.
void PhasePropertyCalculator::steamDensity(const ADScalar& P, const ADScalar& T, ADScalar& out) {
  const SteamRow row(eos->steamTable, SATURATION_PRESSURE, P.val);
  const double rhoV = row.value(VAPOUR_DENSITY), tSat = row.value(TEMPERATURE);
  const double value = rhoV * tSat / T.val;
  // Pressure moves both the saturated density and the boiling temperature, hence the product rule;
  // T enters only as a divisor.
  assignPT(out, value, (row.slope(VAPOUR_DENSITY) * tSat + rhoV * row.slope(TEMPERATURE)) / T.val, P,
           -value / T.val, T);
}

double PhasePropertyCalculator::steamDensityValue(double P, double T) const {
  const SteamRow row(eos->steamTable, SATURATION_PRESSURE, P);
  return row.value(VAPOUR_DENSITY) * row.value(TEMPERATURE) / T;
}

// Saturated liquid enthalpy at T; pressure has no influence.
void PhasePropertyCalculator::waterEnthalpy(const ADScalar& T, ADScalar& out) {
  const SteamRow row(eos->steamTable, TEMPERATURE, T.val);
  out.val = row.value(LIQUID_ENTHALPY);
  out.derivs.setScaled(row.slope(LIQUID_ENTHALPY), T.derivs);
}

// Saturated vapour enthalpy at P plus a constant heat capacity times the superheat: 10 K above
// boiling adds about 347 kJ/kmol. Below the boiling temperature the same line continues and lowers
// the value.
void PhasePropertyCalculator::steamEnthalpy(const ADScalar& P, const ADScalar& T, ADScalar& out) {
  const SteamRow row(eos->steamTable, SATURATION_PRESSURE, P.val);
  const double tSat = row.value(TEMPERATURE);
  assignPT(out, row.value(VAPOUR_ENTHALPY) + kSteamHeatCapacity * (T.val - tSat),
           row.slope(VAPOUR_ENTHALPY) - kSteamHeatCapacity * row.slope(TEMPERATURE), P, kSteamHeatCapacity, T);
}

void PhasePropertyCalculator::saturationTemperature(const ADScalar& P, ADScalar& out) {
  const SteamRow row(eos->steamTable, SATURATION_PRESSURE, P.val);
  out.val = row.value(TEMPERATURE);
  out.derivs.setScaled(row.slope(TEMPERATURE), P.derivs);
}

// Writes the enthalpy of one phase into its state entry, from the temperature, the phase's
// composition and, for gas, the pressure. A phase index matching none of the three leaves zero.
void PhasePropertyCalculator::enthalpy(ADScalar* state, int phase, const std::vector<int>*) {
  const PropertyLayout& L = propertyLayout();
  const ADScalar& T = state[L.TEMP];
  const ADScalar* x = &state[L.xcp(phase, 0)];
  ADScalar& h = state[L.ENTHALPY + phase];
  const double t = T.val, tRef = getGlobalData().fluid.temp_sc;
  const CubicEos& e = *eos;
  h = 0.0;
  if (phase == oilPhaseIndex) {
    double dT = 0.0;
    for (int i = 0; i < nc; ++i) {
      // The coefficient is a plain number, so this sum carries only the derivatives of x. The
      // temperature part is gathered in dT and added once after the loop.
      h += e.cpl1[i] * (t - tRef) * x[i];
      dT += x[i].val * e.cpl1[i];
    }
    h.derivs.addScaled(dT, T.derivs);
  } else if (phase == gasPhaseIndex) {
    // Liquid heating to the boiling point, vaporisation, ideal-gas heating to T.
    const double t2 = t * t, t3 = t2 * t, t4 = t3 * t;
    double dT = 0.0;
    for (int i = 0; i < nonWaterCount; ++i) {
      const double tb = e.tb[i], tb2 = tb * tb, tb3 = tb2 * tb, tb4 = tb3 * tb;
      // With cpl1 = 2, tRef = 300, tb = 350, hvapr = 1000, cpg1 = 1.5, the higher coefficients
      // zero and t = 400, this is 100 + 1000 + 75 = 1175.
      const double hi = e.cpl1[i] * (tb - tRef) + e.hvapr[i] + e.cpg1[i] * (t - tb) + e.cpg2[i] / 2.0 * (t2 - tb2) +
                        e.cpg3[i] / 3.0 * (t3 - tb3) + e.cpg4[i] / 4.0 * (t4 - tb4);
      h += hi * x[i];
      // The boiling point and reference temperature are constants, so the derivative of hi is just
      // the gas heat capacity polynomial at t.
      dT += x[i].val * (e.cpg1[i] + e.cpg2[i] * t + e.cpg3[i] * t2 + e.cpg4[i] * t3);
    }
    // Water takes its enthalpy from the steam table instead. steamTerm_ already carries its
    // pressure and temperature derivatives, so water adds nothing to dT.
    steamEnthalpy(state[L.PRES], T, steamTerm_);
    h += x[waterComponent] * steamTerm_;
    h.derivs.addScaled(dT, T.derivs);
  } else if (phase == waterPhaseIndex) {
    waterEnthalpy(T, h);
  }
}

// The group selects what is written: 2 the densities and viscosities, 1 the enthalpies, 0 both
// sets, -1 the saturation temperature alone. Pointers outside the chosen group are not
// dereferenced.
void PhasePropertyCalculator::steamProperties(ADScalar* state, ADScalar* steamRho, ADScalar* steamMu,
                                              ADScalar* steamH, ADScalar* waterRho, ADScalar* waterMu,
                                              ADScalar* waterH, ADScalar* tSat, int group) {
  const PropertyLayout& L = propertyLayout();
  const ADScalar& P = state[L.PRES];
  const ADScalar& T = state[L.TEMP];
  if (group == 0 || group == 2) {
    steamDensity(P, T, *steamRho);
    waterDensity(P, T, *waterRho);
    steamViscosity(T, *steamMu);
    waterViscosity(T, *waterMu);
  }
  if (group == 0 || group == 1) {
    steamEnthalpy(P, T, *steamH);
    waterEnthalpy(T, *waterH);
  }
  if (group == -1) saturationTemperature(P, *tSat);
}
