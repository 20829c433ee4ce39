#pragma once
// Compositional fluid of runs with reactions: components 0 and 1 (component 1
// the water) follow the equation of state in both phases, components 2 to
// nc - 1 are species dissolved in the liquid only. Two phases, gas 0 and
// liquid 1 (the oil index of MODEL). The split keeps the liquid's species
// amounts; the implicit-function derivatives use one balance per component,
// equal fugacities of components 0 and 1 and one closure row saying that the
// gas's two mole fractions sum to the liquid's nc.
#include <vector>

#include "fluid/CompositionalFluid.h"

class ReactiveCompositionalFluid : public CompositionalFluid {
 public:
  ReactiveCompositionalFluid();
  // For wells: the base copy, with the lists rebuilt.
  ReactiveCompositionalFluid(const ReactiveCompositionalFluid& other);

  void computePhaseState(ADScalar* state, CellFlashState* flashState, int cell, int* status,
                         double* flashWork) override;
  bool flashCell(ADScalar* state, CellFlashState* flashState, int cell, double* flashWork) override;
  void setInitialState(ADScalar* state, CellFlashState* flashState, int cell, int* status) override;
  int computeImplicitDerivatives(ADScalar* state, const std::vector<int>& presentPhases) override;

  // Independent unknowns "PRES", "TEMP", "ZC" of 0, 2, 3, ..., nc - 1.
  void initReactive();

  // Position of each component's "ZC" among the independents; -1 for component 1.
  std::vector<int> componentUnknown;
};
