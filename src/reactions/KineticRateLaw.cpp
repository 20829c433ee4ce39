/*
 * Computes the rates of kinetic reactions in one cell from the state array p, with derivatives
 * carried by the AD types, and separately a salt rate limited by ionic strength, on plain values.
 * Reaction index i selects both a parameter record and a row of the stoichiometric matrix; the
 * status gives the phases present. Two laws share a mass-action core, while the mineral law
 * multiplies its factors one by one and applies its limits to the finished product. Results go to
 * the rate argument, except that the ionic strength law stores its own in the global reaction
 * data.
 */
#include "reactions/KineticRateLaw.h"

#include <algorithm>
#include <cmath>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "reactions/ReactionPropertyModel.h"
#include "model/PropertyLayout.h"
#include "model/SimulationClock.h"

namespace {
bool waterPresent(const std::vector<int>& phases, int np) {
  for (int p : phases) {
    // The scan, like the phase loops further down, ends at the first index from np up, so a list
    // must hold its fluid phases first.
    if (p >= np) break;
    if (p == aqueousPhaseIndex()) return true;
  }
  return false;
}

// x^nu; whole exponents take the integer power, which stays finite at x = 0.
ADExpr power(const ADScalar& x, double nu) {
  if (nu == std::trunc(nu) && std::abs(nu) < 64.0) return pow(x, static_cast<int>(nu));
  return pow(x, nu);
}

// Solid amount over its initial amount; 1 when the cell has no initial amount to refer to.
ADExpr amountRatio(const ADScalar* p, const ReactionData& r, int s, int cell) {
  const PropertyLayout& L = propertyLayout();
  // Amounts are stored solid by solid, nb cells each: with nb = 100, solid 2 in cell 5 is entry
  // 205.
  const size_t i = static_cast<size_t>(s) * getGlobalData().grid.nb + cell;
  const double n0 = i < r.mineralInitialConcentrations.size() ? r.mineralInitialConcentrations[i] : 0.0;
  if (!(n0 > 0.0)) return ADExpr(1.0);
  return p[L.SOLIDS + s] * (1.0 / n0);
}

// Cut-off of species j (fluid species, then solids); below any amount when none is given.
double cutoff(const ReactionData& r, int j) {
  return static_cast<size_t>(j) < r.kineticRateCutoff.size() ? r.kineticRateCutoff[j] : -1.0;
}

// The mineral law's fluid cut-off: 0 when a fluid species of the reaction is
// nearly used up in the water. The fluid coefficients come from the second
// phase block, or from the only one in a one-phase run. Returns the species
// that stopped it, -1 for none.
int fluidCutoffSpecies(const ADScalar* p, const ReactionData& r, const std::vector<double>& row) {
  const PropertyLayout& L = propertyLayout();
  const int NC = L.nc, block = L.np >= 2 ? NC : 0, W = aqueousPhaseIndex();
  for (int j = 0; j < NC; ++j) {
    if (row[block + j] == 0.0) continue;
    const double x = p[L.xcp(W, j)].val;
    // A cut-off of 1e-6 stops the reaction at 9.8e-7 and below. The default of -1 gives a limit of
    // -0.98, which no x >= 0 can reach; a negative x is passed over.
    if (x >= 0.0 && x <= 0.98 * cutoff(r, j)) return j;
  }
  return -1;
}

double specificArea(const ReactionData& r, int s) {
  return static_cast<size_t>(s) < r.mineralSpecificAreas.size() ? r.mineralSpecificAreas[s] : 0.0;
}

// k A(T) S_w F: the mineral law before its saturation, area and H+ factors.
void startRate(const ADScalar* p, ADScalar& rate, const MineralRateRecord& e, double F) {
  const PropertyLayout& L = propertyLayout();
  // Assigns where the other factors multiply, so startRate has to come before them.
  rate = arrheniusFactor(p[L.TEMP], e.Ea) * p[L.SAT + aqueousPhaseIndex()];
  rate *= e.k * F;
}

void requireSolidColumn(const ReactionData& r, int status, int s) {
  if (r.solidEra.solidColumn(status, s) >= 0) return;
  logMsg(0) << "Error: kinetic solids should always be present." << std::endl;
  fatalExit(-1);
}
}  // namespace

