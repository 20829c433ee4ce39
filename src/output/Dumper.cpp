/*
 * Picks the output format and creates the HDF5 results file, refusing to overwrite the file the
 * run restarts from. createResultsFile makes that check itself before it truncates anything, so a
 * caller cannot skip it.
 */
#include "output/Dumper.h"

#include <filesystem>
#include <system_error>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/GlobalData.h"
#include "model/OutputSettings.h"

namespace {
bool sameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // equivalent compares the files themselves, so links to one file count as the same; it needs
  // both to exist.
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    const bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
  }
  // For a file not there yet, the existing part of the path is resolved and the rest tidied, so
  // out/../a.h5 matches a.h5. If that fails too, the plain text decides.
  const fs::path pa = fs::weakly_canonical(a, ec);
  if (ec) return a == b;
  const fs::path pb = fs::weakly_canonical(b, ec);
  if (ec) return a == b;
  return pa == pb;
}
}  // namespace

int Dumper::initialize(const std::string& prefix) {
  switch (getOutputSettings().format) {
    case 0:
      return initializeAscii(prefix);
    case 1:
      return initializeHdf5(prefix);
    case 2:
      return 0;
    default:
      logMsg(0) << "Dumping in others format than ASCII and HDF5 formats is not yet supported\n";
      return -4;
  }
}

int Dumper::initializeHdf5(const std::string& prefix) {
  OutputSettings& s = getOutputSettings();
  s.hdf5FileName = prefix + ".vars.h5";
  // The returned handle is dropped, which closes the file at once; writers open it again by name.
  createResultsFile(s.hdf5FileName);
  return 0;
}

void checkNotRestartFile(const std::string& name) {
  const std::string& restart = getGlobalData().control.restartFile;
  if (!restart.empty() && sameFile(name, restart)) {
    logMsg(0) << "Critical Error! Restart file and output file are the same." << std::endl;
    fatalExit(1);
  }
}

H5Id createResultsFile(const std::string& name) {
  // Must come before H5Fcreate, since H5F_ACC_TRUNC empties an existing file.
  checkNotRestartFile(name);
  logMsg(2) << "Filename passed to H5Fcreate is: " << name << std::endl;
  H5check();
  H5Id file;
  {
    H5Quiet quiet;  // the message below says it; the library's stack would bury it
    file = H5Id(H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
  }
  if (!file.valid()) {
    logMsg(0) << "File " << name << " cannot be created." << std::endl;
    fatalExit(1);
  }
  return file;
}
