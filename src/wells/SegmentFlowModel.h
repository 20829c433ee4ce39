#pragma once
// Flow through one segment of a multisegment well. The segment's unknown is
// its mixture rate QM (m3/day, positive from node 1 to node 0); the model
// splits it into phase rates QP and component rates from the upstream node,
// and gives the hydrostatic, friction and acceleration terms of the
// segment's momentum equation
//   P(node 1) - P(node 0) - hydrostatic - friction - acceleration = 0.
// The homogeneous model moves every phase with the mixture; the drift-flux
// model lets gas slip past the liquid and oil past water.
#include <iosfwd>
#include <vector>

#include "core/ADScalar.h"

class GenWell;
class GenWellNode;

class SegmentFlowModel {
 public:
  SegmentFlowModel(GenWell& well, int node0, int node1, int index);
  virtual ~SegmentFlowModel();

  // Phase and component rates with end a upstream of the mixture (1 when QM > 0).
  virtual void compute(int a);
  void computeSegmentEnergyTerms(int a);
  void computeHydrostaticDrop();
  void computeFrictionPressureDrop(int a);
  void computeAccelerationDrop(int a);
  void momentumResidual(ADScalar& residual, double& scale) const;
  void writeTableRow(std::ostream& out) const;

  ADScalar* segmentRow() const;
  ADScalar* nodeRow(int end) const;
  bool isOutlet() const { return node0 < 0 || node1 < 0; }
  int nodeIndex(int end) const { return end == 0 ? node0 : node1; }

  int node0 = -1, node1 = -1;
  int index = 0;
  std::vector<int> upstreamEnd;               // per phase
  std::vector<ADScalar> componentFlux;        // np x nq
  std::vector<ADScalar> volumetricComponentFlux;  // np x nq
  ADScalar hydrostaticDrop, frictionDrop, accelerationDrop;
  std::vector<ADScalar> phaseVelocity;  // per phase, m/s (thermal runs)
  GenWellNode* node[2] = {nullptr, nullptr};
  GenWell* well = nullptr;

 protected:
  // The boundary row from the inner end's node, for a mixture entering at the outlet.
  void evaluateBoundary(int inner);
  // Energy rate (kJ/day) of phase i at rate q (m3/day) from row r: its
  // enthalpy and its kinetic energy at velocity u (m/s).
  ADScalar phaseEnergyRate(const ADScalar& q, const ADScalar* r, int i, const ADScalar& u) const;
  ADScalar work_, re_, factor_;
};

// Drift-flux model (the "DF" option of WELSEGS).
class DriftFluxSegmentFlowModel : public SegmentFlowModel {
 public:
  DriftFluxSegmentFlowModel(GenWell& well, int node0, int node1, int index);
  void compute(int a) override;

  ADScalar liquidDensity[2], liquidSurfaceTension[2], profileParameter[2];

 private:
  ADScalar sgo_, sgw_, sow_, dt_, ku_, k_, v4_, qConv_, qDrift_, den_, qg_, ql_, alpha_, c0w_, w4_, qow_, tmp_, sqrtL_, sqrtG_;
};

// Surface tensions (N/m) at pressure P (bar) and temperature T (K); the
// gas-oil one for an oil of the given mass density (kg/m3, at least 700).
void gasOilSurfaceTension(const ADScalar& P, const ADScalar& T, double oilDensity, ADScalar& out);
void gasWaterSurfaceTension(const ADScalar& P, const ADScalar& T, ADScalar& out);
// Critical Kutateladze number at dimensionless diameter Dt; slope its derivative.
double kutateladzeNumber(const std::vector<double>& x, const std::vector<double>& y, double Dt, double& slope);
