/*
 * Runs a two-phase compositional reservoir cell either on gamma coordinates (pressure, gas
 * fraction, tie-line coordinates) or, where the tie-line tables give no usable point, on molar
 * ones (pressure, overall mole fractions). A Newton update passes through chopNewtonUpdate and
 * checkVariables; defineStatus then picks the variable set and phases, and computeCellProperties
 * fills compositions, densities and saturations for that status. Both steps share one
 * interpolator, whose tie-line tables belong to all cells, and the per-cell memory of failed
 * reverse mappings. The last mole fraction and the oil fraction are dependent values, so code that
 * changes z or the gas fraction must restore them, mostly through closure.
 */
#include "reservoir/GammaVariableFormulation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "compositional_space/CSPInterpolation.h"
#include "compositional_space/GammaCSATTwoPhase.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "fluid/CellFlashState.h"
#include "fluid/Fluid.h"
#include "fluid/GammaFluid.h"
#include "fluid/PhaseSaturations.h"
#include "input/GlobalData.h"
#include "phase_equilibrium/FlashBase.h"
#include "model/PropertyLayout.h"

namespace {
constexpr int kGas = 0, kOil = 1;
// The order matters: every status from kGasMolar up is treated as molar by a single comparison,
// and the numbers index the phase lists of buildStatuses.
constexpr int kGasGamma = 0, kOilGamma = 1, kTwoPhaseGamma = 2, kGasMolar = 3, kOilMolar = 4;
constexpr int kStatusCount = 6;
constexpr double kInterpolatorMargin = 1e-15;
constexpr double kAbsent = 1e-12;
// These bounds keep each gamma strictly inside 0 to 1; kGammaSumTarget does the same for their
// sum.
constexpr double kGammaLow = 1e-13, kGammaHigh = 0.9999999999999;
constexpr double kGammaSumTarget = 0.9999999999;
constexpr double kChopLimit = 0.1;
constexpr double kNuStepLimit = 0.2;
constexpr int kGammaFlashModel = 8;

// The fraction may lie outside 0 to 1, since a point can sit on the extension of its tie-line. Gas
// 1.2 with oil -0.2 gives the gas status, gas -0.1 the oil status. Both entries are read, so the
// oil fraction must be up to date.
int statusOfFraction(const ADScalar* nu) {
  if (nu[kGas].val < kAbsent) return kOilGamma;
  if (nu[kOil].val < kAbsent) return kGasGamma;
  return kTwoPhaseGamma;
}
}  // namespace

TabulationFluid* tabulationFluidOf(Fluid& fluid) { return dynamic_cast<TabulationFluid*>(&fluid); }

// The input checks come first because the statuses, the work arrays and the interpolator below
// rely on two phases and a CSAT grid.
GammaVariableFormulation::GammaVariableFormulation() {
  GlobalData& g = getGlobalData();
  PropertyLayout& L = propertyLayout();
  if (g.control.fluidModel != kGammaFlashModel || L.np != 2)
    fatalError(1, "MODEL keyword: the GAMMA formulation needs a two-phase compositional fluid "
                  "(COMPOSITIONAL, CVFLASH, RVFLASH or GAMMAFLASH). Exit...\n");
  // The cell properties compute no energy: a thermal gamma run would lose it.
  if (thermal) fatalError(1, "MODEL keyword: the GAMMA formulation runs isothermal only (GAMMA with THERMAL). Exit...\n");
  if (!g.fluid.isCSAT)
    fatalError(1, "CSAT keyword: the GAMMA formulation needs the CSAT pressure grid of its tie-line tables. Exit...\n");
  // The qualified call runs the base class version; the call further down replaces its phase lists
  // with those of this formulation.
  NonlinearFormulation::buildStatuses();
  initPhaseMasks();
  name = "GammaVariableFormulation";
  nc_ = L.nc;
  // Either variable set then has nc unknowns when isothermal: for nc = 5, pressure, gas fraction
  // and 3 gammas, or pressure and 4 mole fractions. Two components leave no gamma at all.
  gammaCount_ = std::max(nc_ - 2, 0);
  const auto nc = static_cast<std::size_t>(nc_);
  const auto nb = static_cast<std::size_t>(std::max(g.grid.nb, 0));
  phaseCompositionWork.assign(2 * nc, ADScalar(0.0));
  kValueWork.assign(nc, 0.0);
  reverseMapFailed.assign(nb, false);
  failedPressure.assign(nb, 0.0);
  failedComposition.assign(nb * nc, 0.0);
  L.cellRowCount = L.conservationRowCount;
  L.statusCount = kStatusCount;
  buildStatuses();
  interpolator = std::make_shared<CSPInterpolation>(kInterpolatorMargin, std::make_shared<GammaCSATTwoPhase>());
}

