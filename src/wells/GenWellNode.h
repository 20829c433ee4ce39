#pragma once
// One node of a multisegment well: a small control volume of the wellbore
// that carries a cell's variables (pressure, temperature, saturations,
// compositions, a phase status) and is evaluated by the run's formulation and
// fluid like a cell. Its row lives in the model's unknown set after the
// reservoir's cells; the node adds the mixture density and viscosity that the
// segment models read, and in thermal runs its heat exchange with the rock.
#include <iosfwd>

#include "core/ADScalar.h"
#include "input/WellInputData.h"

class GenWell;

// Geometry of a pipe or annulus node and the friction factor on it.
struct PipeGeometry {
  double hydraulicDiameter = 0.0;
  double area = 0.0;
  double transitionSlope = 0.0;  // df/dRe between Re 2000 and 4000
};
PipeGeometry pipeGeometry(const SegmentNode& node);
// Turbulent Fanning factor at Re = 4000 for relative roughness eps / Dh.
double turbulentFanningAt4000(double roughness, double hydraulicDiameter);
// Fanning friction factor at Re (> 0) and its derivative in Re.
double fanningFactor(double Re, double roughness, double hydraulicDiameter, double transitionSlope, double& dfdRe);

class GenWellNode {
 public:
  GenWellNode(GenWell& well, const SegmentNode& input, int index);

  void computeGeometry();
  // Properties of a row in this node's place (its own row, or a scratch row
  // of the initial state) under the status.
  void updateProperties(ADScalar* row, int status);
  void computeHeatExchange(const ADScalar* row);
  // The node's residual rows (the well's block of this node) and their scales.
  void assembleResidual(ADScalar* rows, double* scales, double dt, int status);
  void writeTableRow(std::ostream& out, int status) const;

  ADScalar* row() const;
  const double* oldRow() const;

  SegmentNode input;  // the deck's record; area, slope and volume filled here
  int index = 0;
  int blockIndex = 0;  // row in the unknown set's first block kind
  ADScalar mixtureDensity;
  ADScalar mixtureViscosity;
  double hydraulicDiameter = 0.0;
  ADScalar segmentEnergyTerm;
  ADScalar heatExchange;
  GenWell* well = nullptr;

 private:
  ADScalar work_, sum_, volume_;
};
