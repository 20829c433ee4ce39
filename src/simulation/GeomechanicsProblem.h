#pragma once
// Newton solve of the mechanics equations alone (the "GEOMECHANICS" model of
// sequential coupling), the flow state held fixed: one relative residual
// norm decides convergence.
#include "simulation/SubProblem.h"

class GeomechanicsSolver;
class NonlinearFormulation;

class GeomechanicsProblem : public SubProblem {
 public:
  GeomechanicsProblem(Model* model, int modelIndex, std::vector<std::vector<int>>* statusVectors,
                      UnknownSet* unknowns, StateSnapshot* stepStart, NonlinearFormulation* formulation,
                      GeomechanicsSolver* geomechanics);
  ~GeomechanicsProblem() override;

  bool checkConvergence(double dt) override;
  void assemble(double dt) override;
  void setupSystem() override;
  void resetSystem() override;
  double getMaxCfl() override { return 0.0; }
  bool solveAndUpdate(double dt) override;
  void beginStep() override;
  void acceptStep(double) override;
  std::string describeNonConvergence() const override;
  std::string describeRow(int row) const override;
  std::pair<int, int> mechanicsRows() const override { return {0, equationCount}; }
  // Each pass solves the displacements on the pressures it was handed: a
  // first check within the tolerance would still record them as the
  // pressures its displacements answer, and the flow's porosity would lose
  // the fixed-stress part of the change at every pass.
  bool updatesAtLeastOnce() const override { return true; }
  // The statuses of the set into the lists and the module's index arrays.
  void syncNumbering();
  int facilitySolver(double) { return 1; }

  NonlinearFormulation* formulation;
  GeomechanicsSolver* geomechanics;
  double lastNorm = 0.0;
};
