#include "fluid/SaturationFunctions.h"

#include <algorithm>
#include <cmath>

#include "core/Fatal.h"
#include "input/FluidInputData.h"
#include "input/GeometryArrays.h"
#include "input/GridInputData.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"

namespace {
constexpr double kCap = 0.999999999998;

[[noreturn]] void jfuncFlagError() { fatalErrorStdout(1, "Error in JFUNC flag!\n"); }

bool scalesWater(const std::string& flag) { return flag == "WATER" || flag == "BOTH"; }
bool scalesGas(const std::string& flag) { return flag == "GAS" || flag == "BOTH"; }
bool validFlag(const std::string& flag) { return scalesWater(flag) || scalesGas(flag); }
}  // namespace

double jFunctionCoefficient(double phi, double k, double a, double b) {
  // A cell without permeability carries no capillary pressure rather than an infinite one.
  if (!(phi > 0.0 && phi < 1.0) || !(k > 0.0)) return 0.0;
  return std::pow(phi, a) / std::pow(k, b);
}

SaturationFunctions::SaturationFunctions(const FluidInputData& f, const GridInputData& grid,
                                         const GeometryArrays& geometry)
    : gasOilTable(f.gasOilTable), waterOilTable(f.waterOilTable), jFunctionOn(f.jfuncOn), stoneOne(f.defaultOilKrRule) {
  gasOilTable.computeSlopes();
  waterOilTable.computeSlopes();
  if (jFunctionOn) setupJFunction(f, grid, geometry);
}

SaturationFunctions::SaturationFunctions(const SaturationFunctions& o)
    : gasOilTable(o.gasOilTable),
      waterOilTable(o.waterOilTable),
      jFunctionOn(o.jFunctionOn),
      stoneOne(o.stoneOne),
      jFunctionFlag(o.jFunctionFlag),
      porosityExponent(o.porosityExponent),
      permeabilityExponent(o.permeabilityExponent),
      permeabilityDirection(o.permeabilityDirection),
      waterOilScaling(o.waterOilScaling),
      gasOilScaling(o.gasOilScaling),
      bulkVolume(o.bulkVolume),
      permX(o.permX),
      permY(o.permY),
      permZ(o.permZ) {}

void SaturationFunctions::setupJFunction(const FluidInputData& f, const GridInputData& grid,
                                         const GeometryArrays& geometry) {
  jFunctionFlag = f.jfuncFlag;
  if (!validFlag(jFunctionFlag)) jfuncFlagError();
  if (scalesWater(jFunctionFlag)) waterOilScaling = f.jfuncWaterOil.data();
  if (scalesGas(jFunctionFlag)) gasOilScaling = f.jfuncGasOil.data();
  porosityExponent = f.jfuncPorosityPower;
  permeabilityExponent = f.jfuncPermeabilityPower;
  permeabilityDirection = f.jfuncDirection;
  if (geometry.PERMX.empty() || geometry.PERMY.empty() || geometry.PERMZ.empty())
    fatalErrorStdout(1, "PERMX, PERMY, PERMZ input error!\n");
  bulkVolume = grid.volume.data();
  permX = geometry.PERMX.data();
  permY = geometry.PERMY.data();
  permZ = geometry.PERMZ.data();
}

void SaturationFunctions::scaleCapillaryPressure(ADScalar* state, int cell) const {
  const std::string& d = permeabilityDirection;
  const double kx = permX[cell], ky = permY[cell], kz = permZ[cell];
  double k;
  if (d == "X") k = kx;
  else if (d == "Y") k = ky;
  else if (d == "Z") k = kz;
  else if (d == "XY") k = (kx + ky) / 2.0;
  else if (d == "YZ") k = (ky + kz) / 2.0;
  else if (d == "XZ") k = (kx + kz) / 2.0;
  else if (d == "XYZ") k = (kx + ky + kz) / 3.0;
  else fatalErrorStdout(1, "JFUNC keyword permeability direction error!\n");
  const PropertyLayout& L = propertyLayout();
  const double phi = state[L.PV].val / bulkVolume[cell];
  const double c = jFunctionCoefficient(phi, k, porosityExponent, permeabilityExponent);
  if (!validFlag(jFunctionFlag)) jfuncFlagError();
  if (scalesWater(jFunctionFlag) && waterPhaseIndex >= 0) state[L.PC_COEF + waterPhaseIndex] = c * waterOilScaling[cell];
  if (scalesGas(jFunctionFlag) && gasPhaseIndex >= 0) state[L.PC_COEF + gasPhaseIndex] = c * gasOilScaling[cell];
}