GammaVariableFormulation::~GammaVariableFormulation() = default;

void GammaVariableFormulation::buildStatuses() {
  std::vector<std::vector<int>>& lists = getGlobalData().statusSet.statusPhases;
  // The position in the list is the status number, so the molar statuses 3 and 4 repeat the single
  // phases of 0 and 1. Status 5 has no entry here.
  lists = {{kGas}, {kOil}, {kGas, kOil}, {kGas}, {kOil}};
}

void GammaVariableFormulation::beginStep() { interpolator->releaseOwnTieLines(); }

// The caller gets a pointer into the interpolator, not a copy: it must copy the choices itself if
// they are to outlast later changes.
const std::vector<char>* GammaVariableFormulation::heldCellChoices() const {
  return interpolator ? &interpolator->ownTieLines() : nullptr;
}

void GammaVariableFormulation::restoreHeldCellChoices(const std::vector<char>& held) {
  interpolator->restoreOwnTieLines(held);
}

const std::vector<double>* GammaVariableFormulation::heldCellValues(int& width) const {
  if (!interpolator) return nullptr;
  width = interpolator->tieLineWidth();
  return &interpolator->lastTieLines();
}

void GammaVariableFormulation::restoreHeldCellValues(const std::vector<double>& values) {
  interpolator->restoreLastTieLines(values);
}

// The table holds one row of totalWorking entries per status, each entry being the column of that
// property among the cell's unknowns. For nc = 4, isothermal, a gamma row has PRES 0, NU 1, GAMMA
// 2 and 3; a molar row has PRES 0 and ZC 1 to 3. Other entries, and the whole row of status 5,
// stay as the caller filled them.
void GammaVariableFormulation::fillStatusTable(std::vector<int>& table) {
  const PropertyLayout& L = propertyLayout();
  const size_t V = static_cast<size_t>(L.totalWorking);
  for (int s = 0; s + 1 < kStatusCount; ++s) {
    int* row = table.data() + s * V;
    int n = 0;
    row[L.PRES] = n++;
    if (thermal) row[L.TEMP] = n++;
    if (s < kGasMolar) {
      row[L.NU + kGas] = n++;
      for (int k = 0; k < gammaCount_; ++k) row[L.GAMMA + k] = n++;
    } else {
      for (int c = 0; c + 1 < nc_; ++c) row[L.ZC + c] = n++;
    }
  }
}

void GammaVariableFormulation::correctOverallComposition(double lo, double hi, double replacement, ADScalar* zc) {
  double raw = 0.0, corrected = 0.0;
  bool changed = false;
  for (int c = 0; c < nc_; ++c) {
    raw += zc[c].val;
    if (zc[c].val < lo) {
      zc[c].val = replacement;
      changed = true;
      logMsg(3) << "Zc correction\n";
    } else if (zc[c].val > hi) {
      zc[c].val = 0.9999999999999;
      changed = true;
      logMsg(3) << "Zc correction\n";
    }
    corrected += zc[c].val;
  }
  // The test uses the sum before correction, so it reports a faulty input even when the
  // normalisation below has repaired it.
  if (raw < 0.999999 || raw > 1.000001)
    getLogger().setDefaultMessageLevel() << "==========Incorrect Zc representation=== = " << 1.0 - raw << "\n";
  if (changed)
    for (int c = 0; c < nc_; ++c) zc[c].val /= corrected;
}

