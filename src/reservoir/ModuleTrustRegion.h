#pragma once
// What the reservoir module reaches of the flow models' driver pieces: the
// trust region of the TRUSTREGION update, the adaptive-implicit level of a
// cell and the Newton change tracker, and the fluid evaluations they make on
// a property row.
#include <memory>

#include "reservoir/ReservoirModule.h"

class Fluid;
class NonlinearFormulation;

class ModuleTrustRegion : public TrustRegionFeed {
 public:
  explicit ModuleTrustRegion(double tolerance);
  ~ModuleTrustRegion() override;

  void clear();
  // Watched phases and mobile range from a cell's row; per-cell point lists for cellCount cells.
  void refresh(Fluid& fluid, const ADScalar* row, const double* depths, int cellCount);
  // The formulation's trust-region limit of one cell's new row.
  void limit(NonlinearFormulation& formulation, ADScalar* newRow, const ADScalar* oldRow, int status, int cell);
  // The k-th watched phase (0 or 1).
  int phase(int k) const;
  void chopUpdate(const UnknownSet& rows, int cell1, int cell2, const double* gravityPart, double total) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The flux assembly feeds the module's trust region.
inline void trustFeedTo(ReservoirModule& module, ModuleTrustRegion& t) { module.trustRegionFeed = &t; }
// True without a controller level for the cell or when the level is the full one.
bool fullyImplicit(ImplicitLevels* controller, int cell);
void resetChangeTracker(SystemModule& module);
void trackCellChange(SystemModule& module, const ADScalar* newRow, const ADScalar* oldRow, int cell);

class FluidCellEvaluations;
// The driver's view of the run's fluid for the trust region and the explicit cells.
std::unique_ptr<FluidCellEvaluations> createFluidCellEvaluations(Fluid& fluid);
