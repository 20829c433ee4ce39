#pragma once
// Residual limits of a Newton solver and the per-iteration history of the
// largest residuals that the residual checks record.
#include <cstdint>
#include <vector>

// One Newton iteration's largest scaled residuals and where they were.
struct ResidualHistoryEntry {
  int32_t transportLocation = 0;
  int32_t constraintLocation = 0;
  int32_t wellNumber = 0;
  int32_t wellEquation = 0;
  double transportMax = 0.0;
  double constraintMax = 0.0;
  double wellMax = 0.0;  // or the geomechanics norm
  int32_t solidLocation = 0, equilibriumLocation = 0, phaseLocation = 0;
  double solidMax = 0.0, equilibriumMax = 0.0, phaseMax = 0.0;
  double geomechanicsNorm = 0.0;
  // Global row of the largest mechanics residual when the mechanics rows give
  // wellMax; -1 when the wells do.
  int32_t mechanicsRow = -1;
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