// Whatever the row held as last mole fraction is overwritten. It is formed by AD subtraction, so
// it carries minus the derivatives of the others.
void GammaVariableFormulation::closure(ADScalar* row) {
  const PropertyLayout& L = propertyLayout();
  ADScalar& last = row[L.ZC + nc_ - 1];
  last = 1.0;
  for (int c = 0; c + 1 < nc_; ++c) last -= row[L.ZC + c];
  correctOverallComposition(0.0, 1.0, 1e-13, &row[L.ZC]);
  row[L.NU + kOil] = 1.0 - row[L.NU + kGas].expr();
}

void GammaVariableFormulation::computeSecondaryVariables(ADScalar* row, int) { closure(row); }

// Mixes the phases by mole: with gas fraction 0.25, y = 0.8 and x = 0.2 give z = 0.35. The last
// component is taken from the sum instead, which keeps the total at one, and the oil fraction is
// written back to the caller's nu.
void GammaVariableFormulation::overallCompositionFromPhases(ADScalar* zc, const ADScalar* x, ADScalar* nu) {
  nu[kOil] = 1.0 - nu[kGas].expr();
  for (int c = 0; c < nc_; ++c) zc[c] = nu[kGas] * x[kGas * nc_ + c] + nu[kOil] * x[kOil * nc_ + c];
  ADScalar& last = zc[nc_ - 1];
  last = 1.0;
  for (int c = 0; c + 1 < nc_; ++c) last -= zc[c];
  correctOverallComposition(0.0, 1.0, 1e-13, zc);
}

// Keeps the gas fraction between the poles 1 / (1 - K) of the smallest and largest K, where the
// mixture equation is defined. K values of 0.2 and 3 give the bounds 1.25 and -0.5, so a fraction
// of 1.3 becomes 1.25 - 1e-8. Negative gas or oil phases within the bounds are left alone.
void GammaVariableFormulation::limitPhaseFraction(const ADScalar* x, ADScalar* nu) {
  // K_i = y_i / x_i. A component absent from the oil has K = +infinity, whose
  // pole 1 / (1 - K) is 0; one absent from both phases has none. Interpolated
  // tie-lines can carry a trace below zero (a stripped component near the
  // critical region): read as absent, not as a negative K, whose pole would
  // fall inside [0, 1] and pin a two-phase cell's gas fraction near zero.
  constexpr double kInfinite = std::numeric_limits<double>::infinity();
  double kMin = kInfinite, kMax = -kInfinite;
  for (int c = 0; c < nc_; ++c) {
    const double y = std::max(x[kGas * nc_ + c].val, 0.0), xo = std::max(x[kOil * nc_ + c].val, 0.0);
    double K;
    if (xo != 0.0) K = y / xo;
    else if (y > 0.0) K = kInfinite;
    else continue;
    kValueWork[static_cast<std::size_t>(c)] = K;
    // With K at one the pole runs off to infinity, and the tie-line has shrunk to almost a point
    // in that component: the fraction is left unlimited.
    if (K > 0.99999999 && K < 1.00000001) return;
    if (K < kMin) kMin = K;
    if (K > kMax) kMax = K;
  }
  // True only if no component was present in either phase, so that both limits still hold their
  // starting values.
  if (!(kMin <= kMax)) return;
  const double upper = std::isinf(kMin) ? 0.0 : 1.0 / (1.0 - kMin);
  const double lower = std::isinf(kMax) ? 0.0 : 1.0 / (1.0 - kMax);
  if (nu[kGas].val >= upper) nu[kGas].val = upper - 1e-8;
  if (nu[kGas].val <= lower) nu[kGas].val = lower + 1e-8;
  nu[kOil] = 1.0 - nu[kGas].expr();
}

