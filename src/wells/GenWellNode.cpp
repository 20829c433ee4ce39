/*
 * Evaluates one control volume of a wellbore: its geometry, friction factor, fluid properties,
 * heat exchange and residual rows. computeGeometry has to run before updateProperties, which
 * copies the stored volume into the row and leaves mixture density, viscosity and heat exchange in
 * members; assembleResidual then uses the heat exchange. Current and old values are not held here
 * but looked up in the well through blockIndex.
 */
#include "wells/GenWellNode.h"

#include <cmath>
#include <iomanip>
#include <ostream>

#include "fluid/Fluid.h"
#include "input/GlobalData.h"
#include "reservoir/NonlinearFormulation.h"
#include "model/PropertyLayout.h"
#include "model/StateSnapshot.h"
#include "model/UnknownSet.h"
#include "wells/GenWell.h"

namespace {
constexpr double kTenNinths = 1.1111111111111112;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

PipeGeometry pipeGeometry(const SegmentNode& n) {
  PipeGeometry g;
  // Location 1 is the annulus between the two diameters, where four times the area over the wetted
  // perimeter reduces to their difference: 0.2 around 0.1 gives a hydraulic diameter of 0.1 and an
  // area of about 0.0236.
  if (n.location == 1) {
    g.hydraulicDiameter = n.outerDiameter - n.diameter;
    g.area = kPi * (0.25 * n.outerDiameter * n.outerDiameter - 0.25 * n.diameter * n.diameter);
  } else {
    g.hydraulicDiameter = n.diameter;
    g.area = kPi * 0.25 * n.diameter * n.diameter;
  }
  // 0.008 is 16 / 2000, the laminar factor where the line starts; the slope depends on roughness
  // and diameter and has to follow a change of either.
  g.transitionSlope = (turbulentFanningAt4000(n.roughness, g.hydraulicDiameter) - 0.008) / 2000.0;
  return g;
}

double turbulentFanningAt4000(double eps, double Dh) {
  // 0.001725 is 6.9 / 4000, the Reynolds term of the turbulent formula in fanningFactor; the two
  // must change together or the curve jumps at 4000.
  const double B = -3.6 * std::log10(std::pow(eps / (3.7 * Dh), kTenNinths) + 0.001725);
  return 1.0 / (B * B);
}

// Laminar below Re 2000, a straight line to the turbulent value at 4000, then
// the explicit turbulent formula: continuous at both ends.
double fanningFactor(double Re, double eps, double Dh, double slope, double& dfdRe) {
  if (Re < 2000.0) {
    dfdRe = -16.0 / (Re * Re);
    return 16.0 / Re;
  }
  if (Re <= 4000.0) {
    dfdRe = slope;
    return 0.008 + (Re - 2000.0) * slope;
  }
  const double u = 6.9 / Re + std::pow(eps / (3.7 * Dh), kTenNinths);
  const double B = -3.6 * std::log10(u);
  // dB/dRe = -3.6 / (u ln 10) * (-6.9 / Re^2)
  const double dB = 3.6 * 6.9 / (u * std::log(10.0) * Re * Re);
  dfdRe = -2.0 * dB / (B * B * B);
  return 1.0 / (B * B);
}

GenWellNode::GenWellNode(GenWell& w, const SegmentNode& record, int i)
    : input(record), index(i), blockIndex(w.firstNodeRow + i), well(&w) {}

ADScalar* GenWellNode::row() const { return well->cellRow(blockIndex); }

const double* GenWellNode::oldRow() const { return well->savedValues->row(blockIndex); }

void GenWellNode::computeGeometry() {
  const PipeGeometry g = pipeGeometry(input);
  hydraulicDiameter = g.hydraulicDiameter;
  input.area = g.area;
  input.transitionSlope = g.transitionSlope;
  input.volume = input.length * input.area;
  row()[propertyLayout().PV] = input.volume;
}

void GenWellNode::updateProperties(ADScalar* r, int status) {
  const PropertyLayout& L = propertyLayout();
  Fluid& fluid = well->runFluid();
  r[L.PV] = input.volume;
  // The wellbore holds no rock.
  well->formulation->computeCellProperties(r, index, 0.0, status, fluid);
  segmentEnergyTerm = 0.0;
  mixtureDensity = 0.0;
  // Needs the row's densities from computeCellProperties: saturations 0.3 and 0.7 with densities
  // 800 and 100 give 310.
  for (int p = 0; p < L.np; ++p) mixtureDensity += r[L.SAT + p] * r[L.MASS_DENSITY + p];
  const auto& phases = getGlobalData().statusSet.statusPhases;
  static const std::vector<int> none;
  const size_t s = static_cast<size_t>(status);
  // A status outside the table gets the empty phase list, a negative one included, since the cast
  // makes it huge.
  fluid.computeMobilitiesWithTotal(r, s < phases.size() ? phases[s] : none, &mixtureViscosity);
  computeHeatExchange(r);
}

void GenWellNode::computeHeatExchange(const ADScalar* r) {
  if (!well->thermal) return;
  const PropertyLayout& L = propertyLayout();
  const double wall = input.location == 1 ? input.outerDiameter : input.diameter;
  const std::vector<int>& perfs = well->nodePerforations[static_cast<size_t>(index)];
  if (perfs.empty()) {
    work_ = input.outerTemperature;
  } else if (perfs.size() == 1) {
    work_ = well->cellRow(well->perforationCells[static_cast<size_t>(perfs[0])])[L.TEMP];
  } else {
    sum_ = 0.0;
    volume_ = 0.0;
    // Mean temperature weighted by pore volume: volumes 100 and 300 at 350 and 370 give 365.
    for (int i : perfs) {
      const ADScalar* c = well->cellRow(well->perforationCells[static_cast<size_t>(i)]);
      sum_ += c[L.PV] * c[L.TEMP];
      volume_ += c[L.PV];
    }
    work_ = sum_ / volume_;
  }
  heatExchange = (r[L.TEMP] - work_) * (-kPi * wall * input.heatTransferCoefficient * input.length);
}

void GenWellNode::assembleResidual(ADScalar* rows, double* scales, double dt, int status) {
  const int nq = well->nq();
  const ADScalar* r = row();
  const double* old = oldRow();
  if (well->accumulation && input.volume > 1e-8) {
    well->formulation->computeAccumulation(rows, scales, r, old);
  } else {
    // A sequential half keeps fewer balance rows than components.
    const int kept = well->formulation->conservationRows;
    // The rows start from zero because later terms are added to them, and a zero scale lets
    // GenWell::assemble take the scale from a segment's flow. With nq 4 and one kept row, j = 0
    // clears row 0 and j = 1 ends the loop.
    for (int j = 0; j < nq; ++j) {
      const int k = kept >= nq ? well->equationIndex[static_cast<size_t>(j)] : j;
      if (k >= kept && kept < nq) break;
      rows[k] = 0.0;
      scales[k] = 0.0;
    }
  }
  if (well->thermal) {
    ADScalar& energy = rows[well->equationIndex[static_cast<size_t>(well->nc)]];
    energy -= segmentEnergyTerm * dt;
    energy += heatExchange * dt;
  }
  well->formulation->assembleLocalConstraints(rows, r, status, scales, index, old);
}

void GenWellNode::writeTableRow(std::ostream& out, int status) const {
  const PropertyLayout& L = propertyLayout();
  const ADScalar* r = row();
  out << std::setw(6) << index + 1;
  // The precision stays at 4 on the caller's stream afterwards, while setw holds for one value and
  // is repeated.
  out.precision(4);
  out << std::setw(12) << r[L.PRES].val << std::setw(12) << r[L.TEMP].val;
  for (int p = 0; p < L.np; ++p) out << std::setw(12) << r[L.SAT + p].val;
  for (int c = 0; c < L.nc; ++c) out << std::setw(12) << r[L.ZC + c].val;
  out << std::setw(6) << status << "\n";
}
