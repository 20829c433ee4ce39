/*
 * Joins the trust-region limiter to the fluid and the nonlinear formulation, keeping the limiter
 * itself behind a private Impl. A refresh prepares the data of the cells, which limit then hands
 * to the formulation cell by cell and chopUpdate uses for a pair of cells. The free functions at
 * the end answer whether a cell is fully implicit and pass cell changes to the module's tracker.
 */
#include "reservoir/ModuleTrustRegion.h"

#include <vector>

#include "fluid/Fluid.h"
#include "reservoir/NonlinearFormulation.h"
#include "model/ImplicitLevels.h"
#include "fluid/FluidCellEvaluations.h"
#include "reservoir/TrustRegionUpdate.h"
#include "model/UnknownSet.h"

namespace {
// Holds a reference only: the fluid must outlive the adapter, which ModuleTrustRegion keeps until
// its next refresh.
class FluidAdapter : public FluidCellEvaluations {
 public:
  explicit FluidAdapter(Fluid& f) : fluid(f) {}
  void density(ADScalar* row, int phase) override { fluid.density(row, phase, nullptr, nullptr); }
  void computeMobilities(ADScalar* row, const std::vector<int>& phases) override {
    fluid.computeMobilities(row, phases);
  }
  void computeMobilitiesForCell(ADScalar* row, const std::vector<int>& phases) override {
    fluid.computeMobilities(row, phases);
  }
  void computeFugacities(ADScalar*, double pressure, double temperature) override {
    fluid.computeEosCoefficients(pressure, temperature);
  }
  Fluid& fluid;
};
}  // namespace

std::unique_ptr<FluidCellEvaluations> createFluidCellEvaluations(Fluid& fluid) {
  return std::make_unique<FluidAdapter>(fluid);
}

// The adapter is stored here because the update is given just a raw pointer to it.
struct ModuleTrustRegion::Impl {
  explicit Impl(double tolerance) : update(tolerance) {}
  TrustRegionUpdate update;
  std::unique_ptr<FluidCellEvaluations> fluid;
};

ModuleTrustRegion::ModuleTrustRegion(double tolerance) : impl_(std::make_unique<Impl>(tolerance)) {}

void ModuleTrustRegion::clear() { impl_->update.clear(); }

void ModuleTrustRegion::refresh(Fluid& fluid, const ADScalar* row, const double* depths, int cellCount) {
  // The previous adapter is destroyed at this assignment, so the update must be refreshed with the
  // new pointer straight after.
  impl_->fluid = createFluidCellEvaluations(fluid);
  impl_->update.refresh(impl_->fluid.get(), row, depths, cellCount);
}

void ModuleTrustRegion::limit(NonlinearFormulation& f, ADScalar* newRow, const ADScalar* oldRow, int status,
                              int cell) {
  TrustRegionUpdate& t = impl_->update;
  static const std::vector<TrustRegionPoints> none;
  // A cell beyond the prepared data gets the empty list, so the formulation is called with a count
  // of zero.
  const std::vector<TrustRegionPoints>& points =
      static_cast<size_t>(cell) < t.cellPoints.size() ? t.cellPoints[cell] : none;
  f.applyTrustRegionUpdate(newRow, oldRow, status, t.inflectionSaturation, points.data(), points.size(),
                           t.phases[0]);
}

int ModuleTrustRegion::phase(int k) const { return impl_->update.phases[k]; }

void ModuleTrustRegion::chopUpdate(const UnknownSet& rows, int cell1, int cell2, const double* gravityPart,
                                   double total) {
  impl_->update.chopUpdate(rows, cell1, cell2, gravityPart, total);
}

// Without a controller, or for a cell it has no level for, the answer is fully implicit.
bool fullyImplicit(ImplicitLevels* controller, int cell) {
  if (!controller || static_cast<size_t>(cell) >= controller->levels.size()) return true;
  return controller->levels[cell] == ImplicitLevels::fullLevel();
}

void resetChangeTracker(SystemModule& m) {
  if (m.changeTracker.enabled) m.changeTracker.reset();
}

void trackCellChange(SystemModule& m, const ADScalar* newRow, const ADScalar* oldRow, int cell) {
  m.changeTracker.trackCell(newRow, oldRow, cell);
}

// Defined here, where Impl is a complete type, as the owning pointer needs that to delete it.
ModuleTrustRegion::~ModuleTrustRegion() = default;
