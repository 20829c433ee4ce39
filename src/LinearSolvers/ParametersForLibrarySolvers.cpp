/*
 * Fills the control numbers for the direct solver, first with defaults and then with values looked
 * up in a parameter file. Defaults are set before the file is read, so settings that are not
 * looked up still have a value.
 */
#include "LinearSolvers/ParametersForLibrarySolvers.h"

#include "core/Logger.h"

ParametersForLibrarySolvers::ParametersForLibrarySolvers() { setDefaults(); }

ParametersForLibrarySolvers::ParametersForLibrarySolvers(const std::string& path) {
  setDefaults();
  readParameters(path);
}

ParametersForLibrarySolvers::~ParametersForLibrarySolvers() {
  logMsg(3) << "entered ParametersForLibrarySolvers::~ParametersForLibrarySolvers()\n";
  logMsg(3) << "ParametersForLibrarySolvers object destroyed.\n\n";
}

void ParametersForLibrarySolvers::setDefaults() {
  solverName = "PARDISO";
  maxfct = 1;
  mnum = 1;
  mtype = 11;
  msglvl = 0;
  static constexpr int defaults[16] = {1, 2, 1, 0, 0, 0, 13, 1, 0, 0, 0, 0, 1, 0, 0, 0};
  // The two arrays pair up by position: the seventh default, 13, goes to control number 10.
  for (int i = 0; i < 16; ++i) iparm[kControlNumbers[i]] = defaults[i];
}

void ParametersForLibrarySolvers::readParameters(const std::string& path) {
  logMsg(2) << "####################################\n";
  logMsg(2) << "reading data from " << path << "\n";
  logMsg(2) << "####################################\n";
  readFile(path);
  findText("librarysolver", solverName);
  // For another solver name the integers below keep their defaults.
  if (solverName != "PARDISO" && solverName != "PARDISO_TRANSPOSE") return;
  findInt("pardiso_maxfct", maxfct);
  findInt("pardiso_mnum", mnum);
  findInt("pardiso_mtype", mtype);
  findInt("pardiso_msglvl", msglvl);
  for (int k : kControlNumbers) findInt("pardiso_iparm[" + std::to_string(k) + "]", iparm[k]);
}

std::string libraryParameterFilePath(const std::string& programDirectory) {
  // The directory is joined as it stands, so it must end with a separator.
  return programDirectory + "../input/LibrarySolverParameters";
}
