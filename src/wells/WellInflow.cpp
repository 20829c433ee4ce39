// Inflow through one perforation and the linear split of the well's phase
// rates in the BHP that the control choice uses.
#include <cmath>

#include "core/Logger.h"
#include "input/GlobalData.h"
#include "model/PropertyLayout.h"
#include "reservoir/NonlinearFormulation.h"
#include "wells/Well.h"

bool Well::computePerforationFlow(const ADScalar& dp, const ADScalar* row, int i) {
  const PropertyLayout& L = propertyLayout();
  const size_t stride = static_cast<size_t>(nc + (thermal ? 1 : 0));
  ADScalar* comp = &perforationComponentRates[static_cast<size_t>(i) * stride];
  for (size_t k = 0; k < stride; ++k) comp[k] = 0.0;
  ADScalar* phase = &perforationPhaseRates[static_cast<size_t>(i) * static_cast<size_t>(np)];

  const bool inverse = injectorSign == -1 ? dp.val < 0.0 : dp.val > 0.0;
  if (inverse) {
    logMsg(2) << "-- Inverse flow in " << wellName << " well at " << i << " perforation with Dp =  " << dp.val
              << " --\n";
    logMsg(2) << std::flush;
  } else {
    wellFlowing = true;
  }
  if (inverse && !crossflowAllowed) {
    for (int p = 0; p < np; ++p) phase[p] = 0.0;
    return false;
  }

  const std::vector<ADScalar>& mult = getGlobalData().geometry.permMultiplier;
  const size_t gridCell = static_cast<size_t>(perforationGridCells[static_cast<size_t>(i)]);
  static const ADScalar one(1.0);
  const ADScalar& M = gridCell < mult.size() ? mult[gridCell] : one;
  const ADScalar& WI = wellIndices[static_cast<size_t>(i)];
  const double head = dp.val + getBHP().val;
  bool flowing = false;
  for (int p = 0; p < np; ++p) {
    const ADScalar& mobility = row[L.MOBILITY + p];
    const ADScalar& density = row[L.DENSITY + p];
    const double T = M.val * WI.val * mobility.val;
    SA -= density.val * T;
    SB += head * density.val * T;
    RA -= T;
    RB += head * T;
    if (M.derivs.empty() && WI.derivs.empty())
      phase[p] = mobility * dp * (M.val * WI.val);  // constant factors: a two-term product
    else
      phase[p] = M * WI * mobility * dp;
    molarRate_ = phase[p] * density;
    totalMolarRate += molarRate_;
    for (int c = 0; c < nc; ++c) comp[c] += row[L.xcp(p, c)] * molarRate_;
    if (thermal) comp[nc] += row[L.ENTHALPY + p] * molarRate_;
    if (std::fabs(molarRate_.val) > 1e-8) flowing = true;
  }
  return flowing;
}

void Well::computeRateCoefficients() {
  const double Q = totalMolarRate.val;
  for (int p = 0; p < np; ++p) {
    const size_t k = static_cast<size_t>(p);
    if (std::fabs(Q) < 1e-8) {
      rateA[k] = rateB[k] = 0.0;
    } else {
      rateA[k] = wellPhaseRates[k].val * SA / Q;
      rateB[k] = wellPhaseRates[k].val * SB / Q;
    }
  }
}

// The transport step moves through each perforation what the flow step moved
// (as its connections move the flow step's total velocities), split by the
// cell's own mobilities: with its own totals the cells near a producer gained
// or lost volume with every saturation step, and the next pressure step had
// to take that back, pass after pass.
void Well::holdPerforationTotals() {
  const int nq = nc + (thermal ? 1 : 0);
  heldTotals.assign(static_cast<size_t>(perforationCount()), 0.0);
  for (int i = 0; i < perforationCount(); ++i)
    for (int c = 0; c < nc; ++c)
      heldTotals[static_cast<size_t>(i)] +=
          formulation->balanceWeight(c) * perforationComponentRates[static_cast<size_t>(i * nq + c)].val;
}

const ADScalar* Well::splitHeldTotal(int i, const ADScalar* q, int nq) {
  if (heldTotals.size() != static_cast<size_t>(perforationCount())) return q;
  const double held = heldTotals[static_cast<size_t>(i)];
  heldSum_ = 0.0;
  for (int c = 0; c < nc; ++c) heldSum_ += q[c] * formulation->balanceWeight(c);
  // A perforation whose flow stopped or turned keeps its own rates.
  if (!(std::fabs(heldSum_.val) > 1e-12 * std::fabs(held)) || heldSum_.val * held <= 0.0) return q;
  heldRatio_ = held / heldSum_;
  heldSplit_.resize(static_cast<size_t>(nq));
  for (int k = 0; k < nq; ++k) heldSplit_[static_cast<size_t>(k)] = q[k] * heldRatio_;
  return heldSplit_.data();
}

void Well::appliedPerforationRates(int i, double* out) {
  const int nq = nc + (thermal ? 1 : 0);
  const size_t at = static_cast<size_t>(i) * static_cast<size_t>(nq);
  if (heldInjection.size() == perforationComponentRates.size()) {
    for (int c = 0; c < nc; ++c) out[c] = heldInjection[at + static_cast<size_t>(c)];
    return;
  }
  const ADScalar* q = splitHeldTotal(i, &perforationComponentRates[at], nq);
  for (int c = 0; c < nc; ++c) out[c] = q[c].val;
}

bool Well::reportedComponentRates(double* out) const {
  if (!getGlobalData().wells.wellRateUseSTC) return false;
  const PropertyLayout& L = propertyLayout();
  for (int c = 0; c < nc; ++c) {
    out[c] = 0.0;
    for (int p = 0; p < np; ++p)
      out[c] += wellPhaseRates[static_cast<size_t>(p)].val * surfaceRow[static_cast<size_t>(L.DENSITY + p)].val *
                surfaceRow[static_cast<size_t>(L.xcp(p, c))].val;
  }
  return true;
}
