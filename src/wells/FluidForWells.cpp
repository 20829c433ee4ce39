/*
 * Lets a well work on its own copy of the run's fluid by passing property calls on to it;
 * computeProperties() also hands over the flash state the caller names by index, which must lie
 * below the count given when the copy was made.
 */
#include "wells/FluidForWells.h"

#include "fluid/Fluid.h"
#include "input/GlobalData.h"
#include "model/PropertyLayout.h"

FluidCopyForWell::FluidCopyForWell(std::unique_ptr<Fluid> copy, int n) : fluid(std::move(copy)) {
  const PropertyLayout& L = propertyLayout();
  // Wells seed their flash states with the run's value as it is (cells pass it negated).
  flashStates.assign(static_cast<size_t>(n > 0 ? n : 0),
                     CellFlashState(getGlobalData().fluid.flashParameter, L.nc, L.np));
  grav = fluid->grav;
  pres_sc = fluid->pres_sc;
  temp_sc = fluid->temp_sc;
}

FluidCopyForWell::~FluidCopyForWell() = default;

void FluidCopyForWell::computeProperties(ADScalar* row, int i, int& status) {
  fluid->computeProperties(row, &flashStates[static_cast<size_t>(i)], i, &status);
}

void FluidCopyForWell::density(ADScalar* row, int phase) { fluid->density(row, phase, nullptr, nullptr); }

void FluidCopyForWell::enthalpy(ADScalar* row, int phase) { fluid->enthalpy(row, phase, nullptr); }

// Points into the flash state itself, so a write through the pointer changes the stored K-values;
// a caller must be ready for null.
double* FluidCopyForWell::kValues(int i) {
  CellFlashState::Values& k = flashStates[static_cast<size_t>(i)].kValues;
  // A single-phase run keeps no K-values.
  return k.size() >= static_cast<size_t>(propertyLayout().nc) ? k.data() : nullptr;
}

std::unique_ptr<WellFluid> FluidForWells::copy(int n) const {
  return std::make_unique<FluidCopyForWell>(createFluidCopy(fluid_, n), n);
}
