#include "output/RestartDumper.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <optional>
#include <sstream>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "core/Statistics.h"
#include "input/GlobalData.h"
#include "model/OutputSettings.h"
#include "platform/FileSystem.h"
#include "model/SimulationClock.h"
#include "output/ResultsDumper.h"

namespace {
bool outputSuppressed() {
  return getGlobalData().control.restartMode == 2 || getGlobalData().control.outputFormat == 2;
}

// The double series first, then the int series, as the records are appended.
const char* kDoubleSeries[] = {"TIMES", "DELTA_T", "DELTA_MULT", "INPUT_TIME"};
const char* kIntSeries[] = {"INPUT_DATA", "REPORT_INDEX"};
// The count of steps performed before the record, so that a restarted run's
// tables go on numbering its steps. Files of earlier versions lack it.
const char* kStepCount = "STEP_COUNT";
// The wells a limit shut, one row each (not one per record): the time the
// shut takes effect, the well's place in name order, its action code. Files
// of earlier versions lack them.
const char* kShutTimes = "WELL_SHUT_TIMES";
const char* kShutWells = "WELL_SHUT_WELLS";
const char* kShutActions = "WELL_SHUT_ACTIONS";

std::string formatTime(double t) {
  std::ostringstream os;
  os << std::setprecision(15) << t;
  return os.str();
}

// What a report may add to the indexes of the datasets beyond its own
// records: a new node of every chunk index (some 3 KB each) when they split.
constexpr long long kIndexGrowth = 128 * 1024;

[[noreturn]] void noRecords(const std::string& file) {
  refuseRestartFile(file, " holds no restart record (\"/RESTART/TIMES\" is missing or empty).");
}
}  // namespace

int RestartDumper::initialize(const std::string& prefix) {
  prefix_ = prefix;
  int result = 0;
  for (ModelOutput* m : owner->outputModels()) {
    const int r = m->initializeOutput(prefix);
    if (r != 0) result = r;
  }
  return result;
}

void RestartDumper::dumpAscii() {
  if (outputSuppressed()) return;
  for (ModelOutput* m : owner->outputModels()) m->writeStepOutput();
}

void RestartDumper::setupOutput() {
  if (getOutputSettings().format != 1) return;
  H5WriteCheck check;
  createRestartGroup();
  const ControlInputData& c = getGlobalData().control;
  if (c.restartMode == 2) {
    for (ModelOutput* m : owner->outputModels())
      if (Dumper* d = m->resultsDumper()) d->restoreFromRestart(c.restartFile, c.restartIndex);
    // The times last: a copy cut short gives no time to records it left out.
    check.stopOnFailure(getOutputSettings().hdf5FileName);
    restoreFromRestart(c.restartFile, c.restartIndex);
  }
  check.stopOnFailure(getOutputSettings().hdf5FileName);
}

void RestartDumper::createRestartGroup() {
  OutputSettings& s = getOutputSettings();
  // The models' writers name the file; a run whose models write nothing still gets it.
  if (s.hdf5FileName.empty()) s.hdf5FileName = prefix_ + ".vars.h5";
  {
    H5Id file = createResultsFile(s.hdf5FileName);
    H5Id group = createGroup(file, "/RESTART");
    if (group.valid()) {
      for (const char* n : {"DELTA_T", "DELTA_MULT", "INPUT_TIME"}) createSeries(group, n, H5T_NATIVE_DOUBLE);
      for (const char* n : kIntSeries) createSeries(group, n, H5T_NATIVE_INT);
      createSeries(group, kStepCount, H5T_NATIVE_INT);
      createSeries(group, kShutTimes, H5T_NATIVE_DOUBLE);
      createSeries(group, kShutWells, H5T_NATIVE_INT);
      createSeries(group, kShutActions, H5T_NATIVE_INT);
      createSeries(group, "TIMES", H5T_NATIVE_DOUBLE);
    }
  }
  for (ModelOutput* m : owner->outputModels()) m->prepareOutput(s.hdf5FileName);
}

