/*
 * Splits a feed over several phases when some species can enter the liquid alone. A flash runs
 * successive substitution first and hands its compositions and fractions to a Newton iteration,
 * which solves for both together with the liquid's extra species. That iteration works on arrays
 * inherited from the base class, so each call overwrites the state of the one before, and it
 * copies results out to the caller on success alone.
 */
#include "phase_equilibrium/MultiphaseNewtonFlashRxn.h"

#include <algorithm>

#include "core/Logger.h"
#include "model/PhaseIndexes.h"
#include "phase_equilibrium/FlashBase.h"

namespace {
// For np phases this adds nF*np compositions, species - nF liquid amounts and np - 1 fractions.
// With nF = 2, species = 3 and np = 2 that is 4 + 1 + 1 = 6.
int systemSize(int nF, int species, int np) { return species + np + nF * (np - 1) - 1; }
}  // namespace

MultiphaseNewtonFlashRxn::MultiphaseNewtonFlashRxn(int nF, int species, int phases)
    : MultiphaseNewtonFlash(species, phases),
      flashComponentCount(nF),
      speciesSystem(systemSize(nF, species, phases)) {
  const auto n = static_cast<std::size_t>(systemSize(nF, species, phases));
  residuals.resize(n);
  newtonSolution.resize(n);
}

bool MultiphaseNewtonFlashRxn::phaseSplit(int phases, const double* z, const int* list, double tol, int limit,
                                          const double* K, double* nu, double* x, bool usePrevious) {
  return splitComponents(phases, z, list, tol, limit, K, nu, x, usePrevious, flashComponentCount);
}

int MultiphaseNewtonFlashRxn::flash(int phases, double P, double T, const std::vector<double>& z, const int* list,
                                    std::vector<double>& K, std::vector<double>& x, std::vector<double>& nu,
                                    int& ssiIterations, int& newtonIterations, bool startFromSplit, double ssiTol,
                                    double newtonTol, bool updateK, int limit) {
  const int nF = flashComponentCount;
  ownerFluid->computeEosCoefficients(P, T);
  ssiIterations = newtonIterations = 0;
  if (successiveSubstitution(phases, P, T, z.data(), list, K.data(), ssiTol, limit, startFromSplit, x, nu.data(),
                             ssiIterations, nF) != 0)
    return -2;
  // Newton starts from the x and nu left by the substitution. Its results 1 and -2 both become -2
  // here, and the K update is then skipped.
  if (newtonWithSpecies(phases, P, T, z.data(), list, newtonTol, limit, x.data(), nu.data(), newtonIterations) != 0)
    return -2;
  if (updateK) kValuesFromSplit(phases, list, x, K, nF);
  return 0;
}

int MultiphaseNewtonFlashRxn::newtonWithSpecies(int c, double P, double T, const double* z, const int* list,
                                                double tol, int limit, double* x, double* nu, int& count) {
  const int nF = flashComponentCount, N = nc, liquid = oilPhaseIndex;
  const std::size_t nx = compositions.size();
  for (std::size_t j = 0; j < nx; ++j) compositions[j] = x[j];  // values; lists rebuilt below
  ADScalar* xLiquid = &compositions[static_cast<std::size_t>(N) * liquid];
  // A species held by the liquid alone has x = z / nu: a feed of 0.2 with a liquid fraction of 0.5
  // starts at 0.4. With no liquid the incoming values stay, which avoids a division by zero.
  if (nu[liquid] != 0.0)
    for (int i = nF; i < N; ++i) xLiquid[i] = z[i] / nu[liquid];
  for (int p = 0; p < c; ++p) phaseFractions[static_cast<std::size_t>(p)].val = nu[p];
  for (int p = 0; p < c; ++p) std::fill(indexMaps[p].begin(), indexMaps[p].end(), -1);
  for (int i = 0; i < nF; ++i)
    for (int k = 0; k < c; ++k) {
      // With c = 2, nF = 2 and N = 3 the compositions take unknowns 0 to 3, the extra species 4
      // and the free fraction 5. The update further down reads the step in this same order, so
      // both must change together.
      const int u = i * c + k;
      compositions[static_cast<std::size_t>(i + N * list[k])].makeIndependent(u);
      indexMaps[list[k]][static_cast<std::size_t>(2 + i)] = u;
    }
  for (int i = nF; i < N; ++i) {
    const int u = nF * c + (i - nF);
    xLiquid[i].makeIndependent(u);
    indexMaps[liquid][static_cast<std::size_t>(2 + i)] = u;
  }
  const int firstFraction = nF * c + (N - nF);
  // The last listed fraction is no unknown: it is 1 minus the others, with derivative -1 for each
  // of them. Those derivatives are constant, so an update refreshes its value alone.
  ADScalar& last = phaseFractions[static_cast<std::size_t>(list[c - 1])];
  last = 1.0;
  for (int p = 0; p + 1 < np; ++p) phaseFractions[static_cast<std::size_t>(p)].derivs.clear();
  for (int k = 0; k + 1 < c; ++k) {
    ADScalar& v = phaseFractions[static_cast<std::size_t>(list[k])];
    v.makeIndependent(firstFraction + k);
    last -= v;
  }
  pressure_ = P;
  temperature_ = T;
  count = 0;
  while (true) {
    for (int p = 0; p < c; ++p)
      clampComposition(0.0, 1.0, 1e-10, 0.9999999999, &compositions[static_cast<std::size_t>(N) * p], N);
    if (!listedFugacities(c, list, nF, true)) return -2;
    if (count > 0 && fugacitiesEqual(c, nF, list, fugacities, tol)) break;
    if (!solveNewtonSystem(c, list, z, nF, speciesSystem)) {
      logMsg(1) << "Newton flash failed\n";
      return 1;
    }
    // The flashing compositions, then the liquid's extra species, then the fractions.
    const double* step = newtonSolution.data();
    for (int i = 0; i < nF; ++i)
      for (int k = 0; k < c; ++k) compositions[static_cast<std::size_t>(i + N * list[k])].val -= step[i * c + k];
    for (int i = nF; i < N; ++i) xLiquid[i].val -= step[nF * c + (i - nF)];
    double sum = 0.0;
    for (int k = 0; k + 1 < c; ++k) {
      phaseFractions[static_cast<std::size_t>(list[k])].val -= step[firstFraction + k];
      sum += phaseFractions[static_cast<std::size_t>(list[k])].val;
    }
    last.val = 1.0 - sum;
    if (phaseDistance(compositions, N, c) < 1e-12) {
      copyOut(c, list, x, nu);
      return 0;
    }
    // The limit is tested before the fugacities are compared again, so the last allowed update
    // cannot pass that test. The caller's x and nu are left as they came in.
    if (++count >= limit) {
      logMsg(2) << "ERROR IN FLASH: NEWTON DID NOT CONVERGE\n";
      return 1;
    }
  }
  copyOut(c, list, x, nu);
  return 0;
}
