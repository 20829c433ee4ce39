#pragma once
// What the results and restart writers ask of a model and of the run, so that
// output reads no model or simulator class: each model's step and report
// output and the rows its cell results come from, and the run's models with
// the positions a restart record saves.
#include <cstddef>
#include <string>
#include <vector>

class Dumper;
class UnknownSet;

class ModelOutput {
 public:
  virtual ~ModelOutput() = default;
  virtual void prepareOutput(const std::string& fileName) = 0;
  virtual int initializeOutput(const std::string& prefix) = 0;
  virtual void writeReportOutput(int index) = 0;
  // The state after Newton iteration `iteration` (OUTPUT frequency NEWTON):
  // output only, so that the run goes on as without it.
  virtual void writeNewtonOutput(int) {}
  virtual void writeStepOutput() = 0;
  // The model's results writer; null when it writes none.
  virtual Dumper* resultsDumper() = 0;
  // The unknowns the cell results are read from, and the count of cell rows.
  virtual const UnknownSet& outputUnknowns() const = 0;
  virtual size_t outputCellRows() const = 0;
};

class RestartSource {
 public:
  virtual ~RestartSource() = default;
  // The run's models in their order.
  virtual std::vector<ModelOutput*> outputModels() = 0;

  int savedReportIndex = 0;
  double savedInputTime = 0.0;
};
