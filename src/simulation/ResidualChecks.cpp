/*
 * Decides after a Newton iteration whether the solve has converged, has stalled or must go on.
 * Each check divides residuals by their scales, keeps the largest ratio per kind of equation with
 * its place, stores them in the history entry of the current iteration and publishes them to
 * Statistics. Convergence is tested first; then the entry is compared with those of the earlier
 * iterations, so a check has to run at every iteration of a solve or it compares with leftover
 * values. The per-cell maximum for the output applies the flow check's scale floors but leaves the
 * history alone.
 */
#include "simulation/ResidualChecks.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/ADVector.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "geomechanics/solver/GeomechanicsSolver.h"
#include "input/GlobalData.h"
#include "reservoir/ReservoirModule.h"
#include "model/PropertyLayout.h"
#include "model/ResidualTolerances.h"
#include "model/UnknownSet.h"
#include "wells/FacilityManager.h"
#include "wells/Well.h"

namespace {

// A running maximum of |r / s| with the place where it was found; on ties
// the earlier equation stays.
struct Largest {
  double value = 0.0;
  int location = 0;
  int number = 0;  // well number, when it applies
  // The comparison is strict and starts from zero, so a scan without a nonzero ratio leaves value
  // at 0, which the checks read as no location found.
  void offer(double ratio, int at, int n = 0) {
    if (ratio > value) {
      value = ratio;
      location = at;
      number = n;
    }
  }
};

// Grows the history on demand. The reference points into the vector, so it must not be held across
// another call that could grow it.
ResidualHistoryEntry& entryOf(ResidualTolerances& t, int k) {
  const size_t i = static_cast<size_t>(std::max(k, 0));
  if (i >= t.history.size()) t.history.resize(i + 1);
  return t.history[i];
}

// Threshold of the mass balances of a cell: 1e-4 x pore volume x total density.
double massScale(const ADVector& rows, size_t row0) {
  const PropertyLayout& L = propertyLayout();
  return 1e-4 * rows[row0 + L.PV].val * rows[row0 + L.DENSITY_TOT].val;
}

// Ratio test over the facility equations, well by well.
void scanWells(const FacilityManager* facilities, const ADVector& r, const std::vector<double>& s, Largest& w) {
  if (!facilities) return;
  int n = 0;
  for (const Well* well : facilities->wellList()) {
    if (well)
      for (int j = 0; j < well->equationCount; ++j) {
        const size_t g = static_cast<size_t>(well->firstEquation + j);
        // Equations beyond the scale vector or with a scale of 1e-6 or less are left out, the
        // latter because dividing by them would blow up the ratio. The location is the row within
        // the well, not the global row.
        if (g < s.size() && s[g] > 1e-6) w.offer(std::fabs(r[g].val / s[g]), j, n);
      }
    // Null entries count too, so the number stays the position in wellList().
    ++n;
  }
}

// The measures the per-iteration line prints; locations as (cell, equation)
// or (well, equation).
void publish(const ResidualHistoryEntry& e, int rowsPerCell) {
  Statistics& stats = Statistics::instance();
  // Locations are row numbers counted through the cells: with 5 rows per cell, 17 becomes cell 3,
  // equation 2. The lower bound of 1 avoids a division by zero.
  const int div = std::max(rowsPerCell, 1);
  stats.residualTR = e.transportMax;
  stats.locationTR[0] = e.transportLocation / div;
  stats.locationTR[1] = e.transportLocation % div;
  stats.residualFG = e.constraintMax;
  stats.locationFG[0] = e.constraintLocation / div;
  stats.locationFG[1] = e.constraintLocation % div;
  stats.residualW = e.wellMax;
  stats.locationW[0] = e.wellNumber;
  stats.locationW[1] = e.wellEquation;
}

// The change is measured against the present value: 0.0500 then 0.0504 differ by 0.8 percent and
// count as close. A present value of zero is never close, because the quotient is then infinite or
// not a number.
bool relativelyClose(double earlier, double now) { return std::fabs(earlier - now) / now < 0.01; }

}  // namespace

