#pragma once
// Derivatives of a converged plastic update with respect to the global
// unknowns, by the implicit-function theorem: at the converged point the local
// residual R(eps, x) is zero, so dx/du = -(dR/dx)^-1 dR/deps deps/du. Only the
// strain is an input; pressure, temperature, the start-of-step plastic strain
// and hardening enter by value.
#include <vector>

#include "core/ADVector.h"

class GeomechanicalDataSet;
class MechanicalModel;

// What the local residual reads; written before each derivative step.
struct LocalResidualContext {
  MechanicalModel* model = nullptr;
  GeomechanicalDataSet* dataSet = nullptr;
  double compliance[81] = {};
  double plasticStrainStart[9] = {};
  double pressure = 0.0;
  double temperature = 0.0;
  int cell = 0;
};

LocalResidualContext& localResidualContext();

void setLocalResidualContext(MechanicalModel& model, GeomechanicalDataSet& dataSet, const double* compliance,
                             const double* plasticStrainStart, const double* pressureTemperature, int cell);

// Gives localSolution (sigma*, dl*: 10 values) the derivatives of the strain's
// global variables. 0 on success; non-zero leaves the values untouched.
int implicitGeomechDerivatives(MechanicalModel& model, ADVector& localSolution, const ADVector& strainCopy,
                               const double* compliance, const double* plasticStrainStart,
                               const double* pressureTemperature, int cell);

// Outputs at outputPositions get the derivatives, with respect to the global
// variables of the inputs at inputPositions, that make the local residual
// stay zero. -1 (outputs untouched) when the inputs depend on nothing or the
// local Jacobian is singular.
int implicitGeomechFunction(const ADScalar* inputs, const std::vector<int>& inputPositions, ADScalar* outputs,
                            const std::vector<int>& outputPositions);

// The ten local residual rows at (sigma, dl) = outputs and eps = inputs.
void localPlasticResidual(ADVector& residual, const ADScalar* inputs, const ADScalar* outputs);
