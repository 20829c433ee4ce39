// Construction, the refused plain-value operations, the table bracket, and
// the viscosity and density correlations. Results are assembled from partial
// derivatives computed as plain numbers, so that a call merges each input's
// derivative list once and allocates nothing once the buffers have grown.
#include "fluid/PhasePropertyCalculator.h"

#include <algorithm>
#include <cmath>

#include "core/Fatal.h"
#include "fluid/LbcViscosity.h"
#include "fluid/PropertyModelSelection.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/CubicEos.h"
#include "model/PropertyLayout.h"

namespace {

int rowLength(const std::vector<double>& row, int n) { return std::min(n, static_cast<int>(row.size())); }

// The rows lo and hi of a viscosity table around T (one search), and how
// many of the first n entries both hold.
struct RowPair {
  // The references point into the caller's table, so a pair must not outlive it or be kept across
  // a change of its rows.
  int lo, hi, n;
  const std::vector<double>& rowLo;
  const std::vector<double>& rowHi;
};
// Needs a non-empty table with a row for each temperature: for an empty axis, bracket still
// returns index 0, which is then read here. The callers test for emptiness first.
RowPair rowsAround(const std::vector<double>& temperatures, const std::vector<std::vector<double>>& rows, double T,
                   int n) {
  int lo, hi;
  PhasePropertyCalculator::bracket(temperatures, T, lo, hi);
  const std::vector<double>& a = rows[static_cast<std::size_t>(lo)];
  const std::vector<double>& b = rows[static_cast<std::size_t>(hi)];
  return {lo, hi, std::min(rowLength(a, n), rowLength(b, n)), a, b};
}
}  // namespace

PhasePropertyCalculator::PhasePropertyCalculator(CubicEos* e) : nc(e->nc), np(getGlobalData().fluid.np), eos(e) {
  const FluidInputData& f = getGlobalData().fluid;
  oilViscosityTemperatures = f.oilViscTemperatures;
  gasViscosityTemperatures = f.gasViscTemperatures;
  waterViscosityTemperatures = f.waterViscTemperatures;
  oilViscosityRows = f.oilViscTable;
  gasViscosityRows = f.gasViscTable;
  waterViscosityRows = f.waterViscTable;
  gasViscosityCmg = f.gasViscosityCmg;
  // Filled by position, so the order must match the member declarations; molarDensitySecond stands
  // third and molarDensityFirst seventh.
  correlations = {f.correlationData1, f.correlationData2, f.molarDensitySecond, f.correlationData3,
                  f.correlationData4, f.correlationData5, f.molarDensityFirst,  f.correlationData6};
  gasDensityTable = f.phaseCorrelationData;
  // Water is taken to be the last component, so one number serves both as its index and as the
  // count of the components before it.
  waterComponent = nonWaterCount = nc - 1;
  kValueTablesGiven = f.kValueTablesGiven;
  if (kValueTablesGiven) {
    kvTemperatures = f.kValueData.temperatureAxis;
    kvPressures = f.kValueData.pressureAxis;
    kvTable = f.kValueData.combinedTable;
    // One K-value per phase and component; a negative count is raised to 0 before it could turn
    // into a huge unsigned size.
    tableKValues.assign(static_cast<std::size_t>(std::max(np, 0)) * std::max(nc, 0), ADScalar(0.0));
  }
  // Scratch shared by the LBC kernel and moldenValue; what one call leaves there lasts until the
  // next of either.
  componentWork_.assign(static_cast<std::size_t>(std::max(nc, 0)), 0.0);
}

void PhasePropertyCalculator::viscosityAt(double, double, const std::vector<double>&, const std::vector<double>&, int,
                                          double*) {
  fatalErrorStdout(1, "Should bot be used here -- VISCOSITY\n");
}

void PhasePropertyCalculator::viscosityOf(const ADScalar*, int, double*) {
  fatalErrorStdout(1, "Should bot be used here -- VISCOSITY\n");
}

// No value is returned after the call, so this relies on fatalErrorStdout ending the run.
double PhasePropertyCalculator::densityAt(double, double, const std::vector<double>&, int, double*) {
  fatalErrorStdout(1, "Should bot be used here -- DENSITY\n");
}

