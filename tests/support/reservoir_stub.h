#pragma once
// A reservoir module whose operations do nothing, for tests and benchmarks
// that need only part of it; they override what they use.
#include <vector>

#include "core/ADVector.h"
#include "reservoir/ReservoirModule.h"

class ReservoirModuleStub : public ReservoirModule {
 public:
  int applyNewtonUpdate(const double*) override { return 0; }
  void setup() override {}
  void initializeCells() override {}
  void reinitializeCells() override {}
  void updateProperties(AimController*, int) override {}
  void updateExplicitCellProperties(AimController*) override {}
  void assembleCellTerms(ADVector&, std::vector<double>&) override {}
  void assembleConnectionFluxes(ADVector&, std::vector<double>&, double) override {}
  void applyERAMatrix(ADVector&, std::vector<double>&) override {}
  void reportInterfaceValues(double*, int, double) override {}
  void reportLargestChanges() override {}
};
