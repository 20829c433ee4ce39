#pragma once
// The run's own output writer: the "RESTART" records of the results file and
// the fan-out of report and step output to every model. The HDF5 parts are
// virtual so that the results-file layer supplies them.
#include <string>

#include "output/Dumper.h"

class Simulator;

class RestartDumper : public Dumper {
 public:
  explicit RestartDumper(Simulator* owner) : owner(owner) {}

  // Every model's output initialisation; the last non-zero result.
  int initialize(const std::string& prefix) override;
  void dumpAscii() override;
  void prepareHdf5() override {}
  // The "RESTART" group (and, when restarting, the copied history).
  virtual void setupOutput() {}
  // One restart record (HDF5) and every model's report output.
  virtual void dumpRestart(int index);
  // Index of the last record at or before time (within 1e-12), time snapped to
  // it; a time below 1e-12 gives index 0 and stays as it is.
  virtual int readRestartTimes(const std::string& file, double& time);
  // Row index of the "RESTART" datasets of file into the clock and the saved positions.
  virtual void readRestartRecord(const std::string& file, int index);
  // Appends one row to each "RESTART" dataset.
  virtual void appendRestartRow() {}

  Simulator* owner;
};
