#pragma once
// The geomechanics module. GlobalData keeps a link to it and, with coupled
// geomechanics, deletes it at exit through the virtual destructor.
#include <vector>

#include "simulation/SolverModule.h"

class ADVector;
class NonlinearFormulation;
class StateSnapshot;
class UnknownSet;

// Displacement unknowns and per-cell extra unknowns, for output and restart.
struct GeomechanicsState {
  std::vector<double> displacements;
  std::vector<double> cellValues;
};

class GeomechanicsSolver : public SolverModule {
 public:
  using SolverModule::SolverModule;
  // Relinks the per-flow-cell variables to a flow model's rows.
  virtual void linkFlowCells(UnknownSet* unknowns, StateSnapshot* stepStart) = 0;
  virtual void assemble() = 0;
  virtual void saveState(GeomechanicsState& state) = 0;
  virtual void restoreState(const GeomechanicsState& state) = 0;
  virtual void writeOutput(double time) = 0;
  // Re-reads the counts of the data set and resets the arrays to them.
  virtual void resize() = 0;
  // The mechanics rows with their scales into the global residual.
  virtual void fillGlobalSystem(NonlinearFormulation* formulation, ADVector& residual, std::vector<double>& scale,
                                double dt, double* aimTable) = 0;
  // The coupling quantities of the flow assembly.
  virtual void updateTransmissibilities(UnknownSet& unknowns) = 0;
  virtual void computePoroelasticTerms(UnknownSet& unknowns) = 0;

  bool stationaryPoint = false;  // set by the convergence decision
};