// Equal indices mean that v is at or beyond an end, and callers then use that row as a constant.
// Otherwise a[lo] < v <= a[hi], so the two abscissas differ and dividing by their distance is
// possible even with repeated entries. For 300, 350, 400, the value 350 gives rows 0 and 1.
void PhasePropertyCalculator::bracket(const std::vector<double>& a, double v, int& lo, int& hi) {
  const int n = static_cast<int>(a.size());
  if (n == 0 || v <= a[0]) {
    lo = hi = 0;
    return;
  }
  if (v >= a[n - 1]) {
    lo = hi = n - 1;
    return;
  }
  const int k = static_cast<int>(std::lower_bound(a.begin(), a.end(), v) - a.begin());
  lo = k - 1;
  hi = k;
}

// Oil and water mix the logarithms of the component viscosities by mole fraction. Gas takes the
// first source that applies: the temperature formula, the LBC kernel when there is no table, or
// the table. The last two add a steam term for the water component. The LBC path reads the phase's
// DENSITY entry, so density must run first there.
void PhasePropertyCalculator::viscosity(const ADScalar* state, int phase, ADScalar* out) {
  const PropertyLayout& L = propertyLayout();
  const ADScalar& T = state[L.TEMP];
  const ADScalar* x = &state[L.xcp(phase, 0)];
  if (phase == oilPhaseIndex || phase == waterPhaseIndex) {
    // The set-up check covers the oil phase only; the water phase reads the
    // same table, so its absence is refused here rather than read past.
    if (oilViscosityTemperatures.empty() || oilViscosityRows.empty()) fatalError(1, kViscosityMessage);
    const auto [lo, hi, n, rowLo, rowHi] = rowsAround(oilViscosityTemperatures, oilViscosityRows, T.val, nc);
    // The sum is a member kept between calls so that its buffer is reused; it must be reset before
    // each mixture.
    viscositySum_ = 0.0;
    if (lo == hi) {
      // At or beyond a table end the row is a constant, so no temperature derivative arises.
      // Entries up to 1e-6 are left out, which also keeps the logarithm finite.
      for (int i = 0; i < n; ++i)
        if (rowHi[i] > 1e-6) viscositySum_ += std::log(rowHi[i]) * x[i];
    } else {
      // ln mu_i is linear in 1/T through both rows.
      const double invT = 1.0 / T.val, invHi = 1.0 / oilViscosityTemperatures[static_cast<std::size_t>(hi)];
      const double invLo = 1.0 / oilViscosityTemperatures[static_cast<std::size_t>(lo)];
      double sumXQ = 0.0;
      for (int i = 0; i < n; ++i) {
        // A component needs a positive entry in both rows, since both logarithms are taken;
        // otherwise it drops out of the mixture.
        if (rowLo[i] <= 0.0 || rowHi[i] <= 0.0) continue;
        // Q is the slope of ln mu against 1/T. For viscosities 4 at 300 and 1 at 400, Q is about
        // 1664, and at T near 343, halfway in 1/T, the result is 2, the geometric mean.
        const double lnHi = std::log(rowHi[i]), Q = (lnHi - std::log(rowLo[i])) / (invHi - invLo);
        const double lnMu = lnHi + Q * (invT - invHi);
        // The same threshold as in the constant case, applied to the interpolated value; skipping
        // here also keeps the component's slope out of sumXQ.
        if (std::exp(lnMu) <= 1e-6) continue;
        viscositySum_ += lnMu * x[i];
        sumXQ += x[i].val * Q;
      }
      // The loop's products carry only the mole fraction derivatives. The temperature part is
      // added once for all components, using d(1/T)/dT = -1/T².
      viscositySum_.derivs.addScaled(-sumXQ * invT * invT, T.derivs);
    }
    *out = exp(viscositySum_);
    return;
  }
  // Any other phase index returns with the output unchanged.
  if (phase != gasPhaseIndex) return;
  if (gasViscosityCmg) {
    // Depends on temperature alone and returns before the steam term. At T = 373.15 the bracket is
    // 1.574 + 0.44 = 2.014. The derivative below repeats 0.0044 * 0.00864, so both lines must
    // change together.
    out->val = (1.574 + 0.0044 * (T.val - 273.15)) * 0.00864;
    out->derivs.setScaled(0.0044 * 0.00864, T.derivs);
    return;
  }
  if (gasViscosityTemperatures.empty()) {
    gasViscosityLbc(state, phase, lbcPart_);
  } else {
    // GASVISC values are mixed linearly and exponentiated.
    const auto [lo, hi, n, rowLo, rowHi] =
        rowsAround(gasViscosityTemperatures, gasViscosityRows, T.val, nonWaterCount);
    viscositySum_ = 0.0;
    double slopeSum = 0.0;
    if (lo == hi) {
      for (int i = 0; i < n; ++i) viscositySum_ += rowHi[i] * x[i];
    } else {
      const double tLo = gasViscosityTemperatures[static_cast<std::size_t>(lo)];
      const double inv = 1.0 / (gasViscosityTemperatures[static_cast<std::size_t>(hi)] - tLo);
      for (int i = 0; i < n; ++i) {
        // Linear in T here, not in 1/T as for oil. Entries of -4.0 at 300 and -3.6 at 400 give
        // slope 0.004 and -3.8 at 350, which the exponential turns into about 0.0224.
        const double slope = (rowHi[i] - rowLo[i]) * inv;
        viscositySum_ += (rowLo[i] + slope * (T.val - tLo)) * x[i];
        slopeSum += x[i].val * slope;
      }
      // The table values were merged as plain numbers, so their dependence on T enters here,
      // before the exponential applies the chain rule.
      viscositySum_.derivs.addScaled(slopeSum, T.derivs);
    }
    lbcPart_ = exp(viscositySum_);
  }
  // Water was left out of the sum over nonWaterCount components and enters through this term,
  // weighted by its mole fraction.
  steamViscosity(T, steamTerm_);
  *out = lbcPart_ + x[waterComponent] * steamTerm_;
}

