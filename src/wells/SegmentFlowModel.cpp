/*
 * Splits a segment's mixture rate into phase, component and energy rates by upstream weighting,
 * and computes the pressure drops of its momentum equation. compute writes the phase rates into
 * the well's segment row and leaves upstreamEnd and the thermal velocities behind.
 * computeAccelerationDrop and computeSegmentEnergyTerms read these, so they must follow it. The
 * drop methods store their results in members, which momentumResidual then subtracts from the
 * pressure difference.
 */
#include "wells/SegmentFlowModel.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>

#include "fluid/Fluid.h"
#include "input/GlobalData.h"
#include "model/PropertyLayout.h"
#include "wells/GenWell.h"

namespace {
// 86400^2 * 1e5: squared rates per day to per second, pascal to bar.
constexpr double kRateSquaredToBar = 7.46496e14;
// The energy balances are in kJ; velocities in m/s, mass densities in kg/m3:
// 0.5 rho u^2 is J/m3, and rho g u (g from bar/m per kg/m3) is W/m3.
constexpr double kJoulesToKilojoules = 1e-3;
// One watt over a day is 86400 J, which is 86.4 kJ.
constexpr double kWattsToKilojoulesPerDay = 86.4;
constexpr double kBarToPascal = 1e5;
}  // namespace

// A negative node index marks the end outside the well and leaves its node pointer null. The
// pointers only borrow nodes the well owns.
SegmentFlowModel::SegmentFlowModel(GenWell& w, int n0, int n1, int i) : node0(n0), node1(n1), index(i), well(&w) {
  const int np = w.np, nq = w.nq();
  upstreamEnd.assign(static_cast<size_t>(np), 0);
  phaseVelocity.assign(static_cast<size_t>(np), ADScalar(0.0));
  componentFlux.assign(static_cast<size_t>(np * nq), ADScalar(0.0));
  volumetricComponentFlux.assign(static_cast<size_t>(np * nq), ADScalar(0.0));
  node[0] = n0 >= 0 ? w.nodes[static_cast<size_t>(n0)].get() : nullptr;
  node[1] = n1 >= 0 ? w.nodes[static_cast<size_t>(n1)].get() : nullptr;
}

SegmentFlowModel::~SegmentFlowModel() = default;

ADScalar* SegmentFlowModel::segmentRow() const { return well->segmentRow(index); }

// The missing end shares the well's single boundary row, whose content is only as fresh as the
// last evaluateBoundary.
ADScalar* SegmentFlowModel::nodeRow(int end) const {
  return node[end] ? node[end]->row() : &well->boundaryRow[0];
}

// Copies the inner node's values without their derivatives. An injector then takes its stream's
// temperature and composition instead, and the fluid properties are recomputed for that state.
void SegmentFlowModel::evaluateBoundary(int inner) {
  const PropertyLayout& L = propertyLayout();
  ADScalar* b = &well->boundaryRow[0];
  const ADScalar* r = node[inner]->row();
  for (size_t k = 0; k < well->boundaryRow.size(); ++k) b[k] = r[k].val;
  if (well->injectorSign == 1) {
    const WellControl& c = well->control();
    b[L.TEMP] = c.injectionTemperature;
    // Components beyond the given composition get zero: two entries with nc = 3 leave the third at
    // 0.
    for (int j = 0; j < well->nc; ++j)
      b[L.ZC + j] = static_cast<size_t>(j) < c.injectionComposition.size() ? c.injectionComposition[j] : 0.0;
  }
  // A local copy, so the node's recorded status stays as it is.
  int status = well->nodeStatus(node[inner]->index);
  well->fluid->computeProperties(b, well->nodeCount(), status);
}