void SaturationFunctions::evaluate(const ADScalar* s, ADScalar* kr) { evaluate(s, kr, nullptr); }

void SaturationFunctions::evaluate(const ADScalar* s, ADScalar* kr, ADScalar* pc) {
  const int w = waterPhaseIndex, g = gasPhaseIndex, o = oilPhaseIndex;
  // Each table is searched once for its saturation: kr and Pc share the segment.
  const int kw = w >= 0 ? waterOilTable.bracket(s[w].val, waterHint) : -1;
  const int kg = g >= 0 ? gasOilTable.bracket(s[g].val, gasHint) : -1;
  if (pc) {
    if (g >= 0) gasOilTable.capillaryPressureAt(kg, s[g], pc[g]);
    if (o >= 0) pc[o] = 0.0;
    if (w >= 0) waterOilTable.capillaryPressureAt(kw, s[w], pc[w]);
  }
  if (w < 0) {
    gasOilTable.relativePermeabilitiesAt(kg, s[g], kr[g], kr[o]);
    return;
  }
  if (g < 0) {
    waterOilTable.relativePermeabilitiesAt(kw, s[w], kr[w], kr[o]);
    return;
  }
  double krowSlope = 0.0, krogSlope = 0.0;
  waterOilTable.relativePermeabilitiesAt(kw, s[w], kr[w], krow, nullptr, &krowSlope);
  gasOilTable.relativePermeabilitiesAt(kg, s[g], kr[g], krog, nullptr, &krogSlope);
  const double swc = waterOilTable.criticalSaturation;
  const double krocw = waterOilTable.krOilEnd;
  if (s[g].val < kNoGasSaturation) {
    kr[o] = krow;
  } else if (s[w].val < swc) {
    kr[o] = krog;
  } else if (krocw <= 0.0) {
    kr[o] = 0.0;  // oil immobile at connate water: no three-phase oil flow
  } else if (stoneOne) {
    threePhaseOil(s, kr, krowSlope, krogSlope);
    return;
  } else {
    // Stone's second model
    kr[o] = krocw * ((krow / krocw + kr[w]) * (krog / krocw + kr[g]) - kr[w] - kr[g]);
  }
  if (!stoneOne && kr[o].val < 0.0) kr[o] = 0.0;
}

// The gas-oil table holds oil with connate water beside it: where krog ends,
// at gas saturation Sg, the oil left is 1 - Swc - Sg, not 1 - Sg. Taken as
// 1 - Sg, the minimum oil saturation of the three-phase rule lies above the
// oil that the gas-oil table still moves, and the oil stopped dead the moment
// the water rose a hair above connate (the cell's oil flux switched on and
// off between Newton iterations, and the step never converged).
double SaturationFunctions::residualOilToGas() const {
  return std::max(gasOilTable.oilResidual - waterOilTable.criticalSaturation, 0.0);
}