// The LBC kernel over the components before the water component.
void PhasePropertyCalculator::gasViscosityLbc(const ADScalar* state, int phase, ADScalar& out) {
  const PropertyLayout& L = propertyLayout();
  lbcViscosityAD(*eos, nonWaterCount, state[L.TEMP], state[L.DENSITY + phase], &state[L.xcp(phase, 0)],
                 componentWork_.data(), out);
}

// Adds molar volumes: the density is 1 / sum(x_i / rho_i), with each rho_i growing exponentially
// with pressure above pres_sc. Besides the value it returns the pressure derivative in dP and
// leaves the derivative for each mole fraction in componentWork_, which moldenDensity reads
// straight afterwards.
double PhasePropertyCalculator::moldenValue(const ADScalar* state, int phase, double* dP) {
  const PropertyLayout& L = propertyLayout();
  const double P = state[L.PRES].val, pSc = getGlobalData().fluid.pres_sc;
  const std::vector<double>& reference = correlations.moldenDensities;
  const std::vector<double>& compressibility = correlations.moldenCompressibilities;
  const int n = rowLength(reference, nc);
  double sum = 0.0, dSum = 0.0;
  for (int i = 0; i < n; ++i) {
    // A component without a compressibility entry counts as incompressible.
    const double c = i < static_cast<int>(compressibility.size()) ? compressibility[i] : 0.0;
    const double inv = 1.0 / (0.001 * reference[i] * std::exp(c * (P - pSc)));
    componentWork_[static_cast<std::size_t>(i)] = inv;
    const double x = state[L.xcp(phase, i)].val;
    sum += x * inv;
    // The pressure derivative of 1/rho_i is -c / rho_i, hence the subtraction.
    dSum -= x * c * inv;
  }
  // Written as a negation so that a NaN sum takes this branch too.
  if (!(sum > 0.0)) {
    // A phase with no mole fractions (absent) takes the equal-fraction mixture,
    // without derivatives, rather than an infinite density.
    sum = 0.0;
    for (int i = 0; i < n; ++i) sum += componentWork_[static_cast<std::size_t>(i)] / n;
    // Cleared so that moldenDensity adds no composition derivatives for the substitute mixture.
    for (int i = 0; i < n; ++i) componentWork_[static_cast<std::size_t>(i)] = 0.0;
    *dP = 0.0;
    return 1.0 / sum;
  }
  const double rho = 1.0 / sum;
  *dP = -rho * rho * dSum;
  // Turns each 1/rho_i into the derivative -rho² / rho_i. Two components with 1/rho_i of 1 and 2
  // at x = 0.5 give sum 1.5, rho 0.667 and derivatives -0.444 and -0.889.
  for (int i = 0; i < n; ++i) componentWork_[static_cast<std::size_t>(i)] *= -rho * rho;
  return rho;
}

