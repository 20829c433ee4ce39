/*
 * Saves the mechanical state at each report and brings it back on restart. Each report adds one
 * element to the state series and one record to the plastic array, and the same index must find
 * both. prepareHdf5 creates the two datasets in the model's group; on a restart,
 * restoreFromRestart then copies the earlier reports into them so that dumpState goes on after the
 * last one. readState loads a single report into memory.
 */
#include "output/GeomechanicsDumper.h"

#include <cstdio>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "geomechanics/solver/GeomechanicsSolver.h"
#include "model/OutputSettings.h"
#include "wells/WellStateRecord.h"

namespace {
// appendStateRow writes to a dataset of this literal name, so changing it here alone would leave
// the appends without their series.
const char* kSeries = "GEOMECHANICS_STATE";
const char* kPlasticSeries = "GEOMECHANICS_PLASTIC_STATE";

// Opened for appending: created when absent, kept when another writer made it.
bool touch(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "a");
  if (!f) return false;
  std::fclose(f);
  return true;
}
}  // namespace

void packGeomechanicsState(const GeomechanicsState& state, WellStateRecord& record) {
  // Starts from an empty record, so nothing from an earlier use is left in the members not set
  // here.
  record = WellStateRecord();
  record.vPressures = state.displacements;
  record.vTemperatures = state.cellValuesWritten();
}

void unpackGeomechanicsState(const WellStateRecord& record, GeomechanicsState& state) {
  state.displacements = record.vPressures;
  state.cellValues = record.vTemperatures;
  state.zeroCellValues = 0;
}

// Starts with no rows and one value per row; the first append grows the rows to the size of the
// state.
void createPlasticStateArray(hid_t group, const char* name) { createCellArray(group, name, 0, 1); }

void appendPlasticState(hid_t group, const char* name, const std::vector<double>& values) {
  const std::vector<hsize_t> extent = datasetExtent(group, name);
  if (extent.size() != 3) return;
  // The last extent is the number of records so far and thus the next index: with 3 records the
  // new one is 3. An empty vector still adds a record, which keeps the count level with the state
  // series.
  writeCellRecord(group, name, values.data(), values.size(), extent[2]);
}

bool readPlasticState(hid_t group, const char* name, int k, std::vector<double>& out) {
  out.clear();
  const std::vector<hsize_t> extent = datasetExtent(group, name);
  // Checked here because readCellRecord would report a missing record as a failure, while an older
  // file without the array is an ordinary case.
  if (extent.size() != 3 || k < 0 || static_cast<hsize_t>(k) >= extent[2]) return false;
  hsize_t rows = 0, values = 0;
  if (readCellRecord(group, name, static_cast<hsize_t>(k), out, rows, values)) return true;
  // The failed read may already have resized out.
  out.clear();
  return false;
}

int GeomechanicsDumper::initializeAscii(const std::string& prefix) {
  OutputSettings& s = getOutputSettings();
  s.ratesFileName = prefix + ".rates.txt";
  s.varsFileName = prefix + ".vars.txt";
  if (!touch(s.ratesFileName)) {
    logMsg(0) << "Could not create file: " << s.ratesFileName << " for dumping\n";
    return -1;
  }
  if (!touch(s.varsFileName)) {
    logMsg(0) << "Could not create file: " << s.varsFileName << " for dumping\n";
    return -2;
  }
  return 0;
}

void GeomechanicsDumper::prepareHdf5(const std::string& fileName) {
  H5check();
  H5Id file = openFile(fileName, true);
  if (!file.valid()) {
    logMsg(0) << "Filename '" << fileName << "' does not exist" << std::endl;
    fatalExit(-1);
  }
  // Declared after the file, so the group is closed before it.
  H5Id group = createGroup(file, "/" + name);
  H5Id type(createWellStateType(), H5Tclose);
  createSeries(group, kSeries, type);
  createPlasticStateArray(group, kPlasticSeries);
}

void GeomechanicsDumper::dumpState(const std::string& groupName) {
  // Without a state neither dataset grows, so their indexes stay equal.
  if (!state_) return;
  H5Id file = openFile(getOutputSettings().hdf5FileName, true);
  H5Id group = file.valid() ? openGroup(file, "/" + groupName) : H5Id();
  if (!group.valid()) return;
  WellStateRecord record;
  packGeomechanicsState(*state_, record);
  H5Id type(createWellStateType(), H5Tclose);
  appendStateRow(record, group, type);
  appendPlasticState(group, kPlasticSeries, state_->plasticState);
}

void GeomechanicsDumper::readState(const std::string& restartFile, int k, GeomechanicsState& state) {
  H5Id file = openFile(restartFile, false);
  H5Id group = file.valid() ? openGroup(file, "/" + name) : H5Id();
  if (!group.valid() || !datasetExists(group, kSeries)) return;
  H5Id type(createWellStateType(), H5Tclose);
  WellStateRecord record;
  // When the element cannot be read, the displacements and cell values keep what they held.
  if (readStateRow(group, kSeries, static_cast<hsize_t>(k), type, record)) unpackGeomechanicsState(record, state);
  // Unlike the fields above, plasticState is emptied when its record is missing.
  readPlasticState(group, kPlasticSeries, k, state.plasticState);
}

void GeomechanicsDumper::restoreFromRestart(const std::string& restartFile, int k) {
  // No earlier reports to carry over.
  if (k == 0) return;
  H5Id from = openFile(restartFile, false);
  H5Id fromGroup = from.valid() ? openGroup(from, "/" + name) : H5Id();
  H5Id to = openFile(getOutputSettings().hdf5FileName, true);
  H5Id toGroup = to.valid() ? openGroup(to, "/" + name) : H5Id();
  if (!fromGroup.valid() || !toGroup.valid()) return;
  H5Id type(createWellStateType(), H5Tclose);
  std::vector<WellStateRecord> buffer;
  // With k = 3 the elements 0 to 2 are copied and the next dumpState appends element 3. The
  // datasets must already exist in the results file, as the copy skips a missing one.
  copyStateRows(fromGroup, toGroup, kSeries, static_cast<hsize_t>(k), type, 1, buffer);
  std::vector<double> values;
  copyCellRecords(fromGroup, toGroup, kPlasticSeries, static_cast<hsize_t>(k), values);
}