// A status out of range gets the empty list, static so that the reference stays valid. Callers
// then find no water, and a concentration product over it is 1.
const std::vector<int>& presentPhasesOf(int status) {
  static const std::vector<int> none;
  const std::vector<std::vector<int>>& lists = getGlobalData().statusSet.statusPhases;
  return status >= 0 && static_cast<size_t>(status) < lists.size() ? lists[status] : none;
}

// Equals 1 at the reference temperature, so a record's k is the constant at that temperature. For
// Ea > 0 the factor grows with T; T must not be zero.
ADExpr arrheniusFactor(const ADScalar& T, double Ea) {
  return exp((1.0 / T - kInverseReferenceTemperature) * (-Ea / kGasConstant));
}

void KineticRateLaw::concentrationProduct(const ADScalar* p, const std::vector<double>& row,
                                          const std::vector<int>& phases, ADScalar& product) const {
  const PropertyLayout& L = propertyLayout();
  product = 1.0;
  for (int ph : phases) {
    if (ph >= L.np) break;
    for (int k = 0; k < L.nc; ++k) {
      // Coefficients lie phase by phase: with nc = 3, species 2 of phase 1 is column 5.
      const double nu = row[ph * L.nc + k];
      if (nu != 0.0) product *= power(p[L.xcp(ph, k)], nu);
    }
  }
}

void KineticRateLaw::massActionRate(const ADScalar* p, ADScalar& rate, int i, int status, double k, double Ea,
                                    bool temperature) {
  const ReactionData& r = getGlobalData().reactions;
  const PropertyLayout& L = propertyLayout();
  const int W = aqueousPhaseIndex();
  // Without an aqueous phase SAT + W would address some other property, so the rate is zeroed
  // before any such read.
  if (W < 0) {
    rate = 0.0;
    return;
  }
  // Kinetic rows follow the first neqr rows: with neqr = 4, reaction 2 reads row 6. product_ is
  // scratch, overwritten on each call.
  concentrationProduct(p, r.stoichiometricMatrix[r.neqr + i], presentPhasesOf(status), product_);
  rate = p[L.SAT + W] * p[L.DENSITY + W];
  if (temperature) rate *= arrheniusFactor(p[L.TEMP], Ea);
  rate *= product_.expr();
  rate *= k;
}

void KineticRateLaw::computeRate(const ADScalar* p, ADScalar& rate, int i, int, int status, const ADScalar*) {
  const ReactionData& r = getGlobalData().reactions;
  const ElementaryRateRecord& e = r.elementaryRateData[r.kineticRecord(i)];
  massActionRate(p, rate, i, status, e.k, e.Ea, true);
}

void AnorthiteSurfaceRateLaw::computeRate(const ADScalar* p, ADScalar& rate, int i, int cell, int status,
                                          const ADScalar*) {
  const ReactionData& r = getGlobalData().reactions;
  const SurfaceRateRecord& e = r.anorthiteSurfaceData[r.kineticRecord(i)];
  // With Ea = 0 the temperature factor would be 1 at any T, so it is left out.
  massActionRate(p, rate, i, status, e.k, e.Ea, e.Ea != 0.0);
  rate *= amountRatio(p, r, e.solid, cell);
}

void AnorthiteDissolutionRateLaw::computeRate(const ADScalar* p, ADScalar& rate, int i, int, int status,
                                              const ADScalar* a) {
  const ReactionData& r = getGlobalData().reactions;
  const PropertyLayout& L = propertyLayout();
  const AnorthiteRateRecord& e = r.anorthiteDissolutionData[r.kineticRecord(i)];
  // Set before the water test, so that the early return leaves a defined rate.
  rate = 0.0;
  if (!waterPresent(presentPhasesOf(status), L.np)) return;
  // The species number counts from the phase's second entry: with nc = 5 and water as phase 0,
  // species 2 reads a[3].
  const ADScalar& activity = a[aqueousPhaseIndex() * L.nc + e.species + 1];
  rate = arrheniusFactor(p[L.TEMP], e.Ea) * p[L.SOLIDS + e.solid];
  rate *= pow(activity, e.exponent);
  rate *= e.k * e.c1 * e.c2;
}

