#pragma once
// What the flow models and their Newton solver need of the reservoir module:
// the cells' initial state, property updates, the assembly of the cell and
// connection terms, and the reports after a converged step.
#include <vector>

#include "simulation/SystemModule.h"

class ADVector;
class AimController;

class ReservoirModule : public SystemModule {
 public:
  using SystemModule::SystemModule;
  // Reads the grid, counts and connections again from GlobalData for the
  // current cell count; the model has handed over the kind-0 status array.
  virtual void setup() = 0;
  virtual void initializeCells() = 0;
  // After a restart read: the cells' phase memory from the rows in place.
  virtual void reinitializeCells() = 0;
  // Cell properties of cells 0 .. count - 1 from their current unknowns.
  virtual void updateProperties(AimController* controller, int count) = 0;
  // Mobilities of the cells below the full implicit level.
  virtual void updateExplicitCellProperties(AimController* controller) = 0;
  virtual void assembleCellTerms(ADVector& residual, std::vector<double>& scale) = 0;
  virtual void assembleConnectionFluxes(ADVector& residual, std::vector<double>& scale, double dt) = 0;
  virtual void applyERAMatrix(ADVector& residual, std::vector<double>& scale) = 0;
  // Per-cell component and phase throughputs of the step into the controller's table.
  virtual void reportInterfaceValues(double* table, int width, double dt) = 0;
  // Largest changes since the step start into the four fields below.
  virtual void reportLargestChanges() = 0;

  std::vector<int>* statusArray = nullptr;  // the model's kind-0 status list, cells first
  double maxPressureChange = 0.0;
  double maxTemperatureChange = 0.0;
  double maxSaturationChange = 0.0;
  double maxCompositionChange = 0.0;
};
