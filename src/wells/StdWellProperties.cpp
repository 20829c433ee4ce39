// Wellbore physics of the single-node well, once per Newton iteration: the
// perforation pressures by hydrostatic head, the fluid of each perforation
// stream, the mixture densities, the steam quality of a steam injector and
// the well's phase rates at reservoir or surface conditions.
#include <cmath>

#include "core/Logger.h"
#include "input/GlobalData.h"
#include "input/PhaseIndexes.h"
#include "simulation/PropertyLayout.h"
#include "wells/StdWell.h"

void StdWell::updateProperties() {
  const PropertyLayout& L = propertyLayout();
  const int n = perforationCount();
  totalMolarRate = 0.0;
  SA = SB = RA = RB = 0.0;
  wellFlowing = false;
  if (n == 0) return;
  const double grav = fluid->grav;
  auto depth = [this](int i) { return perforationDepths[static_cast<size_t>(i)]; };
  auto cellOf = [this](int i) { return cellRow(perforationCells[static_cast<size_t>(i)]); };

  // The reference perforation's head uses last iteration's density, as a value.
  // A shut well carries no net flow, so its cross-flow must not reshape its
  // column: with the density of a perforation jumping when its flow reverses
  // (rate weights one way, the flashed stream's volume fractions the other),
  // the net rate jumps across the BHP and has no zero. The column taken at
  // the first shut update is held, as values, while the well stays shut.
  const bool shut = currentControl >= 0 && control().type == kShutControl;
  holdDensities_ = shut && staticColumn;
  auto density = [this](int i) -> const ADScalar& {
    const ADScalar& d = mixtureDensities[static_cast<size_t>(i)];
    if (!holdDensities_) return d;
    heldDensity_ = d.val;
    return heldDensity_;
  };
  const int r = referencePerforation;
  streamRow(r)[L.PRES] = getBHP() + (depth(r) - referenceDepth) * grav * mixtureDensities[static_cast<size_t>(r)].val;
  computePerforationProperties(cellOf(r), r);
  // Each interval takes the density of its end nearer the reference, just computed.
  for (int j = r; j >= 1; --j) {
    streamRow(j - 1)[L.PRES] = streamRow(j)[L.PRES] + density(j) * ((depth(j - 1) - depth(j)) * grav);
    computePerforationProperties(cellOf(j - 1), j - 1);
  }
  for (int k = r; k <= n - 2; ++k) {
    streamRow(k + 1)[L.PRES] = streamRow(k)[L.PRES] + density(k) * ((depth(k + 1) - depth(k)) * grav);
    computePerforationProperties(cellOf(k + 1), k + 1);
  }
  holdDensities_ = false;
  staticColumn = shut;

  const size_t stride = static_cast<size_t>(nc + (thermal ? 1 : 0));
  if (getGlobalData().wells.wellRateUseSTC) {
    const double Q = totalMolarRate.val;
    for (int c = 0; c < nc; ++c) {
      ADScalar& z = surfaceRow[static_cast<size_t>(L.ZC + c)];
      if (injectorSign == 1) {
        const std::vector<double>& zi = control().injectionComposition;
        z = static_cast<size_t>(c) < zi.size() ? zi[static_cast<size_t>(c)] : 0.0;
      } else if (Q != 0.0) {
        sum_ = 0.0;
        for (int i = 0; i < n; ++i) sum_ += perforationComponentRates[static_cast<size_t>(i) * stride + c];
        z = sum_ / totalMolarRate;
      } else {
        z = 1.0 / nc;
      }
    }
    for (int p = 0; p < np; ++p)
      for (int c = 0; c < nc; ++c) surfaceRow[static_cast<size_t>(L.xcp(p, c))].derivs.clear();
    fluid->computeProperties(&surfaceRow[0], surfaceFlashIndex, surfaceFlashStatus);
    for (int p = 0; p < np; ++p) {
      const ADScalar& density = surfaceRow[static_cast<size_t>(L.DENSITY + p)];
      ADScalar& rate = wellPhaseRates[static_cast<size_t>(p)];
      if (density.val != 0.0)
        rate = surfaceRow[static_cast<size_t>(L.NU + p)] * totalMolarRate / density;
      else
        rate = 0.0;  // a phase absent at surface conditions
    }
  } else {
    for (int p = 0; p < np; ++p) {
      ADScalar& rate = wellPhaseRates[static_cast<size_t>(p)];
      rate = 0.0;
      for (int i = 0; i < n; ++i) rate += perforationPhaseRates[static_cast<size_t>(i * np + p)];
    }
  }
  if (thermal) {
    ADScalar& energy = wellPhaseRates[static_cast<size_t>(np)];
    energy = 0.0;
    for (int i = 0; i < n; ++i) energy += perforationComponentRates[static_cast<size_t>(i) * stride + nc];
  }
  computeRateCoefficients();
}

void StdWell::computePerforationProperties(const ADScalar* cell, int i) {
  const PropertyLayout& L = propertyLayout();
  ADScalar* stream = streamRow(i);
  drawdown_ = cell[L.PRES] - stream[L.PRES];
  computeStreamProperties(cell, stream, i, drawdown_.val > 0.0);
  const bool flowing = computePerforationFlow(drawdown_, stream, i);

  if (holdDensities_) return;
  // Rate-weighted mass density when the perforation flows, else mobility-weighted.
  const ADScalar* weights = flowing ? &perforationPhaseRates[static_cast<size_t>(i * np)] : stream + L.MOBILITY;
  sum_ = 0.0;
  weight_ = 0.0;
  for (int p = 0; p < np; ++p) {
    sum_ += weights[p] * stream[L.MASS_DENSITY + p];
    weight_ += weights[p];
  }
  // No weight at all (no rate and no mobility): the last density stays.
  if (weight_.val != 0.0) mixtureDensities[static_cast<size_t>(i)] = sum_ / weight_;
}

