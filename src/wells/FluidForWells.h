#pragma once
// The run's fluid as the wells see it: each well gets its own copy of the
// fluid (createFluidCopy) with its own flash states, one per perforation
// stream and one for the surface flash.
#include <memory>
#include <vector>

#include "fluid/CellFlashState.h"
#include "wells/WellFluid.h"

class Fluid;

class FluidCopyForWell : public WellFluid {
 public:
  FluidCopyForWell(std::unique_ptr<Fluid> copy, int flashStateCount);
  ~FluidCopyForWell() override;
  void computeProperties(ADScalar* row, int flashState, int& status) override;
  void density(ADScalar* row, int phase) override;
  void enthalpy(ADScalar* row, int phase) override;
  double* kValues(int flashState) override;
  Fluid* model() override { return fluid.get(); }
  CellFlashState* flashState(int i) override { return &flashStates[static_cast<size_t>(i)]; }

  std::unique_ptr<Fluid> fluid;
  std::vector<CellFlashState> flashStates;
};

class FluidForWells : public WellFluidSource {
 public:
  explicit FluidForWells(const Fluid& reservoirFluid) : fluid_(reservoirFluid) {}
  std::unique_ptr<WellFluid> copy(int flashStateCount) const override;

 private:
  const Fluid& fluid_;
};
