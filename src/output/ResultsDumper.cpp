#include "output/ResultsDumper.h"

#include <algorithm>
#include <cmath>

#include "core/DenseBlockBuffer.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "input/DeckLocation.h"
#include "input/GlobalData.h"
#include "output/GeomechanicsDumper.h"
#include "output/ModelOutput.h"
#include "model/OutputSettings.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"
#include "model/UnknownSet.h"
#include "platform/FileSystem.h"
#include "wells/Well.h"

namespace {
// Beside "GEO_STATES": the hardening variables and cell-centre plastic strains.
const char* const kGeoPlasticState = "GEO_PLASTIC_STATE";
// Solid amounts of reactive runs, one per mineral and cell.
const char* const kMinerals = "MINERALS";
// Every value of every row of the unknown set, in the rows of "STATUS_PTZ":
// with the statuses, the whole state a step starts from, the variables that
// a status holds fixed among them, so that a restart goes on as the run did.
const char* const kStateRows = "STATE_ROWS";
// What the growth limit of the next step reads beside "MAX_DP", "MAX_DS" and
// "MAX_DX", one row: the rule's state (StepRuleState: four targets, the
// failed step, the Newton iterations) and the largest temperature change.
// Written at the record's index like "STATE_ROWS", so that a file whose
// history came from an earlier version keeps its records in place.
const char* const kStepRule = "STEP_RULE";
constexpr hsize_t kStepRuleWidth = 7;
// One value per cell, 1 where the formulation held a choice through the
// step the record ends (a gamma cell on its own tie-line): the record's
// rows were computed with it. Optional: files without it read as all 0.
const char* const kHeldChoices = "HELD_CHOICES";
// The connections' unknowns (total velocities), one per connection: the
// first Newton iteration after a restart starts from them as the run did.
// Optional: without it the restart starts from the pressure differences.
const char* const kConnectionValues = "TOTAL_VELOCITIES";
// Per cell the values the formulation's next step starts from (a gamma
// cell's last own tie-line). Optional as well: files without it read as none.
const char* const kHeldValues = "HELD_TIE_LINES";
}  // namespace

namespace {
const char* kTimes = "/RESTART/TIMES";

// Number of restart records written so far, which is the index of the record
// being written: the restart dumper appends "TIMES" after the models' records.
hsize_t restartRecordCount(hid_t file) {
  const std::vector<hsize_t> dims = datasetExtent(file, kTimes);
  return dims.size() == 1 ? dims[0] : 0;
}

// A restart record that a dataset lacks was cut short when the run that wrote
// it stopped in the middle of a report (files of older versions wrote
// "/RESTART/TIMES" first); going on without it would start from wrong states.
void requireRecord(hid_t group, const std::string& groupName, hsize_t k, const std::string& file) {
  for (const char* name : {"PTZ", "STATUS_PTZ", "MAX_DP", "WELLS_PTZ", "WELL_STATES", "GEO_STATES"}) {
    if (!datasetExists(group, name)) continue;
    const std::vector<hsize_t> dims = datasetExtent(group, name);
    if (!dims.empty() && dims.back() > k) continue;
    fatalError(1, "Restart file " + file + ": record " + std::to_string(k) + " is missing from \"/" + groupName +
                      "/" + name +
                      "\"; the run that wrote the file stopped while writing it. Restart from an earlier time.\n");
  }
}

double recordTime(hid_t file, int k) {
  double t = 0.0;
  readDoubleAt(file, kTimes, static_cast<hsize_t>(k), t);
  return t;
}

double plainValue(double v) { return v; }
double plainValue(const ADScalar& v) { return v.val; }

// Rows first .. last - 1 in the layout of "PTZ": pressure, temperature, the
// compositions, zeros up to the width W. Templated on the row storage so that
// the million-cell loop carries no branch on it.
template <class T>
void gatherPtz(const T* values, size_t stride, size_t first, size_t last, size_t W, double* out) {
  const PropertyLayout& L = propertyLayout();
  const size_t nz = W > 2 ? std::min(static_cast<size_t>(L.nc), W - 2) : 0;
  for (size_t r = first; r < last; ++r, out += W) {
    const T* row = values + r * stride;
    if (W > 0) out[0] = plainValue(row[L.PRES]);
    if (W > 1) out[1] = plainValue(row[L.TEMP]);
    for (size_t c = 0; c < nz; ++c) out[c + 2] = plainValue(row[static_cast<size_t>(L.ZC) + c]);
    for (size_t c = nz + 2; c < W; ++c) out[c] = 0.0;
  }
}

ResultsSource& noSource() {
  static ResultsSource none;
  return none;
}

// Width of the adaptive-implicit rows: level, CFL number and the flow-table row.
hsize_t aimWidth() {
  const PropertyLayout& L = propertyLayout();
  return static_cast<hsize_t>(2 * (L.nc + L.np) + 2);
}
}  // namespace

