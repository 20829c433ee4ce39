// Wellbore physics of the single-node well, once per Newton iteration: the
// perforation pressures by hydrostatic head, the fluid of each perforation
// stream, the mixture densities, the steam quality of a steam injector and
// the well's phase rates at reservoir or surface conditions.
#include <algorithm>
#include <cmath>

#include "core/Logger.h"
#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"
#include "wells/StdWell.h"

void StdWell::updateProperties() {
  const PropertyLayout& L = propertyLayout();
  const int n = perforationCount();
  // What the last update left matters within a step only, so that a step
  // taken again or after a restart sees what an uninterrupted run sees.
  const bool fresh = freshStep_;
  if (fresh) haveMixture_ = false;
  freshStep_ = false;
  totalMolarRate = 0.0;
  SA = SB = RA = RB = 0.0;
  wellFlowing = false;
  if (n == 0) return;
  if (drawdowns_.size() != static_cast<size_t>(n)) drawdowns_.assign(static_cast<size_t>(n), ADScalar(0.0));
  const double grav = fluid->grav;

  // The column's densities are taken once a step, from the step-start state,
  // and held as values through its iterations. Densities that followed the
  // iterate would make each perforation's pressure depend on the other
  // perforated cells' unknowns (through the head above it), a coupling the
  // block system does not hold: it links a perforated cell with itself and the
  // well only. Newton then converges linearly, the slower the farther the BHP
  // reference depth lies from the perforations; held densities keep the well's
  // Jacobian whole. A shut well carries no net flow, so its cross-flow must
  // not reshape its column either: the column of its first shut update stays
  // while it is shut (a density jumping as a perforation's flow reverses would
  // leave the net rate without a zero).
  const bool shut = currentControl >= 0 && control().type == kShutControl;
  if (fresh && !(shut && staticColumn)) {
    holdDensities_ = false;
    placeColumn(grav);
    mixCrossflow();
  }
  holdDensities_ = true;
  placeColumn(grav);
  mixCrossflow();
  holdDensities_ = false;
  staticColumn = shut;
  for (int i = 0; i < n; ++i) computePerforationFlow(drawdowns_[static_cast<size_t>(i)], streamRow(i), i);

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
    surfacePhaseRates(totalMolarRate);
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

// Perforation pressures from the BHP: the reference perforation first, then
// each interval with the density of its end nearer the reference.
void StdWell::placeColumn(double grav) {
  const PropertyLayout& L = propertyLayout();
  const int n = perforationCount();
  auto depth = [this](int i) { return perforationDepths[static_cast<size_t>(i)]; };
  auto density = [this](int i) -> const ADScalar& {
    const ADScalar& d = mixtureDensities[static_cast<size_t>(i)];
    if (!holdDensities_) return d;
    heldDensity_ = d.val;
    return heldDensity_;
  };
  placeReferencePerforation(grav);
  const int r = referencePerforation;
  for (int j = r; j >= 1; --j) {
    streamRow(j - 1)[L.PRES] = streamRow(j)[L.PRES] + density(j) * ((depth(j - 1) - depth(j)) * grav);
    computePerforationStream(j - 1);
  }
  for (int k = r; k <= n - 2; ++k) {
    streamRow(k + 1)[L.PRES] = streamRow(k)[L.PRES] + density(k) * ((depth(k + 1) - depth(k)) * grav);
    computePerforationStream(k + 1);
  }
}

// The reference perforation lies the head (depth below the reference depth)
// below the BHP. When the column is taken, the density is the one its own
// stream has at that pressure: a stream that flows into the well copies its
// cell's fluid, whose density does not depend on the pressure, and the second
// pass agrees with the first; a flashed stream needs a pass or two more.
void StdWell::placeReferencePerforation(double grav) {
  const PropertyLayout& L = propertyLayout();
  const int r = referencePerforation;
  const double h = (perforationDepths[static_cast<size_t>(r)] - referenceDepth) * grav;
  ADScalar& pressure = streamRow(r)[L.PRES];
  ADScalar& rho = mixtureDensities[static_cast<size_t>(r)];
  const double lagged = rho.val;
  pressure = getBHP() + h * lagged;
  computePerforationStream(r);
  if (h == 0.0 || holdDensities_) return;
  const bool inflow = drawdowns_[static_cast<size_t>(r)].val > 0.0;
  for (int pass = 0; pass < 4; ++pass) {
    const double used = pressure.val;
    pressure = getBHP() + rho * h;
    const bool settled = std::fabs(pressure.val - used) <= 1e-10 * std::fabs(used) + 1e-12;
    computePerforationStream(r);
    if ((drawdowns_[static_cast<size_t>(r)].val > 0.0) != inflow) {
      // The head turned the flow: at so small a pressure difference the
      // density is the one side's or the other's, and no pass settles it.
      // The last iteration's density decides, as a value.
      rho = lagged;
      pressure = getBHP() + h * lagged;
      computePerforationStream(r);
      return;
    }
    if (settled) return;
  }
}

// Pressure difference, stream and mixture density of perforation i.
void StdWell::computePerforationStream(int i) {
  const PropertyLayout& L = propertyLayout();
  const ADScalar* cell = cellRow(perforationCells[static_cast<size_t>(i)]);
  ADScalar* stream = streamRow(i);
  ADScalar& dp = drawdowns_[static_cast<size_t>(i)];
  dp = cell[L.PRES] - stream[L.PRES];
  computeStreamProperties(cell, stream, i, dp.val > 0.0);
  updateMixtureDensity(i);
}

// Mass density of the wellbore mixture at perforation i: the phases weighted
// by their mobilities in the stream, which is the rate-weighted density when
// the perforation flows (all phases see the same pressure difference).
void StdWell::updateMixtureDensity(int i) {
  if (holdDensities_) return;
  const PropertyLayout& L = propertyLayout();
  const ADScalar* stream = streamRow(i);
  sum_ = 0.0;
  weight_ = 0.0;
  for (int p = 0; p < np; ++p) {
    sum_ += stream[L.MOBILITY + p] * stream[L.MASS_DENSITY + p];
    weight_ += stream[L.MOBILITY + p];
  }
  // No weight at all (no mobility): the last density stays.
  if (weight_.val != 0.0) mixtureDensities[static_cast<size_t>(i)] = sum_ / weight_;
}

// A wellbore without storage returns what it takes in: the fluid that leaves
// the well through a perforation (cross-flow of a producer, or the normal
// outflow of an injector whose other perforations take fluid in) is the
// mixture of everything that enters the wellbore: the inflowing perforations'
// streams and, for an open injector, the injected stream. What an injector
// injects is what leaves it less what enters it, and what leaves depends on
// the mixture (its molar volume), so the mixture is solved for here, at the
// current BHP, by passes to a fixed point; lagged by an iteration it makes the
// well's rate a function of the last iterate as well, and the control
// equation of a well with cross-flow then never settles. The mixture carries
// its derivatives by every perforated cell into the well's own row; the
// perforated cells' rows keep only their own (see assemble).
void StdWell::mixCrossflow() {
  const int n = perforationCount();
  mixed_.assign(static_cast<size_t>(n), 0);
  if (!crossflowAllowed) return;  // inverse perforations carry nothing
  const bool producer = injectorSign == -1;
  bool inflow = false, outflow = false;
  for (int i = 0; i < n; ++i) {
    const double d = drawdowns_[static_cast<size_t>(i)].val;
    inflow = inflow || d > 0.0;
    outflow = outflow || d < 0.0;
  }
  // Cross-flow: a producer that loses fluid somewhere, an injector that takes some in.
  if (!(producer ? outflow : inflow)) return;
  if (mixture_.size() != static_cast<size_t>(nc)) mixture_.assign(static_cast<size_t>(nc), ADScalar(0.0));
  if (inflowComponents_.size() != static_cast<size_t>(nc))
    inflowComponents_.assign(static_cast<size_t>(nc), ADScalar(0.0));
  for (ADScalar& a : inflowComponents_) a = 0.0;
  inflowTotal_ = 0.0;
  for (int i = 0; i < n; ++i)
    if (drawdowns_[static_cast<size_t>(i)].val > 0.0) addMolarRates(i, inflowComponents_.data(), inflowTotal_);

  // An open injector adds the injected stream; a producer or a shut well
  // returns only what enters it.
  const bool injecting = !producer && control().type != kShutControl;
  if (!(inflowTotal_.val > 0.0)) {
    // Nothing enters: the well holds what it held (a producer's last mixture).
    if (!haveMixture_) return;
    for (ADScalar& z : mixture_) z = z.val;
  } else if (!injecting) {
    for (int c = 0; c < nc; ++c)
      mixture_[static_cast<size_t>(c)] = inflowComponents_[static_cast<size_t>(c)] / inflowTotal_;
  } else {
    const std::vector<double>& zi = control().injectionComposition;
    auto injected = [&zi](int c) { return static_cast<size_t>(c) < zi.size() ? zi[static_cast<size_t>(c)] : 0.0; };
    if (!haveMixture_)
      for (int c = 0; c < nc; ++c) mixture_[static_cast<size_t>(c)] = injected(c);
    for (int pass = 0; pass < kMixturePasses; ++pass) {
      placeMixture();
      outflowTotal_ = 0.0;
      for (int i = 0; i < n; ++i)
        if (drawdowns_[static_cast<size_t>(i)].val < 0.0) addMolarRates(i, nullptr, outflowTotal_);
      // Molar rates into the well are positive: what leaves is -outflowTotal_.
      double change = 0.0;
      const bool injects = -outflowTotal_.val > inflowTotal_.val;
      for (int c = 0; c < nc; ++c) {
        ADScalar& z = mixture_[static_cast<size_t>(c)];
        const double old = z.val;
        if (injects)
          z = injected(c) + (inflowComponents_[static_cast<size_t>(c)] - inflowTotal_ * injected(c)) / (-outflowTotal_);
        else
          z = inflowComponents_[static_cast<size_t>(c)] / inflowTotal_;
        change = std::max(change, std::fabs(z.val - old));
      }
      if (change < 1e-12) break;
    }
  }
  haveMixture_ = true;
  placeMixture();
  // An injector's column holds the mixture that flows down it, also where
  // reservoir fluid enters: weighted with the entering oil, the column below
  // would be heavier than the wellbore fluid by the difference of the two
  // densities, enough to turn the deep perforations' flow at every step.
  if (producer || holdDensities_) return;
  for (int i = 0; i < n; ++i)
    if (drawdowns_[static_cast<size_t>(i)].val > 0.0) mixtureDensities[static_cast<size_t>(i)] = mixtureDensityAt(i);
}

// Mass density of the wellbore mixture at perforation i's pressure and temperature.
double StdWell::mixtureDensityAt(int i) {
  const PropertyLayout& L = propertyLayout();
  ADScalar* s = &scratchRow[0];
  const ADScalar* stream = streamRow(i);
  s[L.PRES] = stream[L.PRES].val;
  s[L.TEMP] = stream[L.TEMP].val;
  for (int c = 0; c < nc; ++c) s[L.ZC + c] = mixture_[static_cast<size_t>(c)].val;
  int status = thermal ? -1 : 0;
  fluid->computeProperties(s, i, status);
  double mass = 0.0, volume = 0.0;
  for (int p = 0; p < np; ++p) {
    const double rho = s[L.DENSITY + p].val;
    if (rho == 0.0) continue;
    const double v = s[L.NU + p].val / rho;
    mass += v * s[L.MASS_DENSITY + p].val;
    volume += v;
  }
  return volume > 0.0 ? mass / volume : mixtureDensities[static_cast<size_t>(i)].val;
}

// The streams of the perforations through which the wellbore fluid leaves take the mixture.
void StdWell::placeMixture() {
  const int n = perforationCount();
  mixing_ = true;
  for (int i = 0; i < n; ++i) {
    if (!(drawdowns_[static_cast<size_t>(i)].val < 0.0)) continue;
    mixed_[static_cast<size_t>(i)] = 1;
    computeStreamProperties(cellRow(perforationCells[static_cast<size_t>(i)]), streamRow(i), i, false);
    updateMixtureDensity(i);
  }
  mixing_ = false;
}

// Adds perforation i's molar rate (into the well, the rate law of the inflow)
// to total and, per component, to components (when given).
void StdWell::addMolarRates(int i, ADScalar* components, ADScalar& total) {
  const PropertyLayout& L = propertyLayout();
  const std::vector<ADScalar>& M = getGlobalData().geometry.permMultiplier;
  const size_t g = static_cast<size_t>(perforationGridCells[static_cast<size_t>(i)]);
  const double factor = (g < M.size() ? M[g].val : 1.0) * wellIndices[static_cast<size_t>(i)].val;
  const ADScalar* s = streamRow(i);
  const ADScalar& dp = drawdowns_[static_cast<size_t>(i)];
  for (int p = 0; p < np; ++p) {
    term_ = s[L.MOBILITY + p] * dp * s[L.DENSITY + p];
    term_ *= factor;
    total += term_;
    if (components)
      for (int c = 0; c < nc; ++c) components[c] += s[L.xcp(p, c)] * term_;
  }
}

void StdWell::computeStreamProperties(const ADScalar* cell, ADScalar* stream, int i, bool inflow) {
  const PropertyLayout& L = propertyLayout();
  if (mixing_) {
    // Leaving the wellbore: its mixture (the temperature stays as set).
    if (injectorSign == -1) stream[L.TEMP] = cell[L.TEMP];
    for (int c = 0; c < nc; ++c) stream[L.ZC + c] = mixture_[static_cast<size_t>(c)];
  } else if (injectorSign == -1) {
    stream[L.TEMP] = cell[L.TEMP];
    for (int c = 0; c < nc; ++c) stream[L.ZC + c] = cell[L.ZC + c];
  } else {
    const WellControl& w = control();
    stream[L.TEMP] = w.injectionTemperature;
    for (int c = 0; c < nc; ++c)
      stream[L.ZC + c] = static_cast<size_t>(c) < w.injectionComposition.size() ? w.injectionComposition[c] : 0.0;
  }
  if (inflow) {
    const bool heat = L.holds(kOmitHeat);
    for (int p = 0; p < np; ++p) {
      stream[L.DENSITY + p] = cell[L.DENSITY + p];
      stream[L.MASS_DENSITY + p] = cell[L.MASS_DENSITY + p];
      if (heat) stream[L.ENTHALPY + p] = cell[L.ENTHALPY + p];
      stream[L.MOBILITY + p] = cell[L.MOBILITY + p];
      for (int c = 0; c < nc; ++c) stream[L.xcp(p, c)] = cell[L.xcp(p, c)];
    }
    return;
  }
  // Status 0 would keep a stable single phase labelled gas: thermal runs let
  // the flash label it, or hot injected water would carry its vapour's enthalpy.
  int status = thermal ? -1 : 0;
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
