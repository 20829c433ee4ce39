#include "output/WriteFailure.h"

#include <cstdlib>

#include "core/Logger.h"

void stopOnFailedWrite(const std::string& message) {
  Logger& log = getLogger();
  log.setMessageLevel(0) << message;
  log.flushAll();
  // Not exit(): HDF5 closes its open files at exit and, on a full disk,
  // crashed there after pages of diagnostics.
  std::_Exit(1);
}

std::string failedWriteMessage(const std::string& fileName) {
  return "Could not write file: " + fileName +
         " (the disk is full, or the folder is missing or read-only). The run stops; the file holds the results "
         "written before.\n";
}