StateRows stateRowsOf(const UnknownBlock& block) {
  StateRows r;
  r.ad = block.values.begin;
  r.statuses = block.status.data();
  r.rows = block.blockCount;
  r.stride = static_cast<size_t>(block.width);
  if (r.stride == 0 || block.values.size() < r.rows * r.stride) r.rows = 0;
  if (block.status.size() < r.rows) r.statuses = nullptr;
  return r;
}

StateRows stateRowsOf(const DenseBlockBuffer& buffer) {
  StateRows r;
  r.plain = buffer.values.data;
  r.statuses = buffer.ints.data;
  r.rows = buffer.rows > 0 && buffer.cols > 0 ? static_cast<size_t>(buffer.rows) : 0;
  r.stride = static_cast<size_t>(std::max(buffer.cols, 0));
  return r;
}

ResultsDumper::ResultsDumper(const std::string& modelName, ModelOutput* model, ResultsSource* source)
    : owner(model), source(source) {
  name = modelName;
}

ResultsSource& ResultsDumper::src() const { return source ? *source : noSource(); }

size_t ResultsDumper::cellCount() const {
  const GlobalData& g = getGlobalData();
  if (g.control.activeWindow)
    return static_cast<size_t>(g.grid.nx) * static_cast<size_t>(g.grid.ny) * static_cast<size_t>(g.grid.nz);
  return static_cast<size_t>(std::max(g.grid.nb, 0));
}

size_t ResultsDumper::unknownRowCount() const { return owner ? owner->outputCellRows() : 0; }

void ResultsDumper::prepareHdf5(const std::string& fileName) {
  const GlobalData& g = getGlobalData();
  writeStreamlines = g.control.streamlines > 0;
  H5Id file = openFile(fileName, true);
  if (!file.valid()) {
    logMsg(0) << "Filename '" << fileName << "' does not exist" << std::endl;
    fatalExit(-1);
  }
  H5Id group = createGroup(file, "/" + name);
  H5Id aim = createGroup(group, "AIM");
  if (!group.valid() || !aim.valid()) return;
  const PropertyLayout& L = propertyLayout();
  const hsize_t cells = cellCount(), t = unknownRowCount(), values = static_cast<hsize_t>(L.nc) + 2;
  createCellArray(group, "PTZ", cells, values);
  createRowDataset(group, "STATUS_PTZ", H5T_NATIVE_INT, std::max(cells, t));
  if (t > cells) createCellArray(group, "WELLS_PTZ", t - cells, values);
  createCellArray(group, "AIM/AIM", cells, aimWidth());
  // The restart rows are the widest record: chunks of about 1 MiB let a
  // report write them without a copy of the whole record.
  const hsize_t stateRows = std::max(cells, t), width = static_cast<hsize_t>(L.storedTotal);
  createCellArray(group, kStateRows, stateRows, width, cellChunkRows(stateRows, width, hsize_t{1} << 20));
  // Each slot's name, so that a script reads "SAT_OIL" instead of counting slots.
  std::vector<std::string> phases(static_cast<size_t>(std::max(L.np, 0)));
  const std::pair<int, const char*> phaseNames[] = {{gasPhaseIndex, "GAS"}, {oilPhaseIndex, "OIL"}, {waterPhaseIndex, "WATER"}};
  for (const auto& [index, phase] : phaseNames)
    if (index >= 0 && index < L.np) phases[static_cast<size_t>(index)] = phase;
  writeStringsAttribute(group, kStateRows, "SLOT_NAMES", storedSlotNames(L, phases, g.fluid.componentNames));
  createCellArray(group, kStepRule, 1, kStepRuleWidth);
  if (const std::vector<char>* held = src().heldCellChoices())
    createCellArray(group, kHeldChoices, static_cast<hsize_t>(held->size()), 1);
  if (const std::vector<double>* links = src().connectionValues())
    createCellArray(group, kConnectionValues, static_cast<hsize_t>(links->size()), 1);
  int heldWidth = 0;
  if (const std::vector<double>* values = src().heldCellValues(heldWidth); values && heldWidth > 0)
    createCellArray(group, kHeldValues, static_cast<hsize_t>(values->size() / static_cast<std::size_t>(heldWidth)),
                    static_cast<hsize_t>(heldWidth));
  if (L.ns > 0) createCellArray(group, kMinerals, cells, static_cast<hsize_t>(L.ns));
  createSeries(group, "AIM/AIM_RATIO", H5T_NATIVE_DOUBLE);
  createSeries(group, "AIM/AIM_CFL_PER_NODE", H5T_NATIVE_INT);
  createSeries(group, "AIM/AIM_NA", H5T_NATIVE_INT);
  createSeries(group, "MAX_DP", H5T_NATIVE_DOUBLE);
  createSeries(group, "MAX_DS", H5T_NATIVE_DOUBLE);
  createSeries(group, "MAX_DX", H5T_NATIVE_DOUBLE);
  createRowDataset(group, "ACTIVE_CELLS", H5T_NATIVE_INT, cells);
  H5Id wellType(createWellStateType(), H5Tclose);
  createRowDataset(group, "WELL_STATES", wellType, g.wellObjects.size());
  if (src().geomechanicsState()) {
    createSeries(group, "GEO_STATES", wellType);
    createPlasticStateArray(group, kGeoPlasticState);
  }
  if (writeStreamlines) {
    H5Id slType(createStreamlineType(), H5Tclose);
    createRowDataset(group, "STREAMLINES", slType,
                     static_cast<hsize_t>(L.nb) + 4 * static_cast<hsize_t>(g.control.streamlines));
  }
  createSeries(group, "AIM/AIM_CFL_LIMIT", H5T_NATIVE_DOUBLE);
  createSeries(group, "AIM/AIM_MAX_CFL", H5T_NATIVE_DOUBLE);
}