void StdWell::computeStreamProperties(const ADScalar* cell, ADScalar* stream, int i, bool inflow) {
  const PropertyLayout& L = propertyLayout();
  if (injectorSign == -1) {
    stream[L.TEMP] = cell[L.TEMP];
    for (int c = 0; c < nc; ++c) stream[L.ZC + c] = cell[L.ZC + c];
  } else {
    const WellControl& w = control();
    stream[L.TEMP] = w.injectionTemperature;
    for (int c = 0; c < nc; ++c)
      stream[L.ZC + c] = static_cast<size_t>(c) < w.injectionComposition.size() ? w.injectionComposition[c] : 0.0;
  }
  if (inflow) {
    for (int p = 0; p < np; ++p) {
      stream[L.DENSITY + p] = cell[L.DENSITY + p];
      stream[L.MASS_DENSITY + p] = cell[L.MASS_DENSITY + p];
      stream[L.ENTHALPY + p] = cell[L.ENTHALPY + p];
      stream[L.MOBILITY + p] = cell[L.MOBILITY + p];
      for (int c = 0; c < nc; ++c) stream[L.xcp(p, c)] = cell[L.xcp(p, c)];
    }
    return;
  }
  int status = 0;
  fluid->computeProperties(stream, i, status);
  // Leaving the well, the fluid moves with the cell's total mobility, split
  // by the volume fractions of the wellbore fluid.
  totalMobility_ = 0.0;
  volume_ = 0.0;
  for (int p = 0; p < np; ++p) {
    ADScalar& m = stream[L.MOBILITY + p];
    if (stream[L.DENSITY + p].val != 0.0)
      m = stream[L.NU + p] / stream[L.DENSITY + p];
    else
      m = 0.0;
    totalMobility_ += cell[L.MOBILITY + p];
    volume_ += m;
  }
  for (int p = 0; p < np; ++p) {
    ADScalar& m = stream[L.MOBILITY + p];
    if (volume_.val == 0.0) continue;
    term_ = totalMobility_ * m / volume_;
    m = term_;
  }
  if (thermal && injectorSign == 1 && control().steamQuality > 0.0) computeSteamQuality(stream, totalMobility_);
}

void StdWell::computeSteamQuality(ADScalar* stream, const ADScalar& totalMobility) {
  const PropertyLayout& L = propertyLayout();
  const WellControl& w = control();
  const int gas = gasPhaseIndex, water = waterPhaseIndex, oil = oilPhaseIndex;
  if (gas < 0 || water < 0) return;  // steam needs a gas and a water phase
  ADScalar* s = &scratchRow[0];
  auto injected = [&w](int c) {
    return static_cast<size_t>(c) < w.injectionComposition.size() ? w.injectionComposition[c] : 0.0;
  };
  s[L.PRES] = w.steamPressure;
  s[L.TEMP] = w.steamTemperature;
  for (int c = 0; c < nc; ++c) s[L.xcp(gas, c)] = s[L.xcp(water, c)] = injected(c);
  fluid->enthalpy(s, gas);
  fluid->enthalpy(s, water);
  const double Hg0 = s[L.ENTHALPY + gas].val, Hw0 = s[L.ENTHALPY + water].val;

  stream[L.TEMP] = w.steamTemperature;
  s[L.PRES] = stream[L.PRES].val;
  fluid->density(s, gas);
  fluid->density(s, water);
  const double rg = s[L.DENSITY + gas].val, rw = s[L.DENSITY + water].val;

  s[L.PRES] = stream[L.PRES].val;
  s[L.TEMP] = w.steamTemperature;
  fluid->enthalpy(s, gas);
  fluid->enthalpy(s, water);
  const double Hg = s[L.ENTHALPY + gas].val, Hw = s[L.ENTHALPY + water].val;

  // Lever rule at the stream pressure; equal enthalpies leave the injected quality.
  const double x0 = w.steamQuality;
  double x = Hg != Hw ? ((1.0 - x0) * Hw0 + x0 * Hg0 - Hw) / (Hg - Hw) : x0;
  if (x > 1.0 || x < 0.0) {
    logMsg(0) << "Steam computations problem, quality = " << x << "\n";
    x = x > 1.0 ? 1.0 : 0.0;
  }

  const double molar = 1.0 / (x / rg + (1.0 - x) / rw);
  stream[L.DENSITY + water] = molar;
  stream[L.MASS_DENSITY + water] = 18.015 * molar;
  stream[L.MOBILITY + water] = totalMobility;
  stream[L.ENTHALPY + water] = (1.0 - x) * Hw + x * Hg;
  stream[L.NU + water] = 1.0;
  stream[L.SAT + water] = 1.0;
  for (int c = 0; c < nc; ++c) stream[L.xcp(water, c)] = injected(c);
  for (int p : {gas, oil}) {
    if (p < 0) continue;
    stream[L.DENSITY + p] = 0.0;
    stream[L.MASS_DENSITY + p] = 0.0;
    stream[L.MOBILITY + p] = 0.0;
    stream[L.ENTHALPY + p] = 0.0;
    stream[L.NU + p] = 0.0;
    stream[L.SAT + p] = 0.0;
    for (int c = 0; c < nc; ++c) stream[L.xcp(p, c)] = 0.0;
  }
}