void RestartDumper::dumpRestart(int count) {
  if (outputSuppressed()) return;
  const std::string& name = getOutputSettings().hdf5FileName;
  const long long before = getOutputSettings().format == 1 ? platform::fileSize(name) : -1;
  // A disk that fills during a report must not leave HDF5 with half its
  // writes done: the file could no longer be opened. Each writer first makes
  // room for twice the largest report so far and the indexes' growth, and a
  // disk without that room stops the run before the report touches the file.
  // Until a report has been measured the file holds nothing worth keeping.
  setWriteReserve(reportBytes_ > 0 ? 2 * reportBytes_ + kIndexGrowth : 0);
  // A run killed while it writes a report leaves a readable file: the models'
  // records go first and "/RESTART/TIMES" last, so a record counts only once
  // every dataset holds it. The writers share one open of the file; the
  // restart record hands all their data to the system before "TIMES" grows.
  // A report whose records did not all reach the file gets no time.
  H5WriteCheck check;
  {
    std::optional<H5HeldFile> held;
    if (getOutputSettings().format == 1) held.emplace(name);
    for (ModelOutput* m : owner->outputModels()) m->writeReportOutput(count);
    if (!check.failed()) writeRestartRecord();
  }
  check.stopOnFailure(name);
  setWriteReserve(0);
  const long long after = before >= 0 ? platform::fileSize(name) : -1;
  if (++reportsWritten_ > 1 && after > before) reportBytes_ = std::max(reportBytes_, after - before);
  getLogger().flushAll();
}

void RestartDumper::writeRestartRecord() {
  if (getOutputSettings().format != 1) return;
  const SimulationClock& clock = simulationClock();
  GlobalData& g = getGlobalData();
  owner->savedReportIndex = clock.reportIndex;
  owner->savedInputTime = clock.inputTime;
  g.savedSectionIndex = g.currentSectionIndex;
  const std::string& name = getOutputSettings().hdf5FileName;
  H5Id file = openFile(name, true);
  H5Id group = file.valid() ? openGroup(file, "/RESTART") : H5Id();
  if (!group.valid()) {
    reportHdf5Failure("append a restart record to", name);
    return;
  }
  appendDouble(clock.timeStep, group, "DELTA_T");
  appendDouble(clock.deltaMult, group, "DELTA_MULT");
  appendDouble(clock.inputTime, group, "INPUT_TIME");
  appendInt(g.currentSectionIndex, group, "INPUT_DATA");
  appendInt(clock.reportIndex, group, "REPORT_INDEX");
  appendInt(Statistics::instance().stepsPerformed, group, kStepCount);
  for (; g.wellShutsWritten < g.wellShuts.size(); ++g.wellShutsWritten) {
    const GlobalData::WellShut& e = g.wellShuts[g.wellShutsWritten];
    appendDouble(e.time, group, kShutTimes);
    appendInt(e.well, group, kShutWells);
    appendInt(e.action, group, kShutActions);
  }
  // HDF5 writes what a close holds in address order, not in the order of the
  // calls: the other series reach the disk before "TIMES" grows, so that a
  // run killed inside this close never leaves a time without them.
  if (!flushFile(file)) reportHdf5Failure("flush the restart record to", name);
  appendDouble(clock.currentTime, group, "TIMES");  // last: it completes the record
}

void RestartDumper::restoreFromRestart(const std::string& restartFile, int k) {
  if (k <= 0) return;
  H5Id from = openFile(restartFile, false);
  H5Id to = openFile(getOutputSettings().hdf5FileName, true);
  if (!from.valid() || !to.valid()) {
    reportHdf5Failure("copy the restart history of", restartFile);
    return;
  }
  const hsize_t n = static_cast<hsize_t>(k);
  std::vector<double> doubles;
  std::vector<int> ints;
  for (const char* s : kDoubleSeries) copyDoubleRows(from, to, std::string("/RESTART/") + s, n, doubles);
  for (const char* s : kIntSeries) copyIntRows(from, to, std::string("/RESTART/") + s, n, 1, ints);
  // A file of an earlier version gives records whose count is not known.
  const std::string steps = std::string("/RESTART/") + kStepCount;
  const std::vector<hsize_t> held = datasetExtent(from, steps);
  if (held.size() == 1 && held[0] >= n) {
    copyIntRows(from, to, steps, n, 1, ints);
  } else {
    H5Id group = openGroup(to, "/RESTART");
    for (hsize_t i = 0; i < n && group.valid(); ++i) appendInt(-1, group, kStepCount);
  }
}

