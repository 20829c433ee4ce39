// The facility manager: numbering after the reservoir, wells without
// perforations, failed updates, the convergence test, handlers; the well file.
#include <gtest/gtest.h>

#include "LinearSolvers/BlockLinearSystem.h"
#include "LinearSolvers/BlockListWrapper.h"
#include "LinearSolvers/CellAdjacency.h"
#include "LinearSolvers/LinearSystem.h"
#include "LinearSolvers/SysFFJwrapper.h"
#include "wells/MlsbHandler.h"
#include "support/test_support.h"
#include "well_fixture.h"

namespace {
struct StubSystem : LinearSystem {
  explicit StubSystem(int kind) : LinearSystem(kind, 0, 0, 0) {}
  void setup(ReservoirRows*, FacilityRows*, MechanicsRows*, ImplicitLevels*, UnknownSet&) override {}
  int assemble(int, const ADVector&, const double*) override { return 1; }
  int solve(int*) override { return 1; }
};

std::vector<WellControl> bhpControls(double bhp) { return {rateControl(kBhpControl, 0, bhp, -1), shutControl()}; }
}  // namespace

TEST(FacilityManager, EmptyWellList) {
  WellRig rig(3);
  rig.start();
  EXPECT_EQ(rig.facilities->unknownCount, 0);
  EXPECT_EQ(rig.facilities->applyNewtonUpdate(nullptr), 0);
  EXPECT_TRUE(rig.facilities->isConverged());
}

// A well without perforations keeps its slot in the numbering and the state
// list, and is never set up, assembled, updated or saved.
TEST(FacilityManager, NumberingAfterTheCellsAndSkippedWells) {
  WellRig rig(3);
  StdWell& a = rig.addWell("A", -1, {}, {}, bhpControls(100));
  StdWell& b = rig.addWell("B", -1, {1}, {1000.0}, bhpControls(100));
  rig.start();
  FacilityManager& f = *rig.facilities;
  EXPECT_EQ(a.firstUnknown, 6);  // after 3 cells of 2 values
  EXPECT_EQ(b.firstUnknown, 7);
  EXPECT_EQ(f.unknownCount, 2);
  EXPECT_EQ(f.blockCount, 2);
  EXPECT_EQ(a.currentControl, -1);
  EXPECT_EQ(b.currentControl, 0);
  EXPECT_EQ(b.firstNodeRow, 4);  // its node row follows A's
  UnknownSet u;
  f.addIndexRanges(u);
  ASSERT_EQ(u.ranges.size(), 4u);
  EXPECT_EQ(u.ranges[2].first, 4u);
  EXPECT_EQ(u.ranges[2].last, 5u);
  f.saveStates();
  ASSERT_EQ(f.stateRecords.size(), 2u);
  EXPECT_TRUE(f.stateRecords[0].vIntData.empty());
  EXPECT_FALSE(f.stateRecords[1].vIntData.empty());
  std::vector<std::vector<int>> statuses{std::vector<int>(5, 0), {}};
  f.gatherIndices(statuses);
  EXPECT_EQ(statuses[0], (std::vector<int>{0, 0, 0, 0, 1}));  // B's node takes the wells' status
  rig.assemble();
  EXPECT_EQ(rig.scale[6], 0.0);  // A writes nothing
  EXPECT_EQ(rig.scale[7], 100.0);
}