// Stone's first model with the minimum oil saturation moving from the water
// end point to the gas end point as gas comes in. The values are formed as
// the plain formula; the derivatives from its partials in So, Sw and Sg (krow
// and krog follow Sw and Sg with the tables' slopes), merged once.
void SaturationFunctions::threePhaseOil(const ADScalar* s, ADScalar* kr, double krowSlope, double krogSlope) {
  const int w = waterPhaseIndex, g = gasPhaseIndex, o = oilPhaseIndex;
  const double swc = waterOilTable.criticalSaturation;
  const double sorw = waterOilTable.oilResidual;
  const double sorg = residualOilToGas();
  const double krocw = waterOilTable.krOilEnd;
  const double alphaScale = 1.0 / (1.0 - std::min(swc + sorg, kCap));
  const double so = s[o].val, sw = s[w].val, sg = s[g].val;
  // Som = alpha Sorw + (1 - alpha) Sorg with alpha = 1 - Sg * alphaScale
  const double a = (sorw - sorg) * alphaScale;  // -d Som / d Sg
  const double som = sorw - sg * a;
  double D = 1.0 - kCap, dD = 0.0;  // the denominator and its derivative in Sg
  if (som + swc < kCap) {
    D = 1.0 - (som + swc);
    dD = a;
  }
  const double inv = 1.0 / D;
  double oil = 0.0, oilO = 0.0, oilG = 0.0;  // term and its partials in So, Sg
  if (so - som > 0.0) {
    oil = (so - som) * inv;
    oilO = inv;
    oilG = (a - oil * dD) * inv;
  }
  // 1 - S / D with S capped; the cap does not follow the saturation.
  const bool wetCapped = !(sw - swc < kCap), gasCapped = !(sg < kCap);
  const double wet = wetCapped ? kCap : sw - swc, free = gasCapped ? kCap : sg;
  const double water = 1.0 - wet * inv, gas = 1.0 - free * inv;
  const double waterW = wetCapped ? 0.0 : -inv, waterG = wet * inv * inv * dD;
  const double gasG = (gasCapped ? 0.0 : -inv) + free * inv * inv * dD;
  const double rw = krow.val, rg = krog.val;
  const double invQ = 1.0 / (water * gas * krocw);
  const double value = oil * rw * rg * invQ;
  const double byOil = rw * rg * invQ, byKrow = oil * rg * invQ, byKrog = oil * rw * invQ;
  const double byWater = -value * (gas * krocw) * invQ, byGas = -value * (water * krocw) * invQ;
  ADScalar& out = kr[o];
  out = s[o].expr(byOil * oilO) + s[w].expr(byKrow * krowSlope + byWater * waterW);
  out += s[g].expr(byOil * oilG + byKrog * krogSlope + byWater * waterG + byGas * gasG);
  out.val = value;
}

void SaturationFunctions::evaluateForTabulation(const std::vector<double>& s, std::vector<double>& kr) const {
  const int w = waterPhaseIndex, g = gasPhaseIndex, o = oilPhaseIndex;
  if (w < 0) {
    gasOilTable.relativePermeabilities(&s[g], &kr[g], &kr[o]);
    return;
  }
  if (g < 0) {
    waterOilTable.relativePermeabilities(&s[w], &kr[w], &kr[o]);
    return;
  }
  double pkrow = 0.0, pkrog = 0.0;
  waterOilTable.relativePermeabilities(&s[w], &kr[w], &pkrow);
  gasOilTable.relativePermeabilities(&s[g], &kr[g], &pkrog);
  const double swc = waterOilTable.criticalSaturation;
  if (s[g] < kNoGasSaturation) {
    kr[o] = pkrow;
    return;
  }
  if (s[w] < swc) {
    kr[o] = pkrog;
    return;
  }
  if (waterOilTable.krOilEnd <= 0.0) {
    kr[o] = 0.0;
    return;
  }
  const double sorw = waterOilTable.oilResidual, sorg = residualOilToGas();
  const double alpha = 1.0 - s[g] / (1.0 - std::min(swc + sorg, kCap));
  const double psom = alpha * sorw + (1.0 - alpha) * sorg;
  const double d = 1.0 - std::min(psom + swc, kCap);
  const double so = std::max(s[o] - psom, 0.0) / d;
  const double sw = std::min(s[w] - swc, kCap) / d;
  const double sg = std::min(s[g], kCap) / d;
  kr[o] = so * pkrow * pkrog / ((1.0 - sw) * waterOilTable.krOilEnd * (1.0 - sg));
}
