#pragma once
// The Newton solver of the flow models: the fully coupled problem and its two
// halves of the sequential scheme. Global numbering: the reservoir rows (cells
// times rows per cell, then the link rows that carry an unknown), then the
// facility rows, then the rows of a coupled geomechanics module.
#include "simulation/ResidualChecks.h"
#include "simulation/SubProblem.h"

class AimController;
class FacilityManager;
class GeomechanicsSolver;
class NonlinearFormulation;
class ReservoirModule;
struct GeomechanicsState;

class FlowTransportProblem : public SubProblem {
 public:
  FlowTransportProblem(Model* model, int modelIndex, std::vector<std::vector<int>>* statusVectors,
                       UnknownSet* unknowns, StateSnapshot* stepStart, NonlinearFormulation* formulation,
                       ReservoirModule* reservoir, FacilityManager* facilities, GeomechanicsSolver* geomechanics,
                       GeomechanicsState* geomechanicsState, AimController* aim);

  bool checkConvergence(double dt) override;
  void readSettings() override;
  void assemble(double dt) override;
  void setupSystem() override;
  void resetSystem() override;
  double getMaxCfl() override;
  bool solveAndUpdate(double dt) override;
  std::string describeNonConvergence() const override;
  std::string describeRow(int row) const override;
  int cellRows() const override;
  std::pair<int, int> mechanicsRows() const override;
  void beginStep() override;
  void acceptStep(double dt) override;
  virtual ResidualCheckResult checkResiduals();
  // Everything that depends on the block statuses, after the step start was put back.
  virtual void syncNumbering();
  // Cells and wells back to the step's start, each well under the control in force.
  void restartFromStepStart();
  // The residual check compares an iteration only with those since the last control switch.
  void forgetResidualHistory();
  // 1 converged or not run, 0 an error, -1 the iteration limit reached.
  virtual int facilitySolver(double dt);

  NonlinearFormulation* formulation;
  ReservoirModule* reservoir;
  FacilityManager* facilities;
  GeomechanicsSolver* geomechanics;
  GeomechanicsState* geomechanicsState;
  AimController* aim;

 protected:
  // The geomechanics module when it is solved in this system (not sequentially).
  GeomechanicsSolver* coupledGeomechanics() const;
  // The assembly; controls: the wells check their controls first (once per
  // check); jacobian false: the connection fluxes' values alone, where the
  // reservoir can form them so (see canCheckOnValues).
  void assembleTerms(double dt, bool controls, bool jacobian);
  // Whether a check may assemble the values first and the Jacobian only when
  // another iteration follows.
  bool canCheckOnValues() const;
  static constexpr double kValueCheckReach = 100.0;
  // The wells' rows come to a check solved once more by their own Newton
  // (and converge faster than the cells'): from a thousand times their limit
  // the next check nearly always passes them.
  static constexpr double kWellValueCheckReach = 1000.0;
  // Step start shared by the three classes; save: keep the converged state
  // as the new step start.
  void beginStepWith(bool save, bool resetFacilityFailures);
  void copyGeomechanicsIndicesOut();
  // A residual that is not finite: at the step start no cut can help and the
  // run stops naming the row; later the iteration fails and the step is cut.
  bool refuseNonFiniteResidual();
  bool nonFiniteResidual = false;
  // What the check adds to the cell rows where the formulation carries fluxes.
  std::vector<double> carriedShift_;
  // Once per run, after the first accepted step: the heap per cell by what holds it.
  void reportMemoryPerCell();
  bool memoryReported = false;
};

// The pressure half of the sequential scheme.
class FlowProblem : public FlowTransportProblem {
 public:
  using FlowTransportProblem::FlowTransportProblem;
  void beginStep() override;
};

// The transport half; it keeps counting facility failures across steps.
class TransportProblem : public FlowTransportProblem {
 public:
  using FlowTransportProblem::FlowTransportProblem;
  void beginStep() override;
  void acceptStep(double dt) override;
  // Each cell's remainder of every component's balance at the accepted state.
  void keepRemainders(double dt);

 private:
  std::vector<double> remainders_, perforationRates_, takenSums_, takenWeights_, reported_;
};