// A value that is not a number passes both comparisons, which is why checkVariables tests for it
// beforehand.
void GammaVariableFormulation::clampGamma(ADScalar* gamma, double lo) {
  for (int k = 0; k < gammaCount_; ++k) {
    if (gamma[k].val < lo) {
      gamma[k].val = lo;
      logMsg(3) << "Correct gamma lim low\n";
    } else if (gamma[k].val > kGammaHigh) {
      gamma[k].val = kGammaHigh;
      logMsg(3) << "Correct gamma lim high\n";
    }
  }
}

// Shortens the whole step by one factor, so its direction is kept and the sum lands just below
// one. Old sum 0.9 and new sum 1.1 give f of about 0.5: each gamma makes half its move.
void GammaVariableFormulation::limitGammaSum(ADScalar* g, const ADScalar* old, int n) {
  double S = 0.0, s = 0.0;
  for (int k = 0; k < n; ++k) {
    S += g[k].val;
    s += old[k].val;
  }
  if (S < 1.0) return;
  getLogger().setDefaultMessageLevel() << "Correct gamma sum\n";
  if (S - s > 0.0) {
    const double f = (kGammaSumTarget - s) / (S - s);
    for (int k = 0; k < n; ++k) g[k].val = old[k].val + (g[k].val - old[k].val) * f;
  } else {
    // The old point was no nearer: the step has no direction to shorten.
    for (int k = 0; k < n; ++k) g[k].val *= kGammaSumTarget / S;
  }
}

// The pressure test is one-sided. After a failure at 200, a cell at 250 still counts as near, one
// at 199.8 does not; otherwise some mole fraction has to move by more than 0.01 before the search
// is tried again.
bool GammaVariableFormulation::isNearFailedState(const ADScalar* row, int cell) const {
  const PropertyLayout& L = propertyLayout();
  const auto i = static_cast<std::size_t>(cell);
  if (row[L.PRES].val < failedPressure[i] - 0.1) return false;
  for (int c = 0; c < nc_; ++c)
    if (std::fabs(row[L.ZC + c].val - failedComposition[i * static_cast<std::size_t>(nc_) + c]) > 0.01) return false;
  return true;
}

int GammaVariableFormulation::singlePhaseLabel(const ADScalar* row, Fluid& fluid) const {
  const PropertyLayout& L = propertyLayout();
  return fluid.getFlash()->labelSinglePhase(row[L.PRES].val, row[L.TEMP].val, &row[L.ZC]);
}

void GammaVariableFormulation::setSinglePhaseFraction(ADScalar* row, int phase) {
  const PropertyLayout& L = propertyLayout();
  row[L.NU + kGas] = phase == kGas ? 1.0 : 0.0;
  row[L.NU + kOil] = 1.0 - row[L.NU + kGas].val;
}

void GammaVariableFormulation::defineGammaStatus(ADScalar* row, int cell, Fluid& fluid, TabulationFluid* tabulation,
                                                 int& status) {
  const PropertyLayout& L = propertyLayout();
  // Compositions go to the work array, so the row's own phase compositions stay untouched while
  // the status is still open.
  for (std::size_t e = 0; e < phaseCompositionWork.size(); ++e) phaseCompositionWork[e].val = 0.0;
  bool toMolar = false;
  tablesAsked_ = true;
  if (!interpolator->interpolateGamma(row[L.PRES], row[L.TEMP], &row[L.NU], &row[L.GAMMA], cell, tabulation, true,
                                      phaseCompositionWork.begin, &row[L.DENSITY], &row[L.MOBILITY], toMolar)) {
    // No tie-line at this gamma point: the cell goes on in molar variables
    // with the composition of its last evaluation, instead of failing the
    // update at every retry (the step would be cut without end).
    getLogger().setDefaultMessageLevel() << "Problems in CSP interpolation...\n";
    status = singlePhaseLabel(row, fluid) == kOil ? kOilMolar : kGasMolar;
    setSinglePhaseFraction(row, status == kGasMolar ? kGas : kOil);
    logMsg(3) << "Cell " << cell << " Changed to MOLAR\n";
    return;
  }
  if (!toMolar) {
    status = statusOfFraction(&row[L.NU]);
    return;
  }
  // z must be formed before the gas fraction is replaced by 1 or 0, as it needs the real split.
  // The cell then takes the name of its larger phase: a fraction of 0.6 becomes gas.
  overallCompositionFromPhases(&row[L.ZC], phaseCompositionWork.begin, &row[L.NU]);
  if (row[L.NU + kGas].val > 0.5) {
    status = kGasMolar;
    setSinglePhaseFraction(row, kGas);
  } else {
    status = kOilMolar;
    setSinglePhaseFraction(row, kOil);
  }
  logMsg(3) << "Cell " << cell << " Changed to MOLAR\n";
}