void ResultsDumper::dumpStepHdf5(hid_t group) {
  const LargestChanges c = src().largestChanges();
  appendDouble(c.dp, group, "MAX_DP");
  appendDouble(c.ds, group, "MAX_DS");
  appendDouble(c.dx, group, "MAX_DX");
  appendInt(src().fullyImplicitUnknowns(), group, "AIM/AIM_NA");
  const std::vector<int>& active = src().activeCells();
  if (!active.empty()) appendIntRow(active, group, "ACTIVE_CELLS", H5T_NATIVE_INT);
  if (writeStreamlines) {
    std::vector<StreamlineRecord> records;
    records.reserve(src().streamlines().size());
    for (const Streamline& s : src().streamlines()) {
      records.emplace_back();
      records.back().cells = s.cells;
      records.back().points = s.points;
    }
    for (StreamlineRecord& r : records) {
      r.indices = hvl_t{r.cells.size(), r.cells.empty() ? nullptr : r.cells.data()};
      r.pointView = hvl_t{r.points.size(), r.points.empty() ? nullptr : r.points.data()};
    }
    H5Id type(createStreamlineType(), H5Tclose);
    if (!records.empty()) appendStreamlines(records, group, type);
  }
}

void ResultsDumper::dumpWellStates(const std::string& fileName) {
  const GlobalData& g = getGlobalData();
  H5Id file = openFile(fileName, true);
  if (!file.valid()) {
    reportHdf5Failure("open the file", fileName);
    return;
  }
  const std::vector<WellStateRecord>& states = src().wellStates();
  std::vector<WellStateRecord> elements(states.size());
  for (size_t i = 0; i < states.size(); ++i) {
    if (i < g.wellObjects.size() && g.wellObjects[i]->hasPerforations()) elements[i] = states[i];
    packWellState(elements[i]);
  }
  H5Id group = openGroup(file, "/" + name);
  if (!group.valid() || elements.empty()) return;
  H5Id type(createWellStateType(), H5Tclose);
  appendWellStates(elements, group, type);
}

void ResultsDumper::dumpGeoState(const std::string& fileName) {
  const WellStateRecord* state = src().geomechanicsState();
  if (!state) return;
  H5Id file = openFile(fileName, true);
  if (!file.valid()) {
    reportHdf5Failure("open the file", fileName);
    return;
  }
  std::vector<WellStateRecord> elements(1, *state);
  packWellState(elements[0]);
  H5Id group = openGroup(file, "/" + name);
  if (!group.valid()) return;
  H5Id type(createWellStateType(), H5Tclose);
  appendGeoState(elements, group, type);
  if (const std::vector<double>* plastic = src().geomechanicsPlasticState())
    appendPlasticState(group, kGeoPlasticState, *plastic);
}

void ResultsDumper::dumpAim(double ratio, const AimView& aim) {
  if (getOutputSettings().format != 1) return;
  writeAimRecords(getOutputSettings().hdf5FileName, ratio, aim);
}

