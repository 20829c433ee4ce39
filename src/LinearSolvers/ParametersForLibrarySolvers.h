#pragma once
// Control numbers of the direct library solvers, from their defaults and the
// library solver parameter file.
#include <string>

#include "LinearSolvers/ReadData.h"

class ParametersForLibrarySolvers : public ReadData {
 public:
  ParametersForLibrarySolvers();
  explicit ParametersForLibrarySolvers(const std::string& path);
  ~ParametersForLibrarySolvers() override;

  void setDefaults();
  void readParameters(const std::string& path);

  std::string solverName;
  int maxfct = 1;
  int mnum = 1;
  int mtype = 11;
  int msglvl = 0;
  int iparm[65] = {};  // by the library's control number 1..64; 0 unused

  // The control numbers that the file may set.
  static constexpr int kControlNumbers[16] = {1, 2, 3, 4, 5, 8, 10, 11, 12, 13, 18, 19, 21, 28, 29, 32};
};

// Path of the parameter file for a program directory.
std::string libraryParameterFilePath(const std::string& programDirectory);