void GammaVariableFormulation::defineMolarStatus(ADScalar* row, int cell, Fluid& fluid, TabulationFluid* tabulation,
                                                 int& status) {
  const PropertyLayout& L = propertyLayout();
  const auto i = static_cast<std::size_t>(cell);
  // A search that failed is not repeated at about the same state; the cell simply stays molar.
  if (!(reverseMapFailed[i] && isNearFailedState(row, cell))) {
    bool stayMolar = true;
    tablesAsked_ = true;
    if (!interpolator->FindGamma(row[L.PRES], row[L.TEMP], &row[L.ZC], &row[L.NU], &row[L.GAMMA], cell, tabulation,
                                 stayMolar)) {
      reverseMapFailed[i] = true;
      failedPressure[i] = row[L.PRES].val;
      for (int c = 0; c < nc_; ++c) failedComposition[i * static_cast<std::size_t>(nc_) + c] = row[L.ZC + c].val;
    } else {
      // Finding a point clears the failure record even when the cell is told to stay molar, so the
      // next call searches again.
      reverseMapFailed[i] = false;
      if (!stayMolar) {
        status = statusOfFraction(&row[L.NU]);
        logMsg(3) << "Cell " << cell << " Changed to GAMMA\n";
        return;
      }
    }
  }
  // A gas cell keeps its label; an oil cell is labelled afresh by the flash and can become gas.
  if (status != kGasMolar) status = singlePhaseLabel(row, fluid) == kOil ? kOilMolar : kGasMolar;
  // The search works on the row's own NU, so the fraction is put back to that of a single phase.
  setSinglePhaseFraction(row, status == kGasMolar ? kGas : kOil);
}

// Updates the status in place and returns zero on every path. With damping on, the status is left
// as it came.
double GammaVariableFormulation::defineStatus(ADScalar* row, CellFlashState&, int cell, int& status, Fluid& fluid) {
  if (dampingOn) return 0.0;
  const PropertyLayout& L = propertyLayout();
  fluid.computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
  TabulationFluid* tabulation = tabulationFluidOf(fluid);
  if (status >= kGasMolar)
    defineMolarStatus(row, cell, fluid, tabulation, status);
  else
    defineGammaStatus(row, cell, fluid, tabulation, status);
  // Every cell has now asked for its tie-line once: a fluid without any
  // two-phase tie-line in the CSAT range leaves the tables empty.
  if (!tieLinesChecked_ && cell + 1 == static_cast<int>(reverseMapFailed.size())) {
    tieLinesChecked_ = true;
    if (tablesAsked_ && interpolator->pointSet.points.empty())
      fatalError(1, "COMPS keyword: the fluid has no two-phase tie-line in the CSAT pressure range, "
                    "which the GAMMA formulation tabulates. Exit...\n");
  }
  return 0.0;
}