void ResultsDumper::writeAimRecords(const std::string& fileName, double ratio, const AimView& aim) {
  H5Id file = openFile(fileName, true);
  if (!file.valid()) {
    reportHdf5Failure("open the file", fileName);
    return;
  }
  H5Id group = openGroup(file, "/" + name + "/AIM");
  if (!group.valid()) return;
  const hsize_t k = restartRecordCount(file);
  appendDouble(ratio, group, "AIM_RATIO");
  appendInt(aim.perNodeCount, group, "AIM_CFL_PER_NODE");
  appendDouble(aim.cflLimit, group, "AIM_CFL_LIMIT");
  appendDouble(aim.maxCfl, group, "AIM_MAX_CFL");
  const std::vector<hsize_t> dims = datasetExtent(group, "AIM");
  if (dims.size() != 3) {
    reportHdf5Failure("write a record of", "AIM");
    return;
  }
  // All rows of the report in one hyperslab.
  const std::vector<int>& levels = *aim.levels;
  const std::vector<double>& cfl = *aim.cfl;
  const std::vector<double>& perNode = *aim.perNode;
  const size_t w = dims[1], m = levels.size(), A = static_cast<size_t>(std::max(aim.perNodeCount, 0));
  buffer_.resize(m * w);
  const size_t a = std::min(A, w > 2 ? w - 2 : 0);
  const bool full = cfl.size() >= m && perNode.size() >= m * A;
  for (size_t i = 0; i < m; ++i) {
    double* row = &buffer_[i * w];
    std::fill(row, row + w, 0.0);
    if (w > 0) row[0] = levels[i];
    if (!full) continue;  // short inputs: the level alone
    if (w > 1) row[1] = ratio * cfl[i];
    const double* node = &perNode[i * A];
    for (size_t j = 0; j < a; ++j) row[j + 2] = ratio * node[j];
  }
  writeCellRecord(group, "AIM", buffer_.data(), m, k);
}

void ResultsDumper::dumpState(int n, const StateRows& rows) {
  if (getGlobalData().control.restartMode == 2) return;
  switch (getOutputSettings().format) {
    case 0:
      writeStateText(n, rows);
      break;
    case 1:
      writeStateHdf5(rows);
      break;
    case 2:
      break;
    default:
      getLogger().setDefaultMessageLevel()
          << "Dumping in others format than ASCII and HDF5 formats is not yet supported\n";
  }
}

void ResultsDumper::writeStateHdf5(const StateRows& rows) {
  const std::string& fileName = getOutputSettings().hdf5FileName;
  H5Id file = openFile(fileName, true);
  if (!file.valid()) {
    reportHdf5Failure("open the file", fileName);
    return;
  }
  H5Id group = openGroup(file, "/" + name);
  if (!group.valid()) return;
  dumpStepHdf5(group);
  const hsize_t k = restartRecordCount(file);
  const std::vector<hsize_t> dims = datasetExtent(group, "PTZ");
  if (dims.size() != 3) {
    reportHdf5Failure("write a record of", "PTZ");
    return;
  }
  const size_t W = dims[1];
  const auto fill = [&](size_t first, size_t last) {
    buffer_.resize((last - first) * W);
    if (rows.ad)
      gatherPtz(rows.ad, rows.stride, first, last, W, buffer_.data());
    else
      gatherPtz(rows.plain, rows.stride, first, last, W, buffer_.data());
  };
  const size_t m = std::min(rows.rows, static_cast<size_t>(dims[0]));
  fill(0, m);
  writeCellRecord(group, "PTZ", buffer_.data(), m, k);
  const PropertyLayout& L = propertyLayout();
  if (L.ns > 0 && datasetExists(group, kMinerals)) {
    buffer_.resize(m * static_cast<size_t>(L.ns));
    for (size_t r = 0; r < m; ++r)
      for (int s = 0; s < L.ns; ++s) buffer_[r * L.ns + s] = rows.value(r, L.SOLIDS + s);
    writeCellRecord(group, kMinerals, buffer_.data(), m, k);
  }
  const size_t M = std::min(std::max(m, unknownRowCount()), rows.rows);
  if (m < M) {
    fill(m, M);
    writeCellRecord(group, "WELLS_PTZ", buffer_.data(), M - m, k);
  }
  statusRow_.resize(M);
  for (size_t r = 0; r < M; ++r) statusRow_[r] = rows.status(r);
  appendIntRow(statusRow_, group, "STATUS_PTZ", H5T_NATIVE_INT);
  writeRestartState(group, rows, M, k);
}