void MineralDissolutionRateLaw::computeRate(const ADScalar* p, ADScalar& rate, int i, int cell, int status,
                                            const ADScalar* a) {
  const ReactionData& r = getGlobalData().reactions;
  const PropertyLayout& L = propertyLayout();
  const MineralRateRecord& e = r.mineralDissolutionData[r.kineticRecord(i)];
  const std::vector<int>& phases = presentPhasesOf(status);
  const int W = aqueousPhaseIndex(), NC = L.nc;
  rate = 0.0;
  // The presence test comes first, so the saturation is not read for an absent phase. The 1e-10
  // margin makes a saturation resting on the threshold count as dry.
  if (!waterPresent(phases, L.np) || p[L.SAT + W].val <= r.saturationThreshold + 1e-10) return;
  requireSolidColumn(r, status, e.solid);
  if (r.rxnSwitch4) {
    computeLogRate(p, rate, i, cell, status, a);
    return;
  }
  const std::vector<double>& row = r.stoichiometricMatrix[r.neqr + i];
  const double F = e.direction == 1 && fluidCutoffSpecies(p, r, row) >= 0 ? 0.0 : 1.0;
  // Activity product; an activity of exactly 0 makes it 0.
  product_ = 1.0;
  for (int ph : phases) {
    if (ph >= L.np) break;
    // Once the product is 0 the remaining factors are skipped; an infinite one would turn it into
    // NaN.
    for (int k = 0; k < NC && product_.val != 0.0; ++k) {
      const double nu = row[ph * NC + k];
      if (nu == 0.0) continue;
      const ADScalar& act = a[ph * NC + k];
      // Assigned rather than raised to a power: a negative nu would make a zero activity infinite.
      if (act.val == 0.0)
        product_ = 0.0;
      else
        product_ *= power(act, nu);
    }
  }
  startRate(p, rate, e, F);
  // The factor is 1 - Q/K for activity product Q: with K = 1, Q = 0.25 gives 0.75, Q = 1 gives 0
  // and Q = 3 gives -2. The rate thus changes sign at saturation, which limitRate relies on.
  if (e.saturationMode < 0)
    rate *= (1.0 - product_ * std::exp(-e.lnK)) * specificArea(r, e.solid);
  else
    rate *= 0.0;
  // Mode 1 reduces to the amount ratio itself: a quarter of the solid left gives 1 + (0.25 - 1) =
  // 0.25.
  if (e.areaMode != 0) rate *= 1.0 + e.areaMode * (amountRatio(p, r, e.solid, cell) - 1.0);
  if (e.hPlusExponent != 0.0 && r.hPlusIndex >= 0) rate *= pow(a[W * NC + r.hPlusIndex], e.hPlusExponent);
  limitRate(p, rate, e.direction, row);
}

void MineralDissolutionRateLaw::computeLogRate(const ADScalar* p, ADScalar& rate, int i, int cell, int status,
                                               const ADScalar* a) {
  const ReactionData& r = getGlobalData().reactions;
  const PropertyLayout& L = propertyLayout();
  const MineralRateRecord& e = r.mineralDissolutionData[r.kineticRecord(i)];
  const std::vector<int>& phases = presentPhasesOf(status);
  const int W = aqueousPhaseIndex(), NC = L.nc;
  const std::vector<double>& row = r.stoichiometricMatrix[r.neqr + i];
  double F = 1.0;
  if (e.direction == 1) {
    const int j = fluidCutoffSpecies(p, r, row);
    if (j >= 0) {
      F = 0.0;
      logMsg(3) << "cutoffFactor =" << 0 << " for ib =  " << cell << " , ir = " << i << " , ic = " << j << std::endl;
    }
  }
  // ln of the activity product; activities of value exactly 0 add nothing.
  work_ = 0.0;
  for (int ph : phases) {
    if (ph >= L.np) break;
    for (int k = 0; k < NC; ++k) {
      const double nu = row[ph * NC + k];
      const ADScalar& act = a[ph * NC + k];
      // Here a holds logarithms, so powers become multiples: ln 2 with nu = 1 and ln 3 with nu = 2
      // sum to ln 18. Subtracting lnK before the exponential gives Q/K without forming Q, which
      // could overflow.
      if (nu != 0.0 && act.val != 0.0) work_ += act * nu;
    }
  }
  startRate(p, rate, e, F);
  if (e.saturationMode < 0)
    rate *= (1.0 - exp(work_ - e.lnK)) * specificArea(r, e.solid);
  else
    rate *= 0.0;
  if (e.areaMode == 1) rate *= amountRatio(p, r, e.solid, cell);
  if (e.hPlusExponent != 0.0 && r.hPlusIndex >= 0) rate *= exp(a[W * NC + r.hPlusIndex] * e.hPlusExponent);
  limitRate(p, rate, e.direction, row);
}

