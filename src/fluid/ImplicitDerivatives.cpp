// Implicit-function derivatives of the flash results (see ImplicitDerivatives.h).
// Every work array lives in one process-wide record that only grows, so that
// a cell's evaluation allocates nothing once the largest system has been met.
#include "fluid/ImplicitDerivatives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/Logger.h"
#include "fluid/Fluid.h"
#include "core/DenseBlockKernels.h"

namespace {

// A fraction below this counts as absent: its equilibrium row pins it instead.
constexpr double kAbsent = 1e-300;

// Shared by all fluids, so one evaluation must end before the next begins. fluid and phases are
// borrowed: computeImplicitDerivatives sets them on each call, and they are not to be used after
// it returns.
struct ImplicitContext {
  Fluid* fluid = nullptr;
  const std::vector<int>* phases = nullptr;
  int nc = 0;
  ADVector fugacities;  // np * nc
  ADVector primary, secondary, residuals;
  ADScalar lastFraction;
  std::vector<int64_t> unknowns;  // G: the Newton unknowns of the primaries
  std::vector<int64_t> columns;
  // H is d(primary)/d(unknown), L is dR/d(primary), M is dR/d(secondary) and later its inverse, W
  // is -M^-1 L, and A is W H, the result.
  std::vector<double> H, L, M, W, A;
  std::vector<int> pivots;
};

ImplicitContext& context() {
  static ImplicitContext c;
  return c;
}

// Clears the first n entries only; a longer array keeps old numbers behind them, so users must go
// by their own sizes and not by v.size().
void zeroed(std::vector<double>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
  std::fill(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), 0.0);
}

