#pragma once
// The Newton solver of one model: residual vector, linear system, settings,
// timers and the Newton loop. What an iteration does comes from the derived
// classes.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/ADVector.h"
#include "model/ResidualTolerances.h"

class LinearSystem;
class Model;
class ReactionData;
class StateSnapshot;
class UnknownSet;

class SubProblem {
 public:
  SubProblem(Model* model, int modelIndex, std::vector<std::vector<int>>* statusVectors, UnknownSet* unknowns,
             StateSnapshot* stepStart);
  virtual ~SubProblem();
  SubProblem(const SubProblem&) = delete;
  SubProblem& operator=(const SubProblem&) = delete;

  // Everything after an update up to the convergence decision.
  virtual bool checkConvergence(double dt) = 0;
  virtual void readSettings();
  virtual void assemble(double dt) = 0;
  virtual void setupSystem() = 0;
  virtual void resetSystem() = 0;
  virtual double getMaxCfl() = 0;
  virtual bool solveAndUpdate(double dt) = 0;
  virtual void beginStep() = 0;
  virtual void acceptStep(double dt) = 0;

  bool newtonSolve(double dt);
  // The reason noted when the iterations ran out: the largest residual.
  virtual std::string describeNonConvergence() const { return "the Newton iterations did not converge"; }
  // What residual row r stands for, in a user's words.
  virtual std::string describeRow(int row) const { return "equation " + std::to_string(row + 1); }
  // Rows of the system that belong to cells, first in the numbering.
  virtual int cellRows() const { return equationCount; }
  // The rows of the mechanics in the residual, [first, first + count); every
  // one of them must depend on some unknown.
  virtual std::pair<int, int> mechanicsRows() const { return {0, 0}; }
  // At least one update even when the first check passes.
  virtual bool updatesAtLeastOnce() const;
  // Advances the mineral and salt state of every cell after a converged step.
  void updateMinerals(ReactionData& reactions);
  bool linearSolve();
  // Why the linear system could not be set up, for the step's failure note:
  // ": the derivatives of the mass balance of OIL in cell (1, 2, 1) are not
  // finite", or the solver's code.
  std::string setupFailureCause(int code) const;
  // "; largest residual in the <row>": where a failed linear step stood (empty without one).
  std::string largestResidualPlace() const;
  LinearSystem* createLinearSystem();
  // Writes the Jacobian debug block when DEBUG_JACOBIAN opened its log.
  void dumpJacobian(const char* heading, double value);
  void dumpJacobian(const char* heading, int value);
  void writeJacobianBlock(std::ostream& os);

  Model* model;
  int modelIndex;
  ADVector residual;
  std::vector<double> scale;
  int equationCount = 0;
  int maxNewtonIterations = 12;
  bool converged = true;
  bool stepStartCheck = false;  // the first check of a solve: the state the step starts from
  double facilitySolverThreshold = 0.0;
  int stationaryCount = 0;
  int facilityFailureCount = 0;
  std::unique_ptr<LinearSystem> linearSystem;
  UnknownSet* unknowns;
  StateSnapshot* stepStart;
  std::vector<std::vector<int>>* statusVectors;
  int64_t discretizationTicks = 0;
  int64_t implicitLevelTicks = 0;
  int64_t propertyTicks = 0;
  int64_t newtonCheckTicks = 0;
  int64_t factorizationTicks = 0;
  int64_t linearSolutionTicks = 0;
  int64_t* loopTimer = nullptr;
  ResidualTolerances tolerances;
};

// One counter reading stops the first timer and starts the second.
void switchTimer(int64_t& stop, int64_t& start);

std::ostream& writeJacobianRows(std::ostream& os, const ADVector& v);
std::ostream& writeDerivativeRow(std::ostream& os, const DerivList& list, int64_t width);
