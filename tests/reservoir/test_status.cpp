// The status tables a model builds from its formulation.
#include <gtest/gtest.h>

#include "model/StatusTable.h"
#include "reservoir_fakes.h"
#include "simulation/Model.h"

namespace {
class TableModel : public Model {
 public:
  void setup(int) override {}
  void initialize(int) override {}
  void applyInputSection() override {}
  void readRestartState(const std::string&, int, ADVector&) override {}
  void writeReportOutput(int) override {}
  void updateForTime(double) override {}
  double timeStepMultiplier(double, double l) override { return l; }
  void buildUnknownLayout() override {}
  void setupLinearSystem() override {}
};

TEST(ModelStatusTables, PressureOnlyRowAndSecondKind) {
  setRun(2, 2, 0, false, 2);
  BaseFormulation f;
  f.buildStatuses();
  f.initPhaseMasks();
  TableModel m;
  m.formulation = &f;
  m.blockCounts = {5, 3};
  std::vector<StatusTable> tables;
  const std::string log = level2Output([&] { m.makeStatusTables(tables); });
  const PropertyLayout& L = propertyLayout();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].blockCount, 5u);
  EXPECT_EQ(tables[0].statusCount, 4);
  EXPECT_EQ(tables[0].width, L.totalWorking);
  EXPECT_EQ(tables[0].unknownCount, (std::vector<int>{0, 0, 3, 1}));
  EXPECT_EQ(tables[0].row(3)[L.PRES], 0);
  EXPECT_EQ(L.pressureOnlyStatus, 3);
  EXPECT_NE(log.find("TOTAL NUMBER OF BLOCKS = 5\n"), std::string::npos);
  EXPECT_NE(log.find("STATUS  2 :   0"), std::string::npos);
  // Without geomechanics: status 0 has the one unknown, status 1 none.
  EXPECT_EQ(tables[1].statusCount, 2);
  EXPECT_EQ(tables[1].width, 3);
  EXPECT_EQ(tables[1].table, (std::vector<int>{0, -1, -1, -1, -1, -1}));
  EXPECT_EQ(tables[1].blockCount, 3u);

  getGlobalData().coupledGeomechanics = true;
  std::vector<int> second;
  EXPECT_EQ(f.fillSecondStatusTable(second), 4);
  // With it statuses 0 to 2 hold a node's three displacements; status 3 a
  // multisegment well's segment rate, which shares the kind with them.
  EXPECT_EQ(second, (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, -1, -1}));
  getGlobalData().coupledGeomechanics = false;

  m.buildStatusTables();
  ASSERT_EQ(m.unknownSet.blocks.size(), 2u);
  EXPECT_EQ(m.unknownSet.blocks[0].unknownCount[2], 3);
}
}  // namespace