// The order is fixed: compositions first, then densities, then saturations from phase fractions
// and densities, and the totals last.
void GammaVariableFormulation::computeCellProperties(ADScalar* row, int cell, double, int status, Fluid& fluid) {
  const PropertyLayout& L = propertyLayout();
  const std::vector<int>& phases = catalogPhases(status);
  fluid.computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
  if (status >= kGasMolar) {
    closure(row);
    setSinglePhaseFraction(row, status == kGasMolar ? kGas : kOil);
    const int p = phases[0];
    // With a single phase the phase composition is the overall one, derivatives included.
    for (int c = 0; c < nc_; ++c) row[L.xcp(p, c)] = row[L.ZC + c];
  } else {
    bool unused = false;
    if (!interpolator->interpolateGamma(row[L.PRES], row[L.TEMP], &row[L.NU], &row[L.GAMMA], cell,
                                        tabulationFluidOf(fluid), false, &row[L.XCP], &row[L.DENSITY],
                                        &row[L.MOBILITY], unused)) {
      logMsg(0) << "Problems in CSP interpolation...\n";
      return;
    }
    // A cell that the tables could not give its tie-line was flashed, which
    // leaves the equation of state at value-only coefficients.
    fluid.computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
    // The limit has to act before z is formed, because z is computed from the limited fraction.
    limitPhaseFraction(&row[L.XCP], &row[L.NU]);
    overallCompositionFromPhases(&row[L.ZC], &row[L.XCP], &row[L.NU]);
    closure(row);
    // A one-phase gamma cell lies beyond the end of its tie-line, so the phase is the mixture and
    // not the tie-line end: fraction 1.1 with y = 0.8 and x = 0.2 gives 0.86.
    if (phases.size() == 1)
      for (int c = 0; c < nc_; ++c) row[L.xcp(phases[0], c)] = row[L.ZC + c];
  }
  for (int p : phases) fluid.density(row, p, nullptr, nullptr);
  computeSaturationsAD(&row[L.NU], &row[L.DENSITY], &row[L.SAT], phases);
  totalDensityAndMoles(row, phases, work_);
}

// Limits the new values G against the old row H. The oil fraction and last mole fraction are not
// refreshed here; closure does that in checkVariables.
void GammaVariableFormulation::chopNewtonUpdate(ADScalar* G, const ADScalar* H, int status) {
  const PropertyLayout& L = propertyLayout();
  if (status >= kGasMolar) {
    chopSaturationChange(&G[L.ZC], &H[L.ZC], nc_ - 1, kChopLimit, 0.0, 1.0);
    return;
  }
  ADScalar& nu = G[L.NU + kGas];
  const double old = H[L.NU + kGas].val;
  // A two-phase cell that overshoots is stopped just past the phase boundary: far enough for the
  // next status test to see one phase, and no further.
  if (old > 0.0 && old < 1.0) {
    if (nu.val > 1.0) nu.val = 1.00000001;
    else if (nu.val < 0.0) nu.val = -1e-8;
  }
  chopSaturationChange(&G[L.GAMMA], &H[L.GAMMA], gammaCount_, kChopLimit, 0.0, 1.0);
  limitGammaSum(&G[L.GAMMA], &H[L.GAMMA], gammaCount_);
  const double change = std::fabs(nu.val - old);
  // Applied after the boundary stop: from 0.5 a step to 1.4 is first cut to 1.00000001 and then to
  // 0.7. The 1e-4 test also keeps a zero change out of the division.
  if (change > 1e-4 && kNuStepLimit / change < 1.0) nu.val = old + (nu.val - old) * kNuStepLimit / change;
}