void SegmentFlowModel::compute(int a) {
  const PropertyLayout& L = propertyLayout();
  const int np = well->np, nc = well->nc, nq = well->nq();
  ADScalar* s = segmentRow();
  const ADScalar& QM = s[0];
  const ADScalar* up = nodeRow(a);
  if (!node[a]) {
    // The mixture enters the well through its outlet: the wellbore's fluid
    // (an injector's stream) at the inner node's state.
    evaluateBoundary(1 - a);
    // From here a names the inner node, for its area and as upstreamEnd, while up still points at
    // the boundary row just filled.
    a = 1 - a;
  }
  for (int i = 0; i < np; ++i) upstreamEnd[static_cast<size_t>(i)] = a;
  const StatusSet& set = getGlobalData().statusSet;
  for (int i = 0; i < np; ++i) {
    // q refers to the slot after QM, so this stores the phase rate in the segment row: QM = 100,
    // saturation 0.3 and floor 0.01 give 29 m3/day.
    ADScalar& q = s[1 + i];
    // A required phase held at its floor in the upstream node has gone: it
    // moves nothing (the node's neighbour balanced a flow of it that the
    // node could only have given from below the floor, and stalled there).
    q = QM * (up[L.SAT + i] - set.saturationFloor(i));
    for (int j = 0; j < nc; ++j) {
      volumetricComponentFlux[static_cast<size_t>(i * nq + j)] = q * up[L.xcp(i, j)];
      componentFlux[static_cast<size_t>(i * nq + j)] = q * up[L.xcp(i, j)] * up[L.DENSITY + i];
    }
    if (well->thermal) {
      ADScalar& u = phaseVelocity[static_cast<size_t>(i)];
      u = QM / (86400.0 * node[a]->input.area);
      // Energy takes the slot after the components: with nc = 2 and nq = 3, phase 1 has it at 5.
      componentFlux[static_cast<size_t>(i * nq + nc)] = phaseEnergyRate(q, up, i, u);
    }
  }
}

// The kinetic part is converted from J to kJ: 800 kg/m3 at 2 m/s holds 1600 J/m3, or 1.6 kJ/m3.
ADScalar SegmentFlowModel::phaseEnergyRate(const ADScalar& q, const ADScalar* r, int i, const ADScalar& u) const {
  const PropertyLayout& L = propertyLayout();
  return q * (r[L.DENSITY + i] * r[L.ENTHALPY + i] + r[L.MASS_DENSITY + i] * u * u * (0.5 * kJoulesToKilojoules));
}

// Adds to the upstream node's totals in place, so they must be set afresh before each round or the
// terms count twice.
void SegmentFlowModel::computeSegmentEnergyTerms(int a) {
  if (!well->thermal || !node[a]) return;
  const PropertyLayout& L = propertyLayout();
  GenWellNode& N = *node[a];
  ADScalar* R = N.row();
  const double g = well->fluid->grav * kBarToPascal;
  // The cosine removes the gravity work in a horizontal node and keeps it whole in a vertical one.
  const double V = N.input.volume, c = std::cos(N.input.inclination);
  for (int i = 0; i < well->np; ++i) {
    const ADScalar& u = phaseVelocity[static_cast<size_t>(i)];
    // The work against gravity of the phase moving up (kJ/day), and its
    // kinetic energy held in the node (kJ).
    N.segmentEnergyTerm += R[L.MASS_DENSITY + i] * R[L.SAT + i] * u * (V * g * c * kWattsToKilojoulesPerDay);
    R[L.ENERGY_TOT] += R[L.MASS_DENSITY + i] * R[L.SAT + i] * u * u * (0.5 * V * kJoulesToKilojoules);
  }
}

void SegmentFlowModel::computeHydrostaticDrop() {
  if (isOutlet()) {
    hydrostaticDrop = 0.0;
    return;
  }
  // Positive when node 1 is the deeper: densities 1000 and 800 over 10 m with grav = 9.81e-5 give
  // 0.883 bar.
  const double dz = node[1]->input.depth - node[0]->input.depth;
  hydrostaticDrop = (node[0]->mixtureDensity + node[1]->mixtureDensity) * (0.5 * dz * well->fluid->grav);
}

