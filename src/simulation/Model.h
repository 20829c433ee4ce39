#pragma once
// One coupled problem of the run: unknowns, Newton solver, output writer and
// the operations the Simulator drives it through.
#include <memory>
#include <string>
#include <vector>

#include "model/StateSnapshot.h"
#include "output/ModelOutput.h"
#include "simulation/StepGrowth.h"
#include "simulation/SubProblem.h"
#include "model/UnknownSet.h"

class Dumper;
class FacilityManager;
class NonlinearFormulation;
class ReservoirModule;

class Model : public ModelOutput {
 public:
  Model();
  virtual ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  virtual void setup(int index) = 0;
  virtual void initialize(int flag) = 0;
  virtual void printStatistics();
  virtual void applyInputSection() = 0;
  virtual void takeStateFrom(Model& other);
  virtual void rebuildSystem();
  virtual void readRestart(const std::string& file, int index);
  virtual void readRestartState(const std::string& file, int index, ADVector& rows) = 0;
  virtual void prepareOutput(const std::string& fileName);
  virtual int initializeOutput(const std::string& prefix);
  virtual void writeReportOutput(int index) = 0;
  virtual void writeStepOutput();
  virtual void updateForTime(double time) = 0;
  virtual double timeStepMultiplier(double dt, double growthLimit) = 0;
  // Largest change of "PRES" and "TEMP" since the previous pass; refreshes that copy.
  virtual double sequentialChange();
  virtual void onInputSectionChange();
  virtual void buildUnknownLayout() = 0;
  virtual void setupLinearSystem() = 0;

  // The flow models' modules, for the geomechanical initialisation.
  virtual ReservoirModule* reservoirModule() { return nullptr; }
  virtual FacilityManager* facilityManager() { return nullptr; }

  bool solve(double dt);
  // What the cuts taught about the growth of the next steps.
  StepGrowthAfterCuts stepGrowth;
  // Of this model's solves in a sequential run: count, wall time, linear
  // iterations; printed with the statistics.
  int solveCount = 0;
  double solveSeconds = 0.0;
  long solveLinearIterations = 0;
  // The formulation's status tables of the two block kinds (cells first);
  // the first is logged at level 2.
  void makeStatusTables(std::vector<StatusTable>& tables);
  // Makes the tables and adds one block kind per table to the unknowns.
  void buildStatusTables();
  // Start of a sequential step: both saved copies take the current state.
  void saveSequentialStart();
  // At the start of a sequential step that follows an accepted one (or the
  // run's first): what the model holds beyond its unknowns takes the
  // accepted state. Nothing here.
  virtual void keepSequentialStart() {}
  // Before a failed sequential step is tried again: the state goes back to
  // the saved step start, so that the retry does not start from the failed
  // passes. Nothing here; the flow halves restore theirs.
  virtual void restoreSequentialStart();
  // The linear solver's kept analyses are dropped (see Simulator::afterTimeStep).
  void forgetSolverAnalysis();
  // After a converged sequential step, before the next saves its start: the
  // state the last model of the list accepted the step with, where this
  // model holds a copy of it. Nothing here.
  virtual void takeStepEndFrom(Model& last);
  // Passes a sequential step takes at least before its changes can count as converged.
  virtual int minimumSequentialPasses() const { return 1; }
  // Set on the last model of a sequential step's list: its state after each
  // pass is the step's end only when the pass converges, and what depends on
  // that alone waits for finishSequentialStep.
  bool closesSequentialStep = false;
  virtual void finishSequentialStep(double) {}

  UnknownSet unknownSet;
  StateSnapshot stepStartValues;
  StateSnapshot lastPassValues;
  NonlinearFormulation* formulation = nullptr;
  std::unique_ptr<SubProblem> subProblem;
  std::vector<std::vector<int>> blockStatuses;
  std::vector<size_t> blockCounts;
  size_t firstKindCount = 0;
  std::string modelName;
  int modelKind = 0;
  Dumper* dumper = nullptr;

  Dumper* resultsDumper() override { return dumper; }
  const UnknownSet& outputUnknowns() const override { return unknownSet; }
  size_t outputCellRows() const override { return firstKindCount; }
};