void ResultsDumper::writeRestartState(hid_t group, const StateRows& rows, size_t M, hsize_t k) {
  // The width of the dataset: every slot block, also those the rows leave
  // out (0 there), so that any run can read the file. A shorter row (the
  // active window's full-grid copy) leaves zeros.
  const PropertyLayout& L = propertyLayout();
  const size_t W = static_cast<size_t>(L.storedTotal), V = std::min(rows.stride, W);
  // The row slots of the stored slots the rows hold (the others stay 0),
  // found once and not per value, as runs of consecutive slots on both sides.
  const std::vector<int>& slotOf = L.rowSlotOfStored;
  slotRuns_.clear();
  for (size_t s = 0; s < (slotOf.empty() ? V : W); ++s) {
    const int k = slotOf.empty() ? static_cast<int>(s) : slotOf[s];
    if (k < 0 || static_cast<size_t>(k) >= rows.stride) continue;
    appendIndexPair(slotRuns_, k, static_cast<int>(s));
  }
  const auto fill = [&](hsize_t first, hsize_t last, double* out) {
    for (size_t r = first; r < last; ++r, out += W) {
      if (rows.ad) {
        const ADScalar* row = rows.ad + r * rows.stride;
        for (const IndexRun& u : slotRuns_)
          for (int t = 0; t < u.length; ++t) out[u.to + t] = row[u.from + t].val;
      } else {
        const double* row = rows.plain + r * rows.stride;
        for (const IndexRun& u : slotRuns_) std::copy_n(row + u.from, u.length, out + u.to);
      }
    }
  };
  writeCellRecordFilled(group, kStateRows, M, k, fill, buffer_);
  const StepRuleState s = src().stepRuleState();
  const double rule[kStepRuleWidth] = {s.target[0], s.target[1], s.target[2], s.target[3], s.failedStep,
                                       static_cast<double>(s.newtonIterations), src().largestChanges().dt};
  writeCellRecord(group, kStepRule, rule, 1, k);
  const std::vector<char>* held = src().heldCellChoices();
  if (held && datasetExists(group, kHeldChoices)) {
    buffer_.assign(held->begin(), held->end());
    writeCellRecord(group, kHeldChoices, buffer_.data(), buffer_.size(), k);
  }
  const std::vector<double>* links = src().connectionValues();
  if (links && datasetExists(group, kConnectionValues)) {
    const std::vector<hsize_t> dims = datasetExtent(group, kConnectionValues);
    if (!dims.empty() && dims[0] == static_cast<hsize_t>(links->size()))
      writeCellRecord(group, kConnectionValues, links->data(), links->size(), k);
  }
  int heldWidth = 0;
  const std::vector<double>* values = src().heldCellValues(heldWidth);
  if (values && heldWidth > 0 && datasetExists(group, kHeldValues))
    writeCellRecord(group, kHeldValues, values->data(), values->size() / static_cast<std::size_t>(heldWidth), k);
}

void ResultsDumper::writeReport(int n, const StateRows& rows, const AimView* aim, double timeStep) {
  dumpState(n, rows);
  if (aim) dumpAim(1.0 / timeStep, *aim);
  if (getOutputSettings().format == 1) {
    dumpWellStates(getOutputSettings().hdf5FileName);
    if (src().geomechanicsState()) dumpGeoState(getOutputSettings().hdf5FileName);
  }
  releaseReportBuffers();
}

void ResultsDumper::releaseReportBuffers() {
  std::vector<double>().swap(buffer_);
  std::vector<int>().swap(statusRow_);
  H5garbage_collect();
}

void refuseRestartFile(const std::string& file, const std::string& why) {
  // The library closes the damaged file at exit: its error stack would
  // stand below the message.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  fatalError(1, keywordLocation("RESTART") + "Restart file " + file + why + " Exit...\n");
}

namespace {
[[noreturn]] void foreignFile(const std::string& file, const std::string& what) {
  refuseRestartFile(file, " was not written by this deck: " + what + ". Restart from a results file of the same deck.");
}

std::string fileAndDeck(hsize_t inFile, size_t inDeck) {
  return std::to_string(inFile) + " in the file, " + std::to_string(inDeck) + " in this deck";
}
}  // namespace

void ResultsDumper::requireSameLayout(hid_t file, const std::string& restartFile) const {
  H5Id group = openGroup(file, "/" + name);
  if (!group.valid() || !datasetExists(group, "PTZ"))
    foreignFile(restartFile, "it holds no results of the model \"" + name + "\" (another coupling of the models)");
  const PropertyLayout& L = propertyLayout();
  const std::vector<hsize_t> ptz = datasetExtent(group, "PTZ");
  if (ptz.size() != 3) foreignFile(restartFile, "its \"/" + name + "/PTZ\" is not a record of cells");
  const GlobalData& g = getGlobalData();
  if (ptz[0] != cellCount())
    foreignFile(restartFile, "another grid: cells " + fileAndDeck(ptz[0], cellCount()) + " (DIMENS " +
                                 std::to_string(g.grid.nx) + " " + std::to_string(g.grid.ny) + " " +
                                 std::to_string(g.grid.nz) + ", active cells " + std::to_string(g.grid.nb) + ")");
  if (ptz[1] != static_cast<hsize_t>(L.nc) + 2)
    foreignFile(restartFile, "another fluid: components " + fileAndDeck(ptz[1] - 2, static_cast<size_t>(L.nc)));
  // Files of earlier versions lack the rows: the checks above are all they allow.
  const std::vector<hsize_t> rows = datasetExtent(group, kStateRows);
  if (rows.size() == 3 && rows[1] != static_cast<hsize_t>(L.storedTotal))
    foreignFile(restartFile, "another fluid model or phase set: values per cell " +
                                 fileAndDeck(rows[1], static_cast<size_t>(L.storedTotal)));
  if (datasetExists(group, kMinerals) != (L.ns > 0))
    foreignFile(restartFile, L.ns > 0 ? "it holds no minerals, and this deck has reactions"
                                      : "it holds minerals, and this deck has no reactions");
  if (datasetExists(group, "GEO_STATES") != (src().geomechanicsState() != nullptr))
    foreignFile(restartFile, datasetExists(group, "GEO_STATES") ? "it holds mechanics, and this deck has none"
                                                                : "it holds no mechanics, and this deck has them");
}

