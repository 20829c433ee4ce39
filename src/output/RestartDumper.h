#pragma once
// The run's own output writer: the "/RESTART" group of the results file (one
// record per report: the clock and the position in the deck), the fan-out of
// report and step output to every model, and the restart positioning reads.
#include <string>

#include "output/Dumper.h"
#include "output/ModelOutput.h"

class RestartDumper : public Dumper {
 public:
  explicit RestartDumper(RestartSource* owner) : owner(owner) {}

  // Every model's output initialisation; the last non-zero result.
  int initialize(const std::string& prefix) override;
  // Every model's step output; nothing while a restart is positioned or with format "NO".
  void dumpAscii() override;
  // The "/RESTART" group and the model groups, then on a restart the history up to the restart record.
  void setupOutput();
  void createRestartGroup();
  // One restart record (HDF5) and every model's report output.
  void dumpRestart(int count);
  void writeRestartRecord();
  // Copies the first k records of the six "/RESTART" series.
  void restoreFromRestart(const std::string& restartFile, int k) override;
  // Index of the last record at or before time (within 1e-12), time snapped to
  // it; a time below 1e-12 gives index 0 without reading the file. A file
  // without records ends the run with status 1.
  int readRestartTimes(const std::string& restartFile, double& time);
  // Record k of the "/RESTART" series into the clock and the saved positions.
  void readRestartRecord(const std::string& restartFile, int k);

  RestartSource* owner;

 private:
  std::string prefix_;
  // Reports written by this run, and the most bytes one of them added to the
  // results file (the first report, which also builds the datasets' indexes,
  // left out).
  int reportsWritten_ = 0;
  long long reportBytes_ = 0;
};
