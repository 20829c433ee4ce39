/*
 * Fills a cell's activity array block by block: computePhaseTerms walks the phases present and
 * hands each to its own routine, then always writes the solids. The water block goes through a
 * virtual call, so the derived model can replace plain concentrations by molality times an
 * activity coefficient while the other blocks stay the same. That coefficient comes from the ionic
 * strength and from temperature tables read by interpolateTable. The caller must zero the array
 * first, because blocks of absent phases are not touched.
 */
#include "reactions/ReactionPropertyModel.h"

#include <cmath>

#include "core/Logger.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"

namespace {
// Turns the base-10 logarithm of the activity coefficient into a natural one, the base the log
// activities use.
const double kLn10 = std::log(10.0);

// Species k may occupy phase p (the component table; allowed when it has no entry).
bool mayExist(int k, int p) { return getGlobalData().statusSet.mayOccupy(k, p); }

// Charge of fluid species k; the first two species have no entry and are neutral.
double ionCharge(const ReactionData& r, int k) {
  // For k below 2 the subtraction wraps to a huge index, so the k >= 2 test below must come before
  // any read.
  const size_t i = static_cast<size_t>(k - 2);
  return k >= 2 && i < r.ionCharges.size() ? r.ionCharges[i] : 0.0;
}

void reportActivity(const char* label, double value, int k, double x) {
  logMsg(0) << label << value << "Xcp[" << k << "] = " << x << std::endl;
}
}  // namespace

void ReactionPropertyModel::computeActivities(const ADScalar* p, ADScalar* a, bool useLog) {
  computeConcentrationActivities(p, a, useLog);
}

void ReactionPropertyModel::computeOilActivities(const ADScalar* p, ADScalar* a, bool useLog) {
  const PropertyLayout& L = propertyLayout();
  const int O = oilPhaseIndex, NC = L.nc;
  if (O < 0) return;
  const ADScalar& P = p[L.PRES];
  for (int k = 0; k < NC; ++k) {
    ADScalar& act = a[O * NC + k];
    act = 0.0;
    if (!mayExist(k, O)) continue;
    // Pressure in psi times the fraction gives the partial pressure: 1000 psi at a fraction of 0.2
    // is about 13.8 bar.
    act = P * p[L.xcp(O, k)] * kPsiToBar;
    if (useLog) act = log(act);
  }
}

void ReactionPropertyModel::computeSolidActivities(const ADScalar*, ADScalar* a, bool useLog) {
  const PropertyLayout& L = propertyLayout();
  for (int s = 0; s < L.ns; ++s) a[L.np * L.nc + s] = useLog ? 0.0 : 1.0;
}

void ReactionPropertyModel::computeGasActivities(const ADScalar*, ADScalar* a, bool useLog) {
  const PropertyLayout& L = propertyLayout();
  const int G = gasPhaseIndex, NC = L.nc;
  if (G < 0) return;
  for (int k = 0; k < NC; ++k) a[G * NC + k] = mayExist(k, G) && !useLog ? 1.0 : 0.0;
}

void ReactionPropertyModel::computeConcentrationActivities(const ADScalar* p, ADScalar* a, bool useLog) {
  const PropertyLayout& L = propertyLayout();
  const int W = aqueousPhaseIndex(), NC = L.nc;
  if (W < 0) return;
  for (int k = 0; k < NC; ++k) {
    ADScalar& act = a[W * NC + k];
    act = 0.0;
    if (!mayExist(k, W)) continue;
    const ADScalar& x = p[L.xcp(W, k)];
    if (useLog)
      act = log(x);
    else
      act = x;
  }
}

void ReactionPropertyModel::computePhaseTerms(const ADScalar* p, ADScalar* a, const std::vector<int>& phases,
                                              bool useLog) {
  const int np = propertyLayout().np;
  for (int e : phases) {
    if (e >= np) break;
    if (e == aqueousPhaseIndex())
      computeActivities(p, a, useLog);
    else if (e == oilPhaseIndex)
      computeOilActivities(p, a, useLog);
    else if (e == gasPhaseIndex)
      computeGasActivities(p, a, useLog);
  }
  computeSolidActivities(p, a, useLog);
}

void ActivityModel::initTable() {
  temperatureTable = {0.01, 25, 60, 100, 150, 200, 250, 300};
  debyeHuckelA = {0.4939, 0.5114, 0.5465, 0.5995, 0.6855, 0.7994, 0.9593, 1.218};
  debyeHuckelB = {0.3253, 0.3288, 0.3346, 0.3421, 0.3525, 0.3639, 0.3766, 0.3925};
  bDot = {0.0394, 0.041, 0.0438, 0.046, 0.047, 0.047, 0.034, 0.0};
  // Must equal the length of the four tables above, since the look-ups take their row count from
  // it.
  tableSize = 8;
}