ResidualCheckResult checkFlowResiduals(ResidualTolerances& t, const UnknownSet& unknowns, const ADVector& residual,
                                       const std::vector<double>& scale, const ReservoirModule& reservoir,
                                       const FacilityManager* facilities, const GeomechanicsSolver* geomechanics,
                                       const CarriedFluxes& carried) {
  const PropertyLayout& L = propertyLayout();
  Statistics& stats = Statistics::instance();
  const int k = stats.newtonIterations;
  ResidualHistoryEntry& e = entryOf(t, k);
  // The entry can still hold the maxima of an earlier solve that reached the same iteration
  // number, so they are cleared before use.
  e.transportMax = e.constraintMax = e.wellMax = 0.0;
  e.mechanicsRow = -1;
  const double* shift = carried.shift ? carried.shift->data() : nullptr;

  const int E = L.cellRowCount, Ec = L.conservationRowCount;
  const ADVector& rows = unknowns.blocks[0].values;
  const size_t width = static_cast<size_t>(unknowns.blocks[0].width);
  Largest tr, fg, w;
  for (int i = 0; i < reservoir.blockCount; ++i) {
    // Two slots of each long row are read: a stride no hardware stream
    // follows, so the rows a few cells ahead are requested here.
    constexpr int kAhead = 8;
    if (i + kAhead < reservoir.blockCount) {
      const ADScalar* ahead = rows.begin + static_cast<size_t>(i + kAhead) * width;
      __builtin_prefetch(ahead + L.PV);
      __builtin_prefetch(ahead + L.DENSITY_TOT);
    }
    const double wmass = massScale(rows, static_cast<size_t>(i) * width);
    const int a = i * E;
    for (int j = 0; j < E; ++j) {
      const double s = scale[a + j];
      if (j < Ec) {
        // A balance whose scale is below the cell's mass threshold is skipped, so traces cannot
        // hold up the solve. With pore volume 10 and total density 50 the threshold is 0.05: a
        // scale of 0.03 is ignored, while a scale of 2 with a residual of 0.001 gives 5e-4. The
        // shift applies to these rows alone.
        if (s > wmass) tr.offer(std::fabs((residual[a + j].val + (shift ? shift[a + j] : 0.0)) / s), a + j);
      } else if (s > 1e-6) {
        fg.offer(std::fabs(residual[a + j].val / s), a + j);
      }
    }
  }
  // The connection equations of a total-velocity formulation: a velocity
  // not yet at its phases' sum would move the wrong amounts.
  if (reservoir.valuesPerLink != 0) {
    // Connection rows follow the rows of all cells, one per link. Their location therefore
    // publishes as a cell index of blockCount or more.
    const size_t first = static_cast<size_t>(reservoir.blockCount) * E;
    for (int b = 0; b < reservoir.linkCount; ++b) {
      const double s = std::fabs(scale[first + b]);
      if (s > 0.0) tr.offer(std::fabs(residual[first + b].val) / s, static_cast<int>(first) + b);
    }
  }
  if (shift) tr.offer(carried.gap, carried.gapCell * E);
  scanWells(facilities, residual, scale, w);
  if (geomechanics) {
    // Mechanics is judged by one norm over its rows, the length of the residual divided by the
    // length of the scales. When the scales are practically zero the norm stays unscaled. Starting
    // biggest at -1 makes the first row count even if its residual is zero.
    double rr = 0.0, ss = 0.0, biggest = -1.0;
    int at = 0;
    const int first = geomechanics->firstUnknown, n = geomechanics->valueCount;
    for (int j = 0; j < n; ++j) {
      const double r = residual[first + j].val, s = scale[first + j];
      rr += r * r;
      ss += s * s;
      if (std::fabs(r) > biggest) biggest = std::fabs(r), at = j;
    }
    double norm = std::sqrt(rr);
    if (ss > 1e-18) norm /= std::sqrt(ss);
    w.value = norm;
    w.number = at / 3;
    w.location = at;
    e.geomechanicsNorm = norm;
    e.mechanicsRow = first + at;
  }
  e.transportMax = tr.value;
  // A zero maximum has no place, so the location already in the entry is kept.
  if (tr.value > 0.0) e.transportLocation = tr.location;
  e.constraintMax = fg.value;
  if (fg.value > 0.0) e.constraintLocation = fg.location;
  e.wellMax = w.value;
  if (w.value > 0.0) {
    e.wellNumber = w.number;
    e.wellEquation = w.location;
  }
  publish(e, E);

  // Transport has to pass both of its limits, so the smaller one decides.
  if (e.transportMax < t.transportLimit && e.constraintMax < t.constraintLimit && e.wellMax < t.wellLimit &&
      e.transportMax < t.secondTransportLimit)
    return CONVERGED;
  // Any earlier iteration counts, not just the last one, which also catches a solve that cycles.
  // The worst transport row must be the same and its value within 1 percent. The well test uses <=
  // so that two zero well maxima, as in a run without wells, still agree.
  for (int j = 0; j < k; ++j) {
    const ResidualHistoryEntry& p = t.history[static_cast<size_t>(j)];
    if (p.transportLocation == e.transportLocation && relativelyClose(p.transportMax, e.transportMax) &&
        std::fabs(p.wellMax - e.wellMax) <= 0.01 * std::fabs(e.wellMax))
      return STATIONARY;
  }
  if (geomechanics)
    for (int j = 0; j < k; ++j)
      if (relativelyClose(t.history[static_cast<size_t>(j)].geomechanicsNorm, e.geomechanicsNorm)) {
        std::cout << "GEOMECH STACK STATIONARY POINT" << std::endl;
        return GEOMECH_STATIONARY;
      }
  return NOT_CONVERGED;
}