void ResultsDumper::requireSameWells(const std::string& restartFile, const std::vector<WellStateRecord>& read,
                                     const std::vector<WellStateRecord>& own, const std::vector<Well*>& wells) {
  if (read.empty()) return;
  if (read.size() != own.size())
    foreignFile(restartFile, "another well set: wells " + fileAndDeck(read.size(), own.size()));
  // The lengths of a well's state follow its perforations, segments and phases.
  using Seq = std::vector<double> WellStateRecord::*;
  for (size_t i = 0; i < own.size(); ++i)
    for (Seq s : {&WellStateRecord::vPressures, &WellStateRecord::vTemperatures, &WellStateRecord::vZ,
                  &WellStateRecord::vPhaseRates, &WellStateRecord::vPhaseRatesAtSC, &WellStateRecord::vAverageDensity,
                  &WellStateRecord::vDoubleData})
      if ((read[i].*s).size() != (own[i].*s).size())
        foreignFile(restartFile, "another well set: well " +
                                     (i < wells.size() && wells[i] ? wells[i]->name() : std::to_string(i + 1)) +
                                     " has other perforations, segments or phases (state values " +
                                     fileAndDeck((read[i].*s).size(), (own[i].*s).size()) + ")");
}

void ResultsDumper::readStateVariables(const std::string& restartFile, int k, std::vector<double>& values,
                                       std::vector<int>& statuses) {
  H5Id file = openFile(restartFile, false);
  if (!file.valid()) refuseRestartFile(restartFile, " cannot be read as an HDF5 file.");
  requireSameLayout(file, restartFile);
  H5Id group = openGroup(file, "/" + name);
  const hsize_t rec = static_cast<hsize_t>(k);
  requireRecord(group, name, rec, restartFile);
  hsize_t rows = 0, width = 0;
  if (!readCellRecord(group, "PTZ", rec, values, rows, width) || rows != cellCount())
    refuseRestartFile(restartFile, ": record " + std::to_string(k) + " of \"/" + name +
                                       "/PTZ\" cannot be read; the file is damaged.");
  if (rows < unknownRowCount() && datasetExists(group, "WELLS_PTZ")) {
    std::vector<double> wells;
    hsize_t wellRows = 0, wellWidth = 0;
    if (readCellRecord(group, "WELLS_PTZ", rec, wells, wellRows, wellWidth))
      values.insert(values.end(), wells.begin(), wells.end());
  }
  readStatusPtz(group, rec, statuses);
  LargestChanges c = src().largestChanges();
  readDoubleAt(group, "MAX_DP", rec, c.dp);
  readDoubleAt(group, "MAX_DS", rec, c.ds);
  readDoubleAt(group, "MAX_DX", rec, c.dx);
  // Files of earlier versions lack the record below: the growth limit of the
  // first step then starts from no temperature change and nothing learned.
  std::vector<double> rule;
  hsize_t n = 0, w = 0;
  if (datasetExists(group, kStepRule) && readCellRecord(group, kStepRule, rec, rule, n, w) && w >= kStepRuleWidth) {
    StepRuleState s;
    std::copy_n(rule.begin(), 4, s.target);
    s.failedStep = rule[4];
    s.newtonIterations = static_cast<int>(rule[5]);
    c.dt = rule[6];
    src().restoreStepRuleState(s);
  }
  src().restoreLargestChanges(c);
}

bool ResultsDumper::readStateRows(const std::string& restartFile, int k, std::vector<double>& values) {
  values.clear();
  H5Id file = openFile(restartFile, false);
  H5Id group = file.valid() ? openGroup(file, "/" + name) : H5Id();
  if (!group.valid() || !datasetExists(group, kStateRows)) return false;
  hsize_t rows = 0, width = 0;
  const PropertyLayout& L = propertyLayout();
  if (!readCellRecord(group, kStateRows, static_cast<hsize_t>(k), values, rows, width) ||
      width != static_cast<hsize_t>(L.storedTotal))
    return false;
  // The stored rows hold every slot block: those the run's rows leave out go.
  const std::vector<int>& slotOf = L.rowSlotOfStored;
  if (slotOf.empty()) return true;
  const size_t W = static_cast<size_t>(width), w = static_cast<size_t>(L.totalWorking);
  for (size_t r = 0; r < rows; ++r)
    for (size_t s = 0; s < W; ++s)
      if (slotOf[s] >= 0) values[r * w + static_cast<size_t>(slotOf[s])] = values[r * W + s];
  values.resize(static_cast<size_t>(rows) * w);
  return true;
}

