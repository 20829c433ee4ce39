/*
 * Forms one connection's phase potentials, with derivatives, and sums them weighted by upstream
 * mobility. gather calls phasePotential for each phase, which leaves its result in the shared
 * member potential, so gather copies it before the next phase overwrites it.
 */
#include "reservoir/PhaseSplit.h"

#include "reservoir/GravityDensity.h"
#include "reservoir/NonlinearFormulation.h"
#include "reservoir/ReservoirModule.h"
#include "model/PropertyLayout.h"

bool PhaseSplit::phasePotential(ReservoirModule& module, const ConnectionFluxStencil& st, int connection, int j,
                                int& up) {
  const PropertyLayout& L = propertyLayout();
  const int a = st.indices[0], b = st.indices[1];
  const bool inA = module.phasePresent(module.cellStatus(a), j);
  const bool inB = module.phasePresent(module.cellStatus(b), j);
  if (!inA && !inB) return false;
  const ADScalar& G = module.connectionGravity[connection];
  const int rho = L.MASS_DENSITY + j;
  const ADScalar* A = module.cellRow(a);
  const ADScalar* B = module.cellRow(b);
  gravityPotential(potential, G, A[rho], B[rho], A[L.SAT + j], B[L.SAT + j], inA, inB);
  for (int i = 0; i < st.cellCount; ++i) {
    const ADScalar* r = module.cellRow(st.indices[i]);
    potential += st.coefficients[i] * (r[L.PRES] - r[L.PC + j]);
  }
  potential = st.multiplier * potential;
  // A positive potential draws from b; zero or negative draws from a.
  up = potential.val > 0.0 ? b : a;
  return true;
}

void PhaseSplit::gather(ReservoirModule& module, const ConnectionFluxStencil& st, int connection, bool molar,
                        const NonlinearFormulation& f) {
  const PropertyLayout& L = propertyLayout();
  const size_t np = static_cast<size_t>(L.np);
  if (potentials.size() < np) {
    potentials.resize(np);
    weights.resize(np);
    upstream.resize(np);
    balance_.resize(np);
  }
  sum = 0.0;
  weight = 0.0;
  for (int j = 0; j < L.np; ++j) {
    upstream[j] = nullptr;
    int up = 0;
    // A phase found only downstream has a potential but moves nothing: its upstream stays null,
    // and its other entries may be left from an earlier call.
    if (!phasePotential(module, st, connection, j, up) || !module.phasePresent(module.cellStatus(up), j)) continue;
    const ADScalar* U = module.cellRow(up);
    upstream[j] = U;
    potentials[j] = potential;
    double b = 1.0;
    if (!f.balanceWeights.empty()) {
      b = 0.0;
      for (int c = 0; c < L.nc; ++c) b += f.balanceWeight(c) * U[L.xcp(j, c)].val;
      // Zero, negative and NaN sums all fall back to 1; b is a plain value, so composition
      // derivatives do not enter through it.
      if (!(b > 0.0)) b = 1.0;
    }
    balance_[j] = b;
    if (molar)
      weights[j] = (b * U[L.MOBILITY + j]) * U[L.DENSITY + j];
    else
      weights[j] = b * U[L.MOBILITY + j];
    // Weights 2 and 3 with potentials 0.5 and -1 give sum -2 and weight 5.
    sum += weights[j] * potentials[j];
    weight += weights[j];
  }
}