ResidualCheckResult checkReactiveResiduals(ResidualTolerances& t, const UnknownSet& unknowns,
                                           const ADVector& residual, const std::vector<double>& scale,
                                           const ReservoirModule& reservoir, const FacilityManager* facilities,
                                           const GeomechanicsSolver* geomechanics) {
  const PropertyLayout& L = propertyLayout();
  const GlobalData& g = getGlobalData();
  Statistics& stats = Statistics::instance();
  const int k = stats.newtonIterations;
  ResidualHistoryEntry& e = entryOf(t, k);
  e.transportMax = e.constraintMax = e.wellMax = e.solidMax = e.equilibriumMax = e.phaseMax = 0.0;

  // Local copies, because dry cells relax them below and the caller's limits must stay as they
  // are.
  double LT = t.transportLimit, LC = t.constraintLimit;
  const int ne = L.nElems, nk = L.nkr, nq = L.neqr, nm = L.ns, nc = L.nc, np = L.np;
  const int combined = g.reactions.solidEra.empty() || nq <= 0 ? 0 : g.reactions.solidEra.rowCount;
  // Without equilibrium reactions no row is combined: the component balances
  // (and the energy row) come first, then one row per solid.
  const int balances = nc + (g.control.thermal ? 1 : 0);
  const double Q = g.reactions.saturationThreshold;
  const int formulation = g.control.formulation;
  const int aqueous = np >= 3 ? 2 : 1;
  const int E = L.cellRowCount;
  const int nb = reservoir.blockCount;
  const ADVector& rows = unknowns.blocks[0].values;
  const size_t width = static_cast<size_t>(unknowns.blocks[0].width);

  // Mean scale of each equation of a cell, only taken when a transport
  // equation's own scale is too small; the storage is kept between checks.
  static std::vector<double> meanScale;
  bool meanTaken = false;
  // Averages the scale of one equation over all cells. The flag is local, so the static storage is
  // refilled at the first request of each check and old averages are not reused.
  auto mean = [&](int offset) {
    if (!meanTaken) {
      meanTaken = true;
      meanScale.assign(static_cast<size_t>(E), 0.0);
      for (int i = 0; i < nb; ++i)
        for (int j = 0; j < E; ++j) meanScale[j] += scale[static_cast<size_t>(i) * E + j];
      for (double& m : meanScale) m /= std::max(nb, 1);
    }
    return meanScale[static_cast<size_t>(offset)];
  };

  Largest tr, solid, eq, phase, fug, w;
  for (int i = 0; i < nb; ++i) {
    const size_t r0 = static_cast<size_t>(i) * width;
    const int A = i * E;
    const double w1 = massScale(rows, r0);
    const double w2 = 1e-4 * rows[r0 + L.PV].val;
    // Without an aqueous phase the saturation counts as zero.
    const double S = np > aqueous ? rows[r0 + L.SAT + aqueous].val : 0.0;
    // The combined rows: element rows and the unit rows of species in no
    // reaction (transport), one unit row per kinetic reaction (solids), then
    // the equilibrium rows; with every element and species involved this is
    // ne, nk, nq.
    int B = combined > 0 ? A + combined - nk : nq > 0 ? A + ne : A + balances;
    int D = B + (nq > 0 ? nk : nm), C = D + nq;
    // With too little water, setting D equal to C empties the equilibrium range, and the solid
    // loop is skipped by its own saturation test. With nc = 5 and nk = 2, transport is rows 0 to 1
    // and the phase rows are 7 to 8.
    if ((formulation == 2 || formulation == 0) && S <= Q) {
      B = A + 2;
      D = C = A + nk + nc;
    }
    // One such cell relaxes both limits for the whole check, not just for itself. The convergence
    // test still holds transport to secondTransportLimit, which is not relaxed.
    if (S <= Q) LT = LC = 1.0;
    // Keeps the ranges in order; together with the std::max loop starts below, no row is tested
    // under two kinds.
    B = std::min(B, C);
    const int M = std::min(C + 2, A + E);
    for (int j = A; j < B; ++j) {
      const double s = scale[j];
      // Unlike in the flow check, a balance with a tiny scale is not skipped but divided by the
      // mean scale of that equation.
      const double denom = s > w1 ? s : mean(j - A);
      tr.offer(std::fabs(residual[j].val / denom), j);
    }
    // The small margin keeps a saturation sitting on the threshold out of the solid test. The
    // floor w2 depends on pore volume alone, not on the fluid's density.
    if (S > Q + 1e-10)
      for (int j = B; j < D; ++j)
        if (scale[j] > w2) solid.offer(std::fabs(residual[j].val / scale[j]), j);
    if (!(formulation == 0 && S < 0.01))
      for (int j = std::max(D, B); j < C; ++j)
        if (std::fabs(scale[j]) > 0.0) eq.offer(std::fabs(residual[j].val / scale[j]), j);
    for (int j = std::max(C, B); j < M; ++j)
      if (scale[j] > 0.0) phase.offer(std::fabs(residual[j].val / scale[j]), j);
    for (int j = std::max(M, B); j < A + E; ++j)
      if (scale[j] > 1e-6) fug.offer(std::fabs(residual[j].val / scale[j]), j);
  }
  scanWells(facilities, residual, scale, w);
  if (geomechanics) {
    const int first = geomechanics->firstUnknown;
    for (int j = 0; j < geomechanics->valueCount; ++j) {
      const double s = scale[first + j];
      // Rows are offered one by one here, not as a norm, and compete with the well equations for
      // the same maximum. The global row passed as the number later tells the two apart.
      if (s > 1e-6) w.offer(std::fabs(residual[first + j].val / s), j, first + j);
    }
  }
  e.transportMax = tr.value;
  if (tr.value > 0.0) e.transportLocation = tr.location;
  e.constraintMax = fug.value;
  if (fug.value > 0.0) e.constraintLocation = fug.location;
  e.wellMax = w.value;
  if (w.value > 0.0) e.wellNumber = w.number, e.wellEquation = w.location;
  // A mechanics row offers its global row as its number.
  e.mechanicsRow = geomechanics && w.value > 0.0 && w.number >= geomechanics->firstUnknown ? w.number : -1;
  e.solidMax = solid.value;
  if (solid.value > 0.0) e.solidLocation = solid.location;
  e.equilibriumMax = eq.value;
  if (eq.value > 0.0) e.equilibriumLocation = eq.location;
  e.phaseMax = phase.value;
  if (phase.value > 0.0) e.phaseLocation = phase.location;

  const int div = std::max(E, 1);
  publish(e, E);
  stats.locationFG[1] -= nc + 2;
  stats.residualER = eq.value;
  stats.locationER[0] = e.equilibriumLocation / div;
  stats.locationER[1] = e.equilibriumLocation % div - nk - ne;

  auto cellOf = [&](int loc) { return loc / div; };
  auto eqOf = [&](int loc) { return loc % div; };
  // The messages use >= where convergence needs <, so a limit that blocks convergence is named;
  // secondTransportLimit has no message of its own.
  if (e.transportMax >= LT)
    logMsg(3) << "maxTransportResidual = " << e.transportMax << "  in block " << cellOf(e.transportLocation)
              << "  component " << eqOf(e.transportLocation) << "\n";
  if (e.solidMax >= t.solidLimit)
    logMsg(3) << "maxSolidResidual = " << e.solidMax << "  in block " << cellOf(e.solidLocation) << "  solid "
              << eqOf(e.solidLocation) - ne << "\n";
  if (e.constraintMax >= LC)
    logMsg(3) << "maxFugacityResidual = " << e.constraintMax << "  in block " << cellOf(e.constraintLocation)
              << "  component " << eqOf(e.constraintLocation) - np - nm - nc << "\n";
  if (e.wellMax >= t.wellLimit) logMsg(3) << "maxWellResidual = " << e.wellMax << "\n";
  if (e.phaseMax >= t.phaseLimit)
    logMsg(3) << "maxPhaseConstResidual = " << e.phaseMax << "  in block " << cellOf(e.phaseLocation) << "  phase "
              << eqOf(e.phaseLocation) - nm - nc << "\n";
  if (e.equilibriumMax >= t.equilibriumLimit) {
    const int cell = cellOf(e.equilibriumLocation);
    logMsg(3) << "maxEquilibriumResidual = " << e.equilibriumMax << "  in block " << cell << "  rxn "
              << eqOf(e.equilibriumLocation) - nm - ne << "\n";
    // The water composition of the worst cell shows which species keep its reactions from
    // balancing.
    LogTee& log = logMsg(3);
    log << "Xcp Water = ";
    for (int c = 0; c < nc; ++c) log << rows[static_cast<size_t>(cell) * width + L.xcp(aqueous, c)].val << ",  ";
    log << "\n";
  }

  if (e.transportMax < LT && e.constraintMax < LC && e.wellMax < t.wellLimit &&
      e.transportMax < t.secondTransportLimit && e.solidMax < t.solidLimit && e.phaseMax < t.phaseLimit &&
      e.equilibriumMax < t.equilibriumLimit)
    return CONVERGED;
  // Only transport is compared here; the well maximum plays no part, unlike in the flow check.
  for (int j = 0; j < k; ++j) {
    const ResidualHistoryEntry& p = t.history[static_cast<size_t>(j)];
    if (p.transportLocation == e.transportLocation && relativelyClose(p.transportMax, e.transportMax))
      return STATIONARY;
  }
  return NOT_CONVERGED;
}

void maxScaledResidualPerCell(const UnknownSet& unknowns, const ADVector& residual, const std::vector<double>& scale,
                              std::vector<double>& out) {
  const PropertyLayout& L = propertyLayout();
  const UnknownBlock& b = unknowns.blocks[0];
  const int E = L.cellRowCount, Ec = L.conservationRowCount;
  const size_t width = static_cast<size_t>(b.width);
  // Cells not covered by the residual vector keep the 0 assigned below, and E = 0 gives no cells
  // instead of a division by zero.
  const size_t nb = std::min(b.blockCount, E > 0 ? residual.size() / static_cast<size_t>(E) : size_t{0});
  out.assign(b.blockCount, 0.0);
  for (size_t i = 0; i < nb; ++i) {
    const double w = massScale(b.values, i * width);
    for (int j = 0; j < E; ++j) {
      const size_t g = i * E + j;
      const double s = scale[g];
      // These are the floors of the flow check: the mass threshold for conservation rows, 1e-6 for
      // the others. Carried shifts, connections and wells do not enter, so the largest value here
      // can differ from the maxima of that check.
      if (s > (j < Ec ? w : 1e-6)) out[i] = std::max(out[i], std::fabs(residual[g].val / s));
    }
  }
}
