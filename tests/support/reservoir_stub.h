/*
 * Fills in virtual operations with empty bodies, so that a derived class writes just the ones its
 * test exercises. Operations with a result return zero, and the others leave their arguments as
 * they were passed.
 */
#pragma once
// A reservoir module and a formulation whose operations do nothing, for
// tests and benchmarks that need only part of them; they override what they use.
#include <vector>

#include "core/ADVector.h"
#include "reservoir/NonlinearFormulation.h"
#include "reservoir/ReservoirModule.h"

// The status reference and the cell's values keep what the caller put there, so a caller must set
// them before reading them back.
class FormulationStub : public NonlinearFormulation {
 public:
  double defineStatus(ADScalar*, CellFlashState&, int, int&, Fluid&) override { return 0.0; }
  void setVariablesFromFlash(ADScalar*, CellFlashState&, int, int&, Fluid&) override {}
  void computeCellProperties(ADScalar*, int, double, int, Fluid&) override {}
  void chopNewtonUpdate(ADScalar*, const ADScalar*, int) override {}
  int checkVariables(ADScalar*) override { return 0; }
  void assembleLocalConstraints(ADScalar*, const ADScalar*, int, double*, int, const double*) override {}
  // Adds no entries, so a test that needs a status table must override this.
  void fillStatusTable(std::vector<int>&) override {}
};

// The vectors handed to the assembly calls are neither cleared nor added to.
class ReservoirModuleStub : public ReservoirModule {
 public:
  int applyNewtonUpdate(const double*) override { return 0; }
  void setup() override {}
  void initializeCells() override {}
  void reinitializeCells() override {}
  void updateProperties(ImplicitLevels*, int) override {}
  void updateExplicitCellProperties(ImplicitLevels*) override {}
  void assembleCellTerms(ADVector&, std::vector<double>&) override {}
  void assembleConnectionFluxes(ADVector&, std::vector<double>&, double) override {}
  void applyERAMatrix(ADVector&, std::vector<double>&) override {}
  void reportInterfaceValues(double*, int, double) override {}
  void reportLargestChanges() override {}
};