// Two wells failing in one update are both restored; the well after them still updates.
TEST(FacilityManager, FailedWellsAreRestoredAndOthersUpdate) {
  WellRig rig(1);
  auto orat = [] {
    return std::vector<WellControl>{rateControl(kOilRate, 10, 50), rateControl(kBhpControl, 10, 50, kOilRate),
                                    shutControl()};
  };
  auto grat = [] {
    return std::vector<WellControl>{rateControl(kGasRate, -10, 300), rateControl(kBhpControl, -10, 300, kGasRate),
                                    shutControl()};
  };
  // Injectors: a step to a negative BHP fails them (a producer waits past its limit).
  StdWell& a = rig.addWell("A", 1, {0}, {1000.0}, grat());
  StdWell& b = rig.addWell("B", 1, {0}, {1000.0}, grat());
  StdWell& c = rig.addWell("C", -1, {0}, {1000.0}, orat());
  rig.start();
  a.getBHP().val = b.getBHP().val = 40.0;  // below the limit: the plain step goes negative
  rig.facilities->saveStates();
  const double bhpA = a.getBHP().val, bhpB = b.getBHP().val, bhpC = c.getBHP().val;
  std::vector<double> dx(rig.residual.size(), 0.0);
  dx[static_cast<size_t>(a.firstUnknown)] = 1000.0;
  dx[static_cast<size_t>(b.firstUnknown)] = 1000.0;
  dx[static_cast<size_t>(c.firstUnknown)] = 1.0;
  int r = 0;
  captureLog([&] { r = rig.facilities->applyNewtonUpdate(dx.data()); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(a.getBHP().val, bhpA);
  EXPECT_EQ(b.getBHP().val, bhpB);
  EXPECT_EQ(c.getBHP().val, bhpC - 1.0);
}

TEST(FacilityManager, ConvergenceNamesTheFirstUnsatisfiedWell) {
  WellRig rig(1);
  rig.setCell(0, 100.0);
  rig.addWell("A", -1, {0}, {1000.0}, bhpControls(80));
  rig.addWell("B", -1, {0}, {1000.0}, bhpControls(150));  // above the cell: no flow
  rig.start();
  bool ok = true;
  const std::string log = captureLog([&] { ok = rig.facilities->isConverged(); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(log, "[X: B] ");
}

TEST(FacilityManager, HandlersByKindOfSystem) {
  WellRig rig(1);
  StdWell& w = rig.addWell("A", -1, {0}, {1000.0}, bhpControls(80));
  rig.start();
  EXPECT_FALSE(w.hasFacilityHandler());
  StubSystem csr(0);
  rig.facilities->createHandlers(csr, rig.unknowns);
  EXPECT_TRUE(w.hasFacilityHandler());  // placed: a later section keeps the well
  rig.facilities->gatherPerforationRecords();
  ASSERT_EQ(rig.facilities->couplingRecords.size(), 1u);
  EXPECT_EQ(rig.facilities->couplingRecords[0].cells, (std::vector<int>{0}));
  EXPECT_EQ(rig.facilities->couplingRecords[0].pressureMask, (std::vector<int>{1}));
  w.wellType = 7;
  const CellAdjacency one = CellAdjacency::fromPairs(1, {});
  BlockLinearSystem block(static_cast<int>(LinearSolverId::GMRES_BILU0), 0, 0, 0, 1e-8, 50, 20, nullptr);
  block.setupCells(1, 2, 2, one, rig.facilities->unknownCount, rig.unknowns);
  EXPECT_FATAL(rig.facilities->createHandlers(block, rig.unknowns), -1, "Wrong facility model for MLSB handler!");
}

TEST(WellFile, TablesWithStickyPrecision) {
  WellRig rig(2);
  const std::string dir = testsupport::makeTempDir("wellfile");
  getLogger().outputPrefix = dir + "/run";
  getOutputSettings().wells = true;
  StdWell& w = rig.addWell("P1", -1, {0, 1}, {1000.0, 1000.0}, bhpControls(150));
  rig.start();
  getOutputSettings().wells = false;
  w.writeTables(1.23456789);
  w.writeTables(2.3456789);
  const std::string text = testsupport::readFile(dir + "/run.WELLS.StdWell_P1.txt");
  const std::string header = " PERF_NB     RATE_C0     RATE_C1     RATE_P0     RATE_P1\n";
  ASSERT_EQ(text.rfind("Time = 1.23457\n" + header, 0), 0u) << text;  // the first block at precision 6
  EXPECT_NE(text.find("\nTime = 2.346\n" + header), std::string::npos);  // precision 4 from then on
  const size_t row = text.find(header) + header.size();
  EXPECT_EQ(text.substr(row, 8), "       0");
  EXPECT_EQ(text.find('\n', row) - row, 8u + 4 * 12);
  getLogger().closeAllNamedLogs(false);
  // Without WELLS no file is opened and nothing is written.
  WellRig plain(1);
  StdWell& q = plain.addWell("Q1", -1, {0}, {1000.0}, bhpControls(150));
  plain.start();
  EXPECT_EQ(q.wellFile, -1);
  q.writeTables(1.0);
  EXPECT_FALSE(testsupport::fileExists(dir + "/run.WELLS.StdWell_Q1.txt"));
}

// The wells' change limits: the BHP change of an update against dp_max x the old BHP.
TEST(FacilityManager, ChangeLimitsOnTheBhp) {
  WellRig rig(1);
  StdWell& w = rig.addWell("A", -1, {0}, {1000.0},
                           {rateControl(kOilRate, 10, 50), rateControl(kBhpControl, 10, 50, kOilRate), shutControl()});
  rig.start();
  FacilityManager& f = *rig.facilities;
  std::vector<double> dx(rig.residual.size(), 0.0);
  const double bhp = w.getBHP().val;
  dx[static_cast<size_t>(w.firstUnknown)] = -0.2 * bhp;  // up by 20 %
  f.setChangeLimits(0.1, 0.2, 0.2);
  EXPECT_EQ(f.applyNewtonUpdate(dx.data()), 0);
  bool ok = true;
  const std::string log = captureLog([&] { ok = f.allChangesConverged(); });
  EXPECT_FALSE(ok);
  EXPECT_NE(log.find("Change in p = "), std::string::npos);
  EXPECT_EQ(w.changeTracker.dpCell, 1);  // the well's row after the cell
  dx[static_cast<size_t>(w.firstUnknown)] = -0.05 * w.getBHP().val;
  f.applyNewtonUpdate(dx.data());  // statistics start again with every update
  EXPECT_TRUE(f.allChangesConverged());
  f.setChangeLimits(0.0, 0.2, 0.2);  // no pressure limit: no tracking
  EXPECT_FALSE(w.changeTracker.enabled);
}

// In a block system each well puts its own block, its cells' column and its
// row into the three facility parts (the values are checked by whole runs
// against the direct solver).
TEST(FacilityManager, HandlersPlaceTheWellBlocks) {
  WellRig rig(3);
  rig.setCell(2, 210.0);
  StdWell& w = rig.addWell("A", -1, {2, 0}, {1000.0, 1000.0},
                           {rateControl(kOilRate, 10, 50), rateControl(kBhpControl, 10, 50, kOilRate), shutControl()});
  rig.start();
  const CellAdjacency cells = CellAdjacency::fromPairs(3, {{0, 1}, {1, 2}});
  BlockLinearSystem system(static_cast<int>(LinearSolverId::GMRES_BILU0), 0, 0, 0, 1e-8, 50, 20, nullptr);
  system.setupCells(3, 2, 2, cells, rig.facilities->unknownCount, rig.unknowns);
  rig.facilities->createHandlers(system, rig.unknowns);
  rig.facilities->createHandlers(system, rig.unknowns);  // renewed: the parts keep the first blocks
  auto* ff = static_cast<BlockListWrapper*>(system.wrapper->block(FACILITIES, FACILITIES));
  auto* rf = static_cast<BlockListWrapper*>(system.wrapper->block(RESERVOIR, FACILITIES));
  EXPECT_EQ(ff->partCount(), 2);
  EXPECT_EQ(rf->partCount(), 2);
  auto* h = dynamic_cast<StdWellMlsbHandler*>(w.mlsbHandler.get());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->reservoirBlockWidth, 2);
  EXPECT_EQ(h->wellReservoirPerforation, (std::vector<int>{1, 0}));  // the well's row by ascending cell
  EXPECT_EQ(static_cast<SysFFJwrapper*>(ff)->facilities, rig.facilities.get());

  // The record takes the handler's block width: a column and a row of two per perforation.
  rig.facilities->gatherPerforationRecords();
  const PerforationRecord& r = rig.facilities->couplingRecords.at(0);
  EXPECT_EQ(r.couplingColumns.size(), 4u);
  EXPECT_EQ(r.wellRows.size(), 4u);
  EXPECT_EQ(r.cells, (std::vector<int>{2, 0}));
}
