#pragma once
// Base of the output writers. The output format of OutputSettings picks what
// initialize creates: text files (0), the HDF5 results file (1) or nothing (2).
#include <string>

#include "output/Hdf5Utils.h"

class Dumper {
 public:
  virtual ~Dumper() = default;
  // 0, the status of the text or HDF5 initialisation, or -4 for another format.
  virtual int initialize(const std::string& prefix);
  // Text rows of the current step.
  virtual void dumpAscii() {}
  // Opens the results file and creates this writer's group and datasets.
  virtual void prepareHdf5(const std::string& fileName) { (void)fileName; }
  // Copies the first k records of this writer's datasets from the restart file.
  virtual void restoreFromRestart(const std::string& restartFile, int k) = 0;
  virtual int initializeAscii(const std::string& prefix) {
    (void)prefix;
    return 0;
  }
  // Creates the results file (prefix followed by ".vars.h5"); 0.
  virtual int initializeHdf5(const std::string& prefix);

  std::string name;  // the owning model's name, also its HDF5 group; empty for the run's own writer
};

// Ends the run with status 1 when name is the restart file of the run, in any
// spelling (the paths are resolved), so the earlier run's file is never truncated.
void checkNotRestartFile(const std::string& name);
// Creates (truncating) the results file after that check; ends the run with
// status 1 when it cannot be created.
H5Id createResultsFile(const std::string& name);
