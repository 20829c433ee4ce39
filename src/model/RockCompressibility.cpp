/*
 * Gives a cell's pore volume and rock energy, either from a straight line in pressure or, when
 * geomechanics is coupled, from a poroelastic porosity. The plain rock reads the row's pressure
 * and writes its pore volume. The coupled rock falls back on that unless the cell has a mechanical
 * cell and a positive initial porosity. Its poreVolumeAD also notes in strainScale_ which cells
 * got a strain without node derivatives, and poreVolumeNodeSlopes later turns that note into the
 * omitted derivatives. setCellCount therefore has to run before the first pore volumes, and the
 * slopes belong to the latest poreVolumeAD call of the cell.
 */
#include "model/RockCompressibility.h"

#include "model/FlowMechanicsCoupling.h"
#include "model/PropertyLayout.h"

RockCompressibility::RockCompressibility(double c, double heat, double pRef, double tRef, double m)
    : compressibility(c), heatCapacity(heat), refPressure(pRef), refTemperature(tRef), poreVolumeMultiplier(m) {}

// The flag given is not a parameter and stays as it was.
void RockCompressibility::copyParameters(const RockCompressibility& from) {
  compressibility = from.compressibility;
  heatCapacity = from.heatCapacity;
  refPressure = from.refPressure;
  refTemperature = from.refTemperature;
  poreVolumeMultiplier = from.poreVolumeMultiplier;
}

void RockCompressibility::poreVolume(double* out, double p, double base, int) const {
  *out = base * poreVolumeMultiplier * ((p - refPressure) * compressibility + 1.0);
}

void RockCompressibility::poreVolumeAD(ADScalar* row, double base, int) {
  const PropertyLayout& L = propertyLayout();
  const double bm = base * poreVolumeMultiplier;
  row[L.PV] = row[L.PRES] * (compressibility * bm) + (1.0 - compressibility * refPressure) * bm;
  // The value is formed again from the difference to refPressure, as poreVolume does; the line
  // above supplies the derivatives.
  row[L.PV].setValue((1.0 + compressibility * (row[L.PRES].val - refPressure)) * bm);
}

double RockCompressibility::referencePoreVolume(double base, int) const { return base * poreVolumeMultiplier; }
// Root of 1 + c (p - refPressure) = 0: with c = 0.001 and refPressure = 100 it is 100 - 1000 =
// -900.
double RockCompressibility::vanishingPressure() const {
  return compressibility > 0.0 ? refPressure - 1.0 / compressibility : -HUGE_VAL;
}

void RockCompressibility::rockEnergy(const ADScalar& T, ADScalar& out) const {
  out = (T - refTemperature) * heatCapacity;
}

CoupledRockCompressibility::CoupledRockCompressibility(FlowMechanicsCoupling* m, const double* phi0)
    : RockCompressibility(moduleInitial()), mechanics(m), porosity(phi0) {}

void CoupledRockCompressibility::setCellCount(int cells) { strainScale_.assign(static_cast<size_t>(cells), 0.0); }

bool CoupledRockCompressibility::nodeSlopesHeld() const {
  for (double s : strainScale_)
    if (s != 0.0) return true;
  return false;
}

int CoupledRockCompressibility::poreVolumeNodeSlopes(int cell, double* out) const {
  if (cell < 0 || static_cast<size_t>(cell) >= strainScale_.size() || strainScale_[cell] == 0.0) return 0;
  const int k = mechanics->mechanicalCell(cell);
  int nodes = 0;
  const double* slopes = k >= 0 ? mechanics->strainSlopes(k, nodes) : nullptr;
  // Three slopes per node fill the 24 places of out at 8 nodes, so a larger count is turned away.
  if (!slopes || nodes > 8) return 0;
  // As the strain's list was scaled: by b_f into the porosity, then by base / phi0.
  const double bf = mechanics->cell(k).flowBiot, scale = strainScale_[cell];
  // Chain rule through ev * bf and base / phi0: slope 0.001, bf 0.8, base 50 and phi0 0.2 give
  // 0.001 * 0.8 * 250 = 0.2.
  for (int r = 0; r < 3 * nodes; ++r) out[r] = slopes[r] * bf * scale;
  return nodes;
}

