#pragma once
// Residual limits of a Newton solver and the per-iteration history of the
// largest residuals that the residual checks record.
#include <vector>

struct ResidualHistoryEntry {
  double largest[7] = {0, 0, 0, 0, 0, 0, 0};
};

struct ResidualTolerances {
  double transportLimit = 1e-4;
  double constraintLimit = 1e-4;
  double wellLimit = 1e-6;
  double secondTransportLimit = 1e-4;
  double solidLimit = 1e-4;
  double equilibriumLimit = 1e-4;
  double phaseLimit = 1e-4;
  std::vector<ResidualHistoryEntry> history;
};