// Returns -1 for a row that cannot be used and 0 otherwise. The finiteness tests must come before
// the clamps and closure, which would spread a bad value over the row.
int GammaVariableFormulation::checkVariables(ADScalar* row) {
  const PropertyLayout& L = propertyLayout();
  ADScalar& P = row[L.PRES];
  if (!std::isfinite(P.val) || P.val < 0.0) return -1;
  // A value that is not a number would pass the clamps and reach the results.
  for (int k : {L.NU + kGas})
    if (!std::isfinite(row[k].val)) return -1;
  for (int c = 0; c < nc_; ++c)
    if (!std::isfinite(row[L.ZC + c].val)) return -1;
  for (int k = 0; k < gammaCount_; ++k)
    if (!std::isfinite(row[L.GAMMA + k].val)) return -1;
  // The tie-line tables cover the CSAT pressure grid only.
  const std::vector<double>& grid = interpolator->csat->pressureGrid;
  P.val = std::clamp(P.val, grid.front(), grid.back());
  clampGamma(&row[L.GAMMA], kGammaLow);
  closure(row);
  return 0;
}

void GammaVariableFormulation::assembleLocalConstraints(ADScalar*, const ADScalar*, int, double*, int,
                                                        const double*) {}

// Needs the phase compositions already in the row. The gamma point is the mixture at gas fraction
// 0.2: x = 0.3 and y = 0.7 give 0.38. Only values are set.
void GammaVariableFormulation::setVariablesFromFlash(ADScalar* row, CellFlashState&, int, int&, Fluid&) {
  const PropertyLayout& L = propertyLayout();
  closure(row);
  for (int k = 0; k < gammaCount_; ++k)
    row[L.GAMMA + k].val = 0.8 * row[L.xcp(kOil, k)].val + 0.2 * row[L.xcp(kGas, k)].val;
  clampGamma(&row[L.GAMMA], kGammaLow);
}

void GammaVariableFormulation::initializeCell(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                                              Fluid& fluid) {
  const PropertyLayout& L = propertyLayout();
  // Every cell gets the gamma point and gas fraction that reproduce its z on
  // the tables; the flash below only gives the first guess (taken as it
  // stands, a single-phase cell started up to 7 % off the deck's composition).
  // A restored cell (a restart record holds P, T, z and the status) keeps its
  // status.
  const bool restored = !flashState.isFresh;
  const int restoredStatus = status;
  fluid.setInitialState(row, &flashState, cell, &status);
  // A rejected split leaves no tie-line: the cell starts in molar variables,
  // its own composition as the first guess of its gamma point.
  if (status >= 0 && status < kTwoPhaseGamma && flashState.storedPressure != row[L.PRES].val) {
    status = status == kGas ? kGasMolar : kOilMolar;
    setSinglePhaseFraction(row, status == kGasMolar ? kGas : kOil);
    // With both phases equal to z, the 0.8 and 0.2 weights below add up to z itself, which makes
    // the first guess of gamma the cell's composition.
    for (int p = 0; p < L.np; ++p)
      for (int c = 0; c < nc_; ++c) row[L.xcp(p, c)] = row[L.ZC + c].val;
  }
  setVariablesFromFlash(row, flashState, cell, status, fluid);
  // A restored status outside 0 to 4 names no variable set of this formulation, so the status from
  // the initial flash stands and no search is made.
  if (restored && (restoredStatus < 0 || restoredStatus >= kStatusCount - 1)) return;
  if (restored && restoredStatus >= kGasMolar) {
    status = restoredStatus;
    setSinglePhaseFraction(row, status == kGasMolar ? kGas : kOil);
    return;
  }
  bool superCritical = false;
  fluid.computeEosCoefficientsAD(&row[L.PRES], &row[L.TEMP]);
  // Restored gamma cells come through here too, because their record holds no gamma point. If the
  // search fails, a cell with a gamma status goes over to molar variables.
  if (interpolator->FindGamma(row[L.PRES], row[L.TEMP], &row[L.ZC], &row[L.NU], &row[L.GAMMA], cell,
                              tabulationFluidOf(fluid), superCritical))
    status = statusOfFraction(&row[L.NU]);
  else if (status < kGasMolar)
    status = singlePhaseLabel(row, fluid) == kOil ? kOilMolar : kGasMolar;
  if (status >= kGasMolar) setSinglePhaseFraction(row, status == kGasMolar ? kGas : kOil);
}