void MineralDissolutionRateLaw::limitRate(const ADScalar* p, ADScalar& rate, int direction,
                                          const std::vector<double>& row) const {
  const ReactionData& r = getGlobalData().reactions;
  const PropertyLayout& L = propertyLayout();
  // Direction 1 lets only negative rates through and -1 only positive ones; other values allow
  // both. The sign is known only once all factors are in, hence the call at the end.
  if ((direction == 1 && rate.val > 0.0) || (direction == -1 && rate.val < 0.0)) rate = 0.0;
  for (int t = 0; t < L.ns; ++t) {
    const double c = row[L.np * L.nc + t];
    const double n = p[L.SOLIDS + t].val, limit = cutoff(r, L.nc + t);
    // A solid is used up when its coefficient and the rate have opposite signs. Only then does an
    // amount below its cut-off stop the reaction, so a depleted solid can still form again.
    if (((c < 0.0 && rate.val > 0.0) || (c > 0.0 && rate.val < 0.0)) && n < limit) rate = 0.0;
  }
  if (!std::isfinite(rate.val)) logMsg(3) << "mRate = " << rate.val << std::endl;
}

void IonicStrengthRateLaw::computeIonicStrengthRates(const ADScalar* p, int cell, int status) {
  ReactionData& r = getGlobalData().reactions;
  const PropertyLayout& L = propertyLayout();
  const int NC = L.nc, W = aqueousPhaseIndex();
  const size_t first = static_cast<size_t>(cell) * NC;
  // Arrays too short for this cell are left untouched. Species of a cell lie together here: with
  // NC = 5, cell 3 owns entries 15 to 19.
  if (static_cast<size_t>(cell) >= r.ionicRate.size() || first + NC > r.ionicRateShare.size() ||
      first + NC > r.storedAmount.size())
    return;
  // Cleared ahead of the tests below, so that an early return leaves no rate or shares from an
  // earlier call.
  r.ionicRate[cell] = 0.0;
  double* share = &r.ionicRateShare[first];
  const double* stored = &r.storedAmount[first];
  std::fill(share, share + NC, 0.0);
  if (!waterPresent(presentPhasesOf(status), L.np)) return;
  const double Sw = p[L.SAT + W].val;
  if (!(Sw > 0.0)) return;
  // The law takes species 1 as the water; without it there is no molality.
  const double water = NC > 1 ? p[L.xcp(W, 1)].val : 0.0;
  if (!(water > 0.0)) return;
  double I = 0.0;
  for (int k = 2; k < NC; ++k) {
    // Charges start at species 2, and a missing one counts as 0. The charge enters squared: an ion
    // of charge 2 weighs four times one of charge 1.
    const double z = static_cast<size_t>(k - 2) < r.ionCharges.size() ? r.ionCharges[k - 2] : 0.0;
    I += kWaterMolality * p[L.xcp(W, k)].val / water * z * z;
  }
  I *= 0.5;
  if (!std::isfinite(I)) logMsg(0) << "Invalid Ionic Strength = " << I << std::endl;
  double salt = 0.0;
  for (int k = firstSaltSpecies; k < NC; ++k) salt += stored[k];
  // Past this test, a strength below the limit implies a positive salt sum, which the division for
  // the shares needs.
  if (salt <= 0.0 && I < maxIonicStrength) return;
  // Falls linearly to zero at the limit and turns negative above it: with a limit of 6, I = 3
  // gives the factor 0.5 and I = 9 gives -0.5.
  double rate = Sw * r.rxnParameter * (1.0 - I / maxIonicStrength);
  logMsg(3) << "mRate=" << rate << " , I=  " << I << std::endl;
  if (!std::isfinite(rate)) logMsg(3) << "mRate=" << rate << std::endl;
  if (I >= maxIonicStrength) {
    rate *= 1e-10;
    for (int k = firstSaltSpecies; k < NC; ++k) share[k] = 1.0;
  } else {
    const double perShare = rate * simulationClock().timeStep * p[L.PV].val;
    for (int k = firstSaltSpecies; k < NC; ++k) {
      share[k] = stored[k] / salt;
      const double consumption = share[k] * perShare;
      // Caps a species' consumption at its stored amount. Stored 2 and 6 give shares 0.25 and
      // 0.75; with perShare = 16 they would consume 4 and 12, so the shares are halved and exactly
      // 2 and 6 are used.
      if (consumption > stored[k]) share[k] *= stored[k] / consumption;
    }
  }
  r.ionicRate[cell] = rate;
}