// The unknowns in which any primary has a derivative that is not 0 (NaN included).
void collectUnknowns(const ADScalar* row, const std::vector<int>& entries, std::vector<int64_t>& out) {
  // Derivatives are stored in blocks of four, and an unknown is coded as 4 * block + slot: block
  // 5, slot 2 is 22. Sorting and removing duplicates gives each unknown one column, in ascending
  // order.
  out.clear();
  for (int e : entries) {
    const DerivList& list = row[e].derivs;
    for (const DerivEntry* d = list.begin; d != list.end(); ++d)
      for (int k = 0; k < 4; ++k)
        if (d->d[k] != 0.0 || std::isnan(d->d[k])) out.push_back(4 * d->block + k);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace

// From R(p, s) = 0 follows ds = -M^-1 L dp, and H carries this over to the Newton unknowns. For R
// = p - 2 s with dp = 3: L = 1, M = -2, W = 0.5 and A = 1.5. Only the derivatives of the
// secondaries are written, their values stay. from and to may be the same array, as H is read
// before anything is written.
void solveImplicitFunction(const ADScalar* from, const std::vector<int>& primaryEntries, ADScalar* to,
                           const std::vector<int>& secondaryEntries,
                           const std::vector<std::vector<int>>& phaseColumns, FlashResiduals residuals) {
  ImplicitContext& c = context();
  const int f = static_cast<int>(primaryEntries.size());
  const int s = static_cast<int>(secondaryEntries.size());
  c.primary.resize(static_cast<std::size_t>(f));
  c.secondary.resize(static_cast<std::size_t>(s));
  for (int i = 0; i < f; ++i) {
    c.primary[i].val = from[primaryEntries[i]].val;
    // Local numbering, primaries first and secondaries after them; the windows taken from each
    // residual below split L and M at column f.
    c.primary[i].makeIndependent(i);
  }
  for (int i = 0; i < s; ++i) {
    c.secondary[i].val = from[secondaryEntries[i]].val;
    c.secondary[i].makeIndependent(f + i);
  }
  collectUnknowns(from, primaryEntries, c.unknowns);
  const int d = static_cast<int>(c.unknowns.size());
  // With no derivative in any primary there is nothing to carry over; the secondaries are left as
  // they are and the residuals are not evaluated.
  if (d == 0) return;
  residuals(c.residuals, c.primary, c.secondary, phaseColumns);

  // Row-major H (f x d), L (s x f), M (s x s).
  zeroed(c.H, static_cast<std::size_t>(f) * d);
  for (int i = 0; i < f; ++i) {
    const ADScalar& primary = from[primaryEntries[i]];
    for (int r = 0; r < d; ++r) c.H[static_cast<std::size_t>(i) * d + r] = primary.derivative(c.unknowns[r]);
  }
  zeroed(c.L, static_cast<std::size_t>(s) * f);
  zeroed(c.M, static_cast<std::size_t>(s) * s);
  for (int r = 0; r < s; ++r) {
    std::size_t cursor = 0;
    const DerivList& list = c.residuals[r].derivs;
    list.gatherWindow(&c.L[static_cast<std::size_t>(r) * f], 0, f, cursor);
    list.gatherWindow(&c.M[static_cast<std::size_t>(r) * s], f, s, cursor);
  }
  // The inverse of the transpose read column-major is the inverse read row-major.
  if (c.pivots.size() < 2 * static_cast<std::size_t>(s)) c.pivots.resize(2 * static_cast<std::size_t>(s));
  if (!invertSmallBlock(s, c.M.data(), s, c.pivots.data())) logMsg(3) << "---- in implicit function!\n";
  zeroed(c.W, static_cast<std::size_t>(s) * f);
  zeroed(c.A, static_cast<std::size_t>(s) * d);
  // M holds the inverse by now.
  blockMatMulScaled(s, f, s, -1.0, c.W.data(), c.M.data(), c.L.data());
  blockMatMulScaled(s, d, f, 1.0, c.A.data(), c.W.data(), c.H.data());
  for (int i = 0; i < s; ++i)
    to[secondaryEntries[i]].derivs.fromSparseRow(c.unknowns.data(), &c.A[static_cast<std::size_t>(i) * d],
                                                 static_cast<std::size_t>(d));
}

// Gives as many equations as unknowns: nc balances, (k - 1) nc equilibrium rows and k - 1
// closures. For nc = 3 and two phases that is 3 + 3 + 1 = 7, matching six mole fractions and one
// phase fraction. Primaries are P, T and the first nc - 1 feed fractions. The context must have
// been filled by computeImplicitDerivatives.
void evaluateFlashResiduals(ADVector& R, const ADVector& primary, const ADVector& secondary,
                            const std::vector<std::vector<int>>& phaseColumns) {
  ImplicitContext& c = context();
  const std::vector<int>& phases = *c.phases;
  const int nc = c.nc, k = static_cast<int>(phases.size());
  const ADScalar& P = primary[0];
  const ADScalar& T = primary[1];
  c.fluid->computeEosCoefficientsAD(&P, &T);
  c.fluid->kValuesWithDerivatives(&P, &T);
  auto x = [&](int i, int j) -> const ADScalar& { return secondary[static_cast<std::size_t>(i) * nc + j]; };
  auto phi = [&](int i, int j) -> const ADScalar& { return c.fugacities[static_cast<std::size_t>(i) * nc + j]; };
  for (int i = 0; i < k; ++i)
    c.fluid->phaseFugacity(&x(i, 0), &P, &T, phases[i], &c.fugacities[static_cast<std::size_t>(i) * nc],
                           &phaseColumns[phases[i]]);

  R.resize(secondary.size());
  // Balances: z_j - sum_i nu_i x_ij, the last z being 1 minus the others.
  ADScalar& last = R[nc - 1];
  last = 1.0;
  for (int j = 0; j + 1 < nc; ++j) {
    R[j] = primary[2 + j];
    last -= primary[2 + j];
  }
  // The closures are summed up with += below, and R may still hold an earlier evaluation.
  for (int i = k * nc; i < k * nc + k - 1; ++i) R[i] = 0.0;
  ADScalar& nuLast = c.lastFraction;
  nuLast = 1.0;
  for (int i = 0; i + 1 < k; ++i) nuLast -= secondary[static_cast<std::size_t>(k) * nc + i];
  for (int i = 0; i + 1 < k; ++i) {
    const ADScalar& nu = secondary[static_cast<std::size_t>(k) * nc + i];
    ADScalar& closure = R[k * nc + i];
    for (int j = 0; j < nc; ++j) {
      R[j] -= nu * x(i, j);
      ADScalar& eq = R[(i + 1) * nc + j];
      // The pinned row depends on that mole fraction alone, so its derivatives come out as 0.
      if (x(0, j).val < kAbsent)
        eq = x(0, j);
      else if (x(i + 1, j).val < kAbsent)
        eq = x(i + 1, j);
      else
        eq = phi(0, j) - phi(i + 1, j);
      // Equal sums in neighbouring phases are enough: the feed adds up to 1 and so do the phase
      // fractions, so the balances taken together force the common sum to 1.
      closure += x(i, j) - x(i + 1, j);
    }
  }
  for (int j = 0; j < nc; ++j) R[j] -= nuLast * x(k - 1, j);
}

// Expects converged values in state and replaces the derivatives of the present phases'
// compositions and fractions. The order of the secondary entries, compositions phase by phase and
// then all fractions but the last, is the one evaluateFlashResiduals reads.
int Fluid::computeImplicitDerivatives(ADScalar* state, const std::vector<int>& presentPhases) {
  ImplicitContext& c = context();
  const int nc = layout.nc, np = layout.np, k = static_cast<int>(presentPhases.size());
  c.fluid = this;
  c.phases = &presentPhases;
  c.nc = nc;
  c.fugacities.assign(static_cast<std::size_t>(np) * nc, ADScalar(0.0));

  implicitSecondaryEntries.clear();
  for (int p : presentPhases)
    for (int j = 0; j < nc; ++j) implicitSecondaryEntries.push_back(layout.xcp(p, j));
  for (int i = 0; i + 1 < k; ++i) implicitSecondaryEntries.push_back(layout.NU + presentPhases[i]);
  for (std::vector<int>& columns : implicitPhaseColumns) columns.assign(static_cast<std::size_t>(nc) + 2, -1);
  // Local column of each mole fraction, after the nc + 1 primaries: for nc = 3, i = 1, j = 2 it is
  // 4 + 3 + 2 = 9. Slots 0 and 1 stay at -1.
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < nc; ++j) implicitPhaseColumns[presentPhases[i]][j + 2] = (nc + 1) + i * nc + j;

  solveImplicitFunction(state, implicitPrimaryEntries, state, implicitSecondaryEntries, implicitPhaseColumns);

  if (k > 0) {
    ADScalar& last = state[layout.NU + presentPhases[k - 1]];
    // The last fraction is no unknown of the system, so its value and derivatives are rebuilt from
    // the others after the solve: 0.3 leaves 0.7. A single phase gets exactly 1 without
    // derivatives.
    last = 1.0;
    for (int i = 0; i + 1 < k; ++i) last -= state[layout.NU + presentPhases[i]];
  }
  return 0;
}