int RestartDumper::readRestartTimes(const std::string& restartFile, double& time) {
  if (time < 1e-12) return 0;
  std::vector<double> times;
  {
    H5Id file = openFile(restartFile, false);
    if (!file.valid() || !readDoubleSeries(file, "/RESTART/TIMES", times) || times.empty()) noRecords(restartFile);
  }
  // Report times increase: a value that does not follow the one before it was
  // never written (the extent grew, the value did not reach the disk), and
  // the records from there on are incomplete. A time past the complete ones
  // would need such a record.
  size_t complete = std::isfinite(times[0]) ? 1 : 0;
  while (complete < times.size() && std::isfinite(times[complete]) && times[complete] > times[complete - 1])
    ++complete;
  if (complete == 0) noRecords(restartFile);
  if (complete < times.size() && time > times[complete - 1] && std::fabs(time - times[complete - 1]) >= 1e-12)
    fatalError(1, "Restart file " + restartFile + ": record " + std::to_string(complete) +
                      " of \"/RESTART/TIMES\" is not complete; the run that wrote the file stopped while writing "
                      "it. Restart from " + formatTime(times[complete - 1]) + " or earlier.\n");
  times.resize(complete);
  int k = 0;
  for (int i = static_cast<int>(times.size()) - 1; i >= 0; --i) {
    const double v = times[static_cast<size_t>(i)];
    if (time > v || std::fabs(time - v) < 1e-12) {
      k = i;
      break;
    }
  }
  time = times[static_cast<size_t>(k)];
  return k;
}

void RestartDumper::readRestartRecord(const std::string& restartFile, int k) {
  SimulationClock& clock = simulationClock();
  GlobalData& g = getGlobalData();
  H5Id file = openFile(restartFile, false);
  H5Id group = file.valid() ? openGroup(file, "/RESTART") : H5Id();
  const hsize_t rec = static_cast<hsize_t>(k);
  const bool ok = group.valid() && readDoubleAt(group, "TIMES", rec, clock.currentTime) &&
                  readDoubleAt(group, "DELTA_T", rec, clock.timeStep) &&
                  readDoubleAt(group, "DELTA_MULT", rec, clock.deltaMult) &&
                  readDoubleAt(group, "INPUT_TIME", rec, owner->savedInputTime) &&
                  readIntAt(group, "INPUT_DATA", rec, g.savedSectionIndex) &&
                  readIntAt(group, "REPORT_INDEX", rec, owner->savedReportIndex);
  if (!ok) noRecords(restartFile);
  // No step comes before a record of day 0: the restart takes the run's first
  // step as it was. A record without its count (an earlier version's file)
  // counts one step, so that the first step grows from the record's.
  int steps = -1;
  const std::vector<hsize_t> held = datasetExtent(group, kStepCount);
  if (held.size() != 1 || held[0] <= rec || !readIntAt(group, kStepCount, rec, steps) || steps < 1) steps = 1;
  Statistics::instance().stepsPerformed = clock.currentTime < 1e-12 ? 0 : steps;
  g.wellShuts.clear();
  std::vector<double> shutTimes;
  if (!datasetExists(group, kShutTimes) || !readDoubleSeries(group, kShutTimes, shutTimes)) return;
  for (size_t i = 0; i < shutTimes.size(); ++i) {
    GlobalData::WellShut e{shutTimes[i], -1, 0};
    if (!readIntAt(group, kShutWells, i, e.well) || !readIntAt(group, kShutActions, i, e.action))
      refuseRestartFile(restartFile, ": the well shut " + std::to_string(i + 1) + " of \"/RESTART/" + kShutWells +
                                         "\" cannot be read; the file is damaged.");
    g.wellShuts.push_back(e);
  }
}