void SegmentFlowModel::computeFrictionPressureDrop(int a) {
  if (!well->frictionOn || !node[a]) {
    frictionDrop = 0.0;
    return;
  }
  const GenWellNode& N = *node[a];
  const ADScalar& QM = segmentRow()[0];
  const double A = N.input.area, D = N.hydraulicDiameter;
  // Multiplying by the sign keeps the Reynolds number positive, derivatives included, when the
  // flow runs from node 0 to node 1.
  const double sign = QM.val < 0.0 ? -1.0 : 1.0;
  re_ = N.mixtureDensity * QM / N.mixtureViscosity * (sign * 1000.0 * D / (A * 86400.0));
  // At vanishing flow the drop is zero and the friction factor is not evaluated.
  if (std::fabs(re_.val) < 1e-6) {
    frictionDrop = 0.0;
    return;
  }
  double dfdRe = 0.0;
  const double f = fanningFactor(re_.val, N.input.roughness, D, N.input.transitionSlope, dfdRe);
  factor_ = chainRule(re_.expr(), f, dfdRe);
  // Half of each node's length belongs to the segment: 20 m and 30 m give 25 m. A missing node
  // adds nothing.
  const double length = 0.5 * ((node[0] ? node[0]->input.length : 0.0) + (node[1] ? node[1]->input.length : 0.0));
  // QM * QM loses the direction, so sigma restores it: flow from node 1 needs the higher pressure
  // there.
  const double sigma = a == 1 ? 1.0 : -1.0;
  // With f = 0.005, 1000 kg/m3, 1 m/s, 10 m and D = 0.1 m this is 1000 Pa, or 0.01 bar.
  frictionDrop = factor_ * N.mixtureDensity * QM * QM * (sigma * 2.0 * length / (A * A * D * kRateSquaredToBar));
}

// Multiplies the mixture rate by the mass rates of the upstream node's perforations; the drop
// stays zero unless accelerationCode is 1.
void SegmentFlowModel::computeAccelerationDrop(int a) {
  accelerationDrop = 0.0;
  if (well->accelerationCode != 1 || !node[a]) return;
  const PropertyLayout& L = propertyLayout();
  work_ = 0.0;
  for (int i = 0; i < well->np; ++i) {
    const int e = upstreamEnd[static_cast<size_t>(i)];
    if (!node[e]) continue;
    const ADScalar* r = node[e]->row();
    for (int k : well->nodePerforations[static_cast<size_t>(node[e]->index)])
      work_ += r[L.MASS_DENSITY + i] * well->perforationPhaseRates[static_cast<size_t>(k * well->np + i)];
  }
  const double A = node[a]->input.area;
  accelerationDrop = segmentRow()[0] * work_ * (2.0 / (A * A * kRateSquaredToBar));
}

// Reads both nodes, so it must not be called for an outlet segment. Pressures 205 and 200 with
// drops of 4 and 0.5 leave 0.5 bar; the larger pressure is the scale.
void SegmentFlowModel::momentumResidual(ADScalar& residual, double& scale) const {
  const int P = propertyLayout().PRES;
  const ADScalar& p0 = node[0]->row()[P];
  const ADScalar& p1 = node[1]->row()[P];
  residual = p1 - p0 - hydrostaticDrop - frictionDrop - accelerationDrop;
  scale = std::max(p0.val, p1.val);
}

void SegmentFlowModel::writeTableRow(std::ostream& out) const {
  const ADScalar* s = segmentRow();
  // Node numbers are printed from 1, so an end with index -1 shows as 0.
  out << std::setw(6) << node0 + 1 << std::setw(6) << node1 + 1;
  out.precision(4);
  out << std::setw(12) << s[0].val;
  for (int i = 0; i < well->np; ++i) out << std::setw(12) << s[1 + i].val;
  out << "\n";
}