void ResultsDumper::readHeldChoices(const std::string& restartFile, int k, std::vector<char>& held) {
  held.clear();
  H5Id file = openFile(restartFile, false);
  H5Id group = file.valid() ? openGroup(file, "/" + name) : H5Id();
  if (!group.valid() || !datasetExists(group, kHeldChoices)) return;
  std::vector<double> values;
  hsize_t rows = 0, width = 0;
  if (!readCellRecord(group, kHeldChoices, static_cast<hsize_t>(k), values, rows, width) || width != 1) return;
  held.reserve(values.size());
  // A choice is a small code (0 none); what it means is the formulation's.
  for (double v : values) held.push_back(v > 0.0 ? static_cast<char>(std::min(v, 127.0)) : 0);
}

bool ResultsDumper::readConnectionValues(const std::string& restartFile, int k, size_t count,
                                         std::vector<double>& values) {
  values.clear();
  H5Id file = openFile(restartFile, false);
  H5Id group = file.valid() ? openGroup(file, "/" + name) : H5Id();
  if (!group.valid() || !datasetExists(group, kConnectionValues)) return false;
  hsize_t rows = 0, width = 0;
  if (readCellRecord(group, kConnectionValues, static_cast<hsize_t>(k), values, rows, width) && width == 1 &&
      rows == count && std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }))
    return true;
  values.clear();
  return false;
}

void ResultsDumper::readHeldValues(const std::string& restartFile, int k, int width, std::vector<double>& values) {
  values.clear();
  H5Id file = openFile(restartFile, false);
  H5Id group = file.valid() ? openGroup(file, "/" + name) : H5Id();
  if (!group.valid() || !datasetExists(group, kHeldValues)) return;
  hsize_t rows = 0, read = 0;
  if (!readCellRecord(group, kHeldValues, static_cast<hsize_t>(k), values, rows, read) ||
      read != static_cast<hsize_t>(width))
    values.clear();
}

bool ResultsDumper::readMinerals(const std::string& restartFile, int k, std::vector<double>& values) {
  values.clear();
  H5Id file = openFile(restartFile, false);
  H5Id group = file.valid() ? openGroup(file, "/" + name) : H5Id();
  if (!group.valid() || !datasetExists(group, kMinerals)) return false;
  hsize_t rows = 0, width = 0;
  return readCellRecord(group, kMinerals, static_cast<hsize_t>(k), values, rows, width) &&
         width == static_cast<hsize_t>(propertyLayout().ns);
}

double ResultsDumper::readWellStates(const std::string& restartFile, int k, std::vector<WellStateRecord>& states) {
  H5Id file = openFile(restartFile, false);
  H5Id group = file.valid() ? openGroup(file, "/" + name) : H5Id();
  states.clear();
  if (!group.valid()) return 0.0;
  requireRecord(group, name, static_cast<hsize_t>(k), restartFile);
  if (datasetExists(group, "WELL_STATES")) {
    H5Id type(createWellStateType(), H5Tclose);
    // The records' variable-length parts sit in a heap that a damaged file
    // can point anywhere, and the library then reads out of bounds: tried
    // in a child first.
    const auto read = [&](std::vector<WellStateRecord>& into) {
      return readWellStateRows(group, type, static_cast<hsize_t>(k), into);
    };
    std::vector<WellStateRecord> probe;
    if (!platform::succeedsInChild([&] { return read(probe); }) || !read(states))
      refuseRestartFile(restartFile, ": the well states of record " + std::to_string(k) +
                                         " cannot be read; the file is damaged.");
  }
  return recordTime(file, k);
}

double ResultsDumper::readGeoState(const std::string& restartFile, int k, WellStateRecord& state,
                                   std::vector<double>* plasticState) {
  if (plasticState) plasticState->clear();
  H5Id file = openFile(restartFile, false);
  H5Id group = file.valid() ? openGroup(file, "/" + name) : H5Id();
  if (!group.valid()) return 0.0;
  if (datasetExists(group, "GEO_STATES")) {
    H5Id type(createWellStateType(), H5Tclose);
    readStateRow(group, "GEO_STATES", static_cast<hsize_t>(k), type, state);
  }
  if (plasticState) readPlasticState(group, kGeoPlasticState, k, *plasticState);
  return recordTime(file, k);
}