void ActivityModel::computeActivities(const ADScalar* p, ADScalar* a, bool useLog) {
  const PropertyLayout& L = propertyLayout();
  const ReactionData& r = getGlobalData().reactions;
  const int W = aqueousPhaseIndex(), NC = L.nc, h = r.h2oIndex;
  if (W < 0 || h < 0 || h >= NC) return;
  const ADScalar& water = p[L.xcp(W, h)];
  // Outside this range the water block keeps what the caller put there, and the division by the
  // water fraction below never meets a vanishing value.
  if (water.val < 1e-4 || water.val > 1.0) return;
  if (molality_.size() != static_cast<size_t>(NC)) molality_.resize(NC);
  // With x = 0.018 and water = 0.9 the molality is 0.02 * 55.508 = 1.11 mol/kg.
  for (int k = 0; k < NC; ++k) molality_[k] = p[L.xcp(W, k)] / water * kWaterMolality;
  ADScalar& I = ionicStrength_;
  I = 0.0;
  for (int k = 2; k < NC; ++k) {
    const double z = ionCharge(r, k);
    // Half the sum of m z^2: two ions of charge +1 and -1 at 1 mol/kg each give I = 1.
    if (z != 0.0) I += molality_[k] * (0.5 * z * z);
  }
  if (!std::isfinite(I.val)) logMsg(0) << "Error! Invalid Ionic Strength = " << I.val << std::endl;
  double slope = 0.0;
  int interval = 0;
  // Only the value of the temperature is used, so A, B and Bd are constants and the activities
  // carry no derivative through them.
  const double T = p[L.TEMP].val - 273.15;
  const double A = interpolateTable(T, tableSize, temperatureTable.data(), debyeHuckelA.data(), slope, interval);
  const double B = interpolateTable(T, tableSize, temperatureTable.data(), debyeHuckelB.data(), slope, interval);
  const double Bd = interpolateTable(T, tableSize, temperatureTable.data(), bDot.data(), slope, interval);
  // At zero ionic strength the coefficient is 1: the root has no derivative there.
  const bool charged = I.val > 0.0;
  if (charged) rootStrength_ = sqrt(I);
  for (int k = 0; k < NC; ++k) {
    ADScalar& act = a[W * NC + k];
    act = 0.0;
    const ADScalar& m = molality_[k];
    const double x = p[L.xcp(W, k)].val;
    const double z = ionCharge(r, k);
    if (k == h) {
      act = useLog ? 0.0 : 1.0;
    } else if (k == r.co2Index || std::abs(z) < 1e-4) {
      // Neutral species and CO2 take a coefficient of 1, so the activity is the molality itself.
      if (useLog) {
        act = log(m);
      } else {
        act = m;
        if (!(std::isfinite(act.val) && act.val > 0.0)) reportActivity("Wrong Activity, Activity = ", act.val, k, x);
      }
    } else {
      const size_t i = static_cast<size_t>(k - 2);
      const double size = i < r.ionElectrolyteSizes.size() ? r.ionElectrolyteSizes[i] : 0.0;
      // Base-10 logarithm of the coefficient. At 25 C with z = 1, size = 4 and I = 1 it is -0.5114
      // / (1 + 1.3152) + 0.041 = -0.180, a coefficient of about 0.66.
      if (charged)
        logGamma_ = (-A * z * z) * rootStrength_ / (1.0 + (B * size) * rootStrength_) + Bd * I;
      else
        logGamma_ = 0.0;
      if (useLog) {
        act = logGamma_ * kLn10 + log(m);
      } else {
        act = exp(logGamma_ * kLn10) * m;
        // The negated test also catches NaN. The value is only reported and stays in the array.
        if (!(std::isfinite(act.val) && act.val > 0.0))
          reportActivity("Negative Activity, Activity = ", act.val, k, x);
      }
    }
  }
}

double interpolateTable(double x, int n, const double* xs, const double* ys, double& slope, int& interval) {
  slope = 0.0;
  const bool increasing = xs[0] < xs[n - 1];
  // At or beyond an end the end value is returned with a zero slope; the bisection below thus
  // starts with x strictly inside the table.
  if (increasing ? x <= xs[0] : x >= xs[0]) {
    interval = 0;
    return ys[0];
  }
  if (increasing ? x >= xs[n - 1] : x <= xs[n - 1]) {
    interval = n - 2;
    return ys[n - 1];
  }
  int lo = 0, hi = n - 1;
  // Halves the bracket while x stays between xs[lo] and xs[hi], in either direction of the table,
  // until the two are neighbours.
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (increasing ? x >= xs[mid] : x <= xs[mid])
      lo = mid;
    else
      hi = mid;
  }
  // For debyeHuckelA at 80 C the rows are 60 and 100: slope = 0.053 / 40 = 0.001325, value =
  // 0.5465 + 20 * 0.001325 = 0.573.
  slope = (ys[lo + 1] - ys[lo]) / (xs[lo + 1] - xs[lo]);
  interval = lo;
  return ys[lo] + (x - xs[lo]) * slope;
}
