#pragma once
// The driver of one run: creates the models of the SEQ list, initialises them
// and runs the time loop over the input sections.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "output/ModelOutput.h"

class GlobalData;
class Model;
class RestartDumper;

// Makes the model of one SEQ entry (type code, index in the list); firstModel is
// the first model of the list when one exists (the geomechanics model shares
// its formulation). The result is set up by the Simulator.
using ModelFactory = std::function<std::unique_ptr<Model>(int type, int index, Model* firstModel)>;

// The program's own factory: the one place that maps SEQ codes to model classes.
std::unique_ptr<Model> createModelOfType(int type, int index, Model* firstModel);

// The slot blocks (OmittedSlots) that no part of the run of g reads: its rows leave them out.
unsigned slotsNothingReads(const GlobalData& g);

class Simulator : public RestartSource {
 public:
  explicit Simulator(ModelFactory factory = createModelOfType);
  ~Simulator() override;
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  std::vector<ModelOutput*> outputModels() override;

  // 1 after the normal end, 0 when the minimum-step rule stopped the run.
  int run();

  void initialize();
  void initializeModels();
  void prepareRun();
  void createModels();
  void createModel(size_t slot, int type, int index);
  void openOutput();
  void restart();
  void placeRestartInDeck();
  void restoreReportPosition();
  void proposeTimeStep();
  void limitTimeStep();
  void cutTimeStep();
  bool checkMinimumStep();
  bool timeStep();
  bool sequentialStep();
  void afterTimeStep();
  bool nextInputSection();
  void resetReportTimes();
  // nextInputSection, and the first step bounded anew when none was taken yet.
  bool enterNextSection();
  // Moves the report cursor past intervals of length 0: they end where they start.
  void skipEmptyIntervals();
  void updateModelsForTime();
  void finalReports();
  void deleteModels();

  int64_t totalTicks = 0;
  int64_t initTicks = 0;
  int64_t loopTicks = 0;
  bool lastStepConverged = true;
  // A report was reached: the active window updates before the next step,
  // once a section that begins there has set its wells up.
  bool windowDue = false;
  // A sequential step's Newton and linear iterations over all its passes and
  // halves (each solve starts its own count): the run's totals take these,
  // and a last pass that needs no iteration still made a step that worked.
  int sequentialNewtonIterations = 0;
  int sequentialLinearIterations = 0;
  double reportInterval = 0.0;
  size_t reportCursor = 0;
  std::vector<std::unique_ptr<Model>> models;
  std::unique_ptr<RestartDumper> restartDumper;

 private:
  ModelFactory factory_;
};
