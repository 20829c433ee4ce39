#pragma once
// A flow model's results writer: the text files ".rates.txt", ".FIPS.txt" and
// ".vars.txt", the model's group of the HDF5 results file with one record per
// report, the reads of a record on restart and the copy of the history up to
// the restart record. Record k of every dataset belongs to element k of
// "/RESTART/TIMES".
#include <string>
#include <vector>

#include "core/IndexRuns.h"
#include "output/ModelOutput.h"
#include "output/Dumper.h"
#include "output/ResultsSource.h"


class UnknownBlock;
class Well;
struct DenseBlockBuffer;

// Rows of the first block of a model's unknown set, or of its full-grid copy
// (active window).
StateRows stateRowsOf(const UnknownBlock& block);
StateRows stateRowsOf(const DenseBlockBuffer& buffer);

// Adds every cell of rows to its FIPNUM region: per region nc component
// totals, the fluid energy and the total energy (nc + 2 values, region r at
// (r - 1) * (nc + 2)). Cells without a region in 1..R are left out.
void accumulateFluidInPlace(const StateRows& rows, const std::vector<int>& fipnum, int regionCount,
                            std::vector<double>& totals);

// Ends the run with status 1: "Restart file <file><why>", under the place of
// the deck's RESTART keyword.
[[noreturn]] void refuseRestartFile(const std::string& file, const std::string& why);

class ResultsDumper : public Dumper {
 public:
  ResultsDumper(const std::string& modelName, ModelOutput* model, ResultsSource* source = nullptr);

  // Text files.
  void dumpAscii() override;
  int initializeAscii(const std::string& prefix) override;
  int initializeHdf5(const std::string& prefix) override;
  int createRatesFile(const std::string& prefix);
  int createFipsFile(const std::string& prefix);
  void appendRates();
  void appendFips();

  // HDF5 group.
  void prepareHdf5(const std::string& fileName) override;
  void restoreFromRestart(const std::string& restartFile, int k) override;
  // Per-report scalars and optional record sets into the open model group.
  void dumpStepHdf5(hid_t group);
  void dumpWellStates(const std::string& fileName);
  void dumpGeoState(const std::string& fileName);
  // Only with HDF5 output: the "AIM" subgroup's record; ratio is 1 / time step.
  void dumpAim(double ratio, const AimView& aim);
  void writeAimRecords(const std::string& fileName, double ratio, const AimView& aim);

  // Report state: text rows or HDF5 records by format; nothing while a restart is positioned.
  void dumpState(int n, const StateRows& rows);
  void writeStateText(int n, const StateRows& rows);
  void writeStateHdf5(const StateRows& rows);
  // Record k of "STATE_ROWS" (the first M rows) and of "STEP_RULE".
  void writeRestartState(hid_t group, const StateRows& rows, size_t M, hsize_t k);
  // The writer's part of a report: state, adaptive-implicit record (aim may be
  // null: active window), then with HDF5 the well and geomechanics states.
  void writeReport(int n, const StateRows& rows, const AimView* aim, double timeStep);

  // Restart reads of record k.
  // The solid amounts of record k (ns per cell); false when the file has none.
  bool readMinerals(const std::string& restartFile, int k, std::vector<double>& values);
  // Every value of every row of record k (the layout's working row length
  // per row); false when the file has none.
  bool readStateRows(const std::string& restartFile, int k, std::vector<double>& values);
  // Record k of the held per-cell choices (small codes, 0 none); empty when
  // the file has none.
  void readHeldChoices(const std::string& restartFile, int k, std::vector<char>& held);
  // Record k of the connections' unknowns; false (values empty) when the
  // file has none, or not count finite values.
  bool readConnectionValues(const std::string& restartFile, int k, size_t count, std::vector<double>& values);
  // Record k of the held per-cell values, width per cell; empty when the
  // file has none of that width.
  void readHeldValues(const std::string& restartFile, int k, int width, std::vector<double>& values);
  // Ends the run with status 1 when the restart file holds another deck's
  // results (grid, components, fluid model, minerals, mechanics), naming what
  // does not match; then reads record k of the cells' values and statuses.
  void readStateVariables(const std::string& restartFile, int k, std::vector<double>& values,
                          std::vector<int>& statuses);
  // The same for the wells: the states read against the run's own (their
  // count and each one's lengths).
  static void requireSameWells(const std::string& restartFile, const std::vector<WellStateRecord>& read,
                               const std::vector<WellStateRecord>& own, const std::vector<Well*>& wells);
  double readWellStates(const std::string& restartFile, int k, std::vector<WellStateRecord>& states);
  // The geomechanics state of record k, and the rest of its plastic state
  // (emptied when the file has none).
  double readGeoState(const std::string& restartFile, int k, WellStateRecord& state,
                      std::vector<double>* plasticState = nullptr);
  void readAimState(const std::string& restartFile, int k, AimState& aim);

  ModelOutput* owner;
  ResultsSource* source;
  bool writeStreamlines = false;

 private:
  // Cells of the results (the full grid with the active window) and rows of the unknown set.
  size_t cellCount() const;
  size_t unknownRowCount() const;
  ResultsSource& src() const;
  void requireSameLayout(hid_t file, const std::string& restartFile) const;

  // One record of "PTZ", then of "AIM/AIM"; given back after each report,
  // with HDF5's own free lists, so that no report's size stays in the run.
  std::vector<double> buffer_;
  std::vector<int> statusRow_;
  // Restart state: the rows' slots (from) to the stored slots (to).
  std::vector<IndexRun> slotRuns_;
  void releaseReportBuffers();
};
