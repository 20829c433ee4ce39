#include "output/RestartDumper.h"

#include "core/Fatal.h"
#include "input/GlobalData.h"
#include "output/OutputSettings.h"
#include "simulation/Model.h"
#include "simulation/SimulationClock.h"
#include "simulation/Simulator.h"

namespace {
bool outputSuppressed() {
  return getGlobalData().control.restartMode == 2 || getOutputSettings().format == 2;
}
}  // namespace

int RestartDumper::initialize(const std::string& prefix) {
  int result = 0;
  for (auto& m : owner->models) {
    const int r = m->initializeOutput(prefix);
    if (r != 0) result = r;
  }
  return result;
}

void RestartDumper::dumpAscii() {
  if (outputSuppressed()) return;
  for (auto& m : owner->models) m->writeStepOutput();
}

void RestartDumper::dumpRestart(int index) {
  if (outputSuppressed()) return;
  if (getOutputSettings().format == 1) {
    owner->savedReportIndex = simulationClock().reportIndex;
    owner->savedInputTime = simulationClock().inputTime;
    GlobalData& g = getGlobalData();
    g.savedSectionIndex = g.currentSectionIndex;
    appendRestartRow();
  }
  for (auto& m : owner->models) m->writeReportOutput(index);
}

int RestartDumper::readRestartTimes(const std::string&, double&) {
  fatalError(1, "Restart records cannot be read: the results-file reader is not available in this build.\n");
}

void RestartDumper::readRestartRecord(const std::string&, int) {
  fatalError(1, "Restart records cannot be read: the results-file reader is not available in this build.\n");
}
