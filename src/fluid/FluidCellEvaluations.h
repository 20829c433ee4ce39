#pragma once
// The evaluations of the run's fluid that the trust region and the explicit
// treatment of the adaptive-implicit controller make on one property row.
// The reservoir module hands them an adapter over the run's Fluid.
#include <vector>

class ADScalar;
class Fluid;

class FluidCellEvaluations {
 public:
  virtual ~FluidCellEvaluations() = default;
  // The phase's molar and mass densities ("DENSITY_%d", "MASS_DENSITY_%d") with derivatives.
  virtual void density(ADScalar* row, int phase) = 0;
  // Relative permeabilities over viscosities into "MOBILITY_%d" and the
  // capillary pressures, with derivatives.
  virtual void computeMobilities(ADScalar* row, const std::vector<int>& phases) = 0;
  // The same with the viscosities taken as plain values.
  virtual void computeMobilitiesForCell(ADScalar* row, const std::vector<int>& phases) = 0;
  // Z-factors and fugacity coefficients of the row's phases at p and T.
  virtual void computeFugacities(ADScalar* row, double pressure, double temperature) = 0;
};

// The evaluations on the run's fluid.
class RunFluidEvaluations : public FluidCellEvaluations {
 public:
  explicit RunFluidEvaluations(Fluid& fluid) : fluid(fluid) {}
  void density(ADScalar* row, int phase) override;
  void computeMobilities(ADScalar* row, const std::vector<int>& phases) override;
  // Relative permeabilities with derivatives, each listed phase's viscosity
  // as a plain value, and the capillary pressures.
  void computeMobilitiesForCell(ADScalar* row, const std::vector<int>& phases) override;
  void computeFugacities(ADScalar* row, double pressure, double temperature) override;

  Fluid& fluid;
};