void PhasePropertyCalculator::moldenDensity(const ADScalar* state, int phase, ADScalar& out) {
  const PropertyLayout& L = propertyLayout();
  double dP = 0.0;
  out.val = moldenValue(state, phase, &dP);
  // setScaled starts the list afresh from the pressure part, so it has to precede the addScaled
  // calls for the mole fractions.
  out.derivs.setScaled(dP, state[L.PRES].derivs);
  const int n = rowLength(correlations.moldenDensities, nc);
  for (int i = 0; i < n; ++i) out.derivs.addScaled(componentWork_[static_cast<std::size_t>(i)], state[L.xcp(phase, i)].derivs);
}

void PhasePropertyCalculator::noDensityCorrelation(int phase) const {
  fatalError(1, phase == gasPhaseIndex
                    ? "Correlation-based density was chosen; but the table for gas was not provided. Exit...\n"
                    : "Correlation-based density was chosen; but the table for oil was not provided. Exit...\n");
}

void PhasePropertyCalculator::density(ADScalar* state, int phase, ADScalar*, const std::vector<int>*) {
  const PropertyLayout& L = propertyLayout();
  ADScalar& rho = state[L.DENSITY + phase];
  // A given reference density table takes precedence for oil and water; without one, water falls
  // back on its own correlation, while oil and gas end the run.
  if (phase != gasPhaseIndex && !correlations.moldenDensities.empty()) {
    moldenDensity(state, phase, rho);
  } else if (phase == waterPhaseIndex) {
    waterDensity(state[L.PRES], state[L.TEMP], rho);
  } else if (phase == oilPhaseIndex || phase == gasPhaseIndex) {
    // Only a deck the set-up check lets through unchecked reaches this.
    noDensityCorrelation(phase);
  }
  // Has to come last because it reads the molar density and derivatives just written.
  massDensity(state, phase);
}

// Follows the same choice of correlation as density but does not write to the state row; a phase
// index outside the three yields 0. It still overwrites componentWork_ when the reference table is
// used.
double PhasePropertyCalculator::molarDensity(const ADScalar* state, int phase, double* out) {
  const PropertyLayout& L = propertyLayout();
  double value = 0.0, dP = 0.0;
  if (phase != gasPhaseIndex && !correlations.moldenDensities.empty()) {
    value = moldenValue(state, phase, &dP);
  } else if (phase == waterPhaseIndex) {
    value = waterDensityValue(state[L.PRES].val, state[L.TEMP].val);
  } else if (phase == oilPhaseIndex || phase == gasPhaseIndex) {
    noDensityCorrelation(phase);
  }
  *out = value;
  return value;
}

void PhasePropertyCalculator::massDensity(ADScalar* state, int phase) {
  const PropertyLayout& L = propertyLayout();
  const ADScalar& rho = state[L.DENSITY + phase];
  ADScalar& mass = state[L.MASS_DENSITY + phase];
  const ADScalar* x = &state[L.xcp(phase, 0)];
  double molarWeight = 0.0;
  // The mixture's molar weight changes with composition, so the mass density needs the product
  // rule: molarWeight times the derivatives of rho, plus rho * mw[i] times those of each mole
  // fraction.
  for (int i = 0; i < nc; ++i) molarWeight += x[i].val * eos->mw[i];
  mass.val = rho.val * molarWeight;
  mass.derivs.setScaled(molarWeight, rho.derivs);
  for (int i = 0; i < nc; ++i) mass.derivs.addScaled(rho.val * eos->mw[i], x[i].derivs);
}
