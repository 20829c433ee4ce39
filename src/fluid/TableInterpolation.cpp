#include "fluid/TableInterpolation.h"

#include "core/Fatal.h"
#include "core/Logger.h"

void pvtColumnMismatch() {
  LogTee& log = logMsg(0);
  log << "\n";
  log << "Interpolation is failed\n";
  log << "Arrays has different size\n";
  fatalError(1, "For programmers - see PVTPhase\n");
}