void ResultsDumper::readAimState(const std::string& restartFile, int k, AimState& aim) {
  H5Id file = openFile(restartFile, false);
  H5Id group = file.valid() ? openGroup(file, "/" + name + "/AIM") : H5Id();
  if (!group.valid()) return;
  const hsize_t rec = static_cast<hsize_t>(k);
  // A run with the active window records no controller state (its reports
  // hold the full grid, which the controller does not run on): its series
  // stay empty.
  const std::vector<hsize_t> written = datasetExtent(group, "AIM_RATIO");
  if (written.size() == 1 && written[0] == 0) return;
  double r = 0.0;
  int A = 0;
  readDoubleAt(group, "AIM_RATIO", rec, r);
  readIntAt(group, "AIM_CFL_PER_NODE", rec, A);
  readDoubleAt(group, "AIM_CFL_LIMIT", rec, aim.cflLimit);
  readDoubleAt(group, "AIM_MAX_CFL", rec, aim.maxCfl);
  // A ratio of 0 would divide by zero: the record was never written.
  if (r == 0.0) return;
  aim.stepLimit = aim.cflLimit / r;
  hsize_t m = 0, w = 0;
  std::vector<double> rows;
  if (!readCellRecord(group, "AIM", rec, rows, m, w)) return;
  const size_t a = static_cast<size_t>(std::max(A, 0));
  aim.perNodeCount = A;
  aim.levels.assign(m, 0);
  aim.cfl.assign(m, 0.0);
  aim.perNode.assign(m * a, 0.0);
  for (size_t i = 0; i < m; ++i) {
    const double* row = &rows[i * w];
    if (w > 0) aim.levels[i] = static_cast<int>(row[0]);
    if (w > 1) aim.cfl[i] = row[1] / r;
    for (size_t j = 0; j < a && j + 2 < w; ++j) aim.perNode[i * a + j] = row[j + 2] / r;
  }
}

void ResultsDumper::restoreFromRestart(const std::string& restartFile, int k) {
  if (k <= 0) return;
  H5Id from = openFile(restartFile, false);
  H5Id fromGroup = from.valid() ? openGroup(from, "/" + name) : H5Id();
  H5Id to = openFile(getOutputSettings().hdf5FileName, true);
  H5Id toGroup = to.valid() ? openGroup(to, "/" + name) : H5Id();
  if (!fromGroup.valid() || !toGroup.valid()) {
    reportHdf5Failure("copy the history of the group", name);
    return;
  }
  const hsize_t n = static_cast<hsize_t>(k);
  std::vector<double> doubles;
  std::vector<int> ints;
  for (const char* s : {"MAX_DP", "MAX_DS", "MAX_DX", "AIM/AIM_NA", "AIM/AIM_CFL_LIMIT", "AIM/AIM_MAX_CFL",
                        "AIM/AIM_RATIO"})
    copyDoubleRows(fromGroup, toGroup, s, n, doubles);
  copyIntRows(fromGroup, toGroup, "AIM/AIM_CFL_PER_NODE", n, 1, ints);
  copyIntRows(fromGroup, toGroup, "ACTIVE_CELLS", n, 2, ints);
  copyIntRows(fromGroup, toGroup, "STATUS_PTZ", n, 2, ints);
  copyCellRecords(fromGroup, toGroup, "PTZ", n, doubles);
  copyCellRecords(fromGroup, toGroup, "AIM/AIM", n, doubles);
  copyCellRecords(fromGroup, toGroup, kStateRows, n, doubles);
  copyCellRecords(fromGroup, toGroup, kStepRule, n, doubles);
  for (const char* s : {kMinerals, kHeldChoices, kConnectionValues, kHeldValues})
    if (datasetExists(fromGroup, s) && datasetExists(toGroup, s)) copyCellRecords(fromGroup, toGroup, s, n, doubles);
  H5Id type(createWellStateType(), H5Tclose);
  std::vector<WellStateRecord> states;
  // The history's variable-length parts sit in a heap that a damaged file
  // can point anywhere (the library then reads out of bounds): tried in a
  // child first, as the restart record's own are.
  for (const char* dataset : {"WELL_STATES", "GEO_STATES"})
    if (!platform::succeedsInChild([&] { return firstStateRowsReadable(fromGroup, dataset, n, type, dataset[0] == 'W' ? 2 : 1); }))
      refuseRestartFile(restartFile, std::string(": the ") + (dataset[0] == 'W' ? "well" : "mechanics") +
                                         " states of the records before record " + std::to_string(k) +
                                         " cannot be read; the file is damaged.");
  if (!getGlobalData().wellObjects.empty()) {
    copyStateRows(fromGroup, toGroup, "WELL_STATES", n, type, 2, states);
    copyCellRecords(fromGroup, toGroup, "WELLS_PTZ", n, doubles);
  }
  if (src().geomechanicsState()) {
    copyStateRows(fromGroup, toGroup, "GEO_STATES", n, type, 1, states);
    copyCellRecords(fromGroup, toGroup, kGeoPlasticState, n, doubles);
  }
}