double CoupledRockCompressibility::referencePoreVolume(double base, int cell) const {
  // Whether the coupling is on yet or not: the solid stays the same.
  const bool poroelastic = mechanics && mechanics->mechanicalCell(cell) >= 0 && porosity && porosity[cell] > 0.0;
  // The poroelastic pore volume is phi * base / phi0, which is base itself at phi = phi0, so the
  // multiplier has no part in it.
  return poroelastic ? base : RockCompressibility::referencePoreVolume(base, cell);
}

void CoupledRockCompressibility::poreVolumeAD(ADScalar* row, double base, int cell) {
  // Cleared before any return, so a cell that now takes the plain or the sequential path keeps no
  // scale from an earlier call.
  if (static_cast<size_t>(cell) < strainScale_.size()) strainScale_[cell] = 0.0;
  const int k = mechanics && mechanics->flowCouplingOn() ? mechanics->mechanicalCell(cell) : -1;
  const double phi0 = porosity ? porosity[cell] : 0.0;
  // A cell without initial porosity has no pore volume to scale; the plain
  // pore volume only where the poroelastic one does not replace it.
  if (k < 0 || phi0 <= 0.0) {
    RockCompressibility::poreVolumeAD(row, base, cell);
    return;
  }
  const PropertyLayout& L = propertyLayout();
  const PoroelasticCell& m = mechanics->cell(k);
  const double K = m.bulkModulus, P = mechanics->unitFactor();
  const double bf = m.flowBiot;
  // Grain compliance term: biot 0.8, phi0 0.2 and K 10 give 0.6 * 0.2 / 10 = 0.012.
  const double invN = (m.biot - phi0) * (1.0 - m.biot) / K;
  const ADScalar& p = row[L.PRES];
  const ADScalar& T = row[L.TEMP];
  // Without a flow Biot factor the strain is not read; at the reference pressure and temperature
  // the constants cancel and phi_ is phi0.
  if (bf <= 0.0) {
    phi_ = p * (1.0 / K) - T * m.poreThermalExpansion +
           (phi0 - m.refPressure / K + m.poreThermalExpansion * m.refTemperature);
  } else {
    const ADScalar& ev = row[L.VSTRAIN];
    const ADScalar& evp = row[L.VSTRAINP];
    const ADScalar& q1 = row[L.COUPLING];
    const ADScalar& q2 = row[L.COUPLING + 1];
    if (!mechanics->sequential()) {
      // q1 is a reference into the row, so this call has to come before the expression that reads
      // it.
      mechanics->computeCouplingTerms(k, row);
      int nodes = 0;
      if (static_cast<size_t>(cell) < strainScale_.size() && mechanics->strainSlopes(k, nodes))
        strainScale_[cell] = base / phi0;
      phi_ = q1 * (invN * P) + ev * bf - T * m.poreThermalExpansion + evp * (m.plasticBiot - bf) +
             (phi0 - invN * m.refPressure - bf * m.refVolumetricStrain + m.poreThermalExpansion * m.refTemperature);
    } else {
      mechanics->scaledPressure(cell, k, row, scaledPressure_);
      mechanics->temperatureChange(cell, k, row, temperatureChange_);
      mechanics->computeCouplingTerms(k, row);
      // The fixed-stress term takes the drained stiffness of the mechanics' last update.
      const double Kt = m.tangentBulkModulus > 0.0 ? m.tangentBulkModulus : K;
      // With invN 0.012, bf 0.8, P 1 and Kt 8, a1 is 0.012 + 0.08 = 0.092.
      const double a1 = invN * P + bf * bf * P / Kt;
      const double a2 = 3.0 * m.thermalExpansion * bf - m.poreThermalExpansion;
      phi_ = scaledPressure_ * a1 + temperatureChange_ * a2 + ev * bf + evp * (m.plasticBiot - bf) +
             (phi0 - invN * m.refPressure - bf * m.refVolumetricStrain);
      // Takes the fixed-stress parts out again at q1 and q2: where these equal the scaled pressure
      // and the temperature change, only invN * P and the pore expansion act on them.
      phi_ -= q1 * (bf * bf * P / Kt) + q2 * (3.0 * m.thermalExpansion * bf);
    }
  }
  row[L.PV] = phi_ * (base / phi0);
}
