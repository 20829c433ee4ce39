// Phase-status catalogue, status from phase fractions and the status tables.
#include <gtest/gtest.h>

#include <sstream>

#include "model/StatusSet.h"
#include "model/StatusTable.h"
#include "reservoir/reservoir_fakes.h"

namespace {
using Lists = std::vector<std::vector<int>>;

// In statuses the solids are numbered after the phases, from np on; phases holds the same lists
// without them, so a solid alone leaves an empty list.
struct CatalogueCase {
  const char* what;
  int np, ns;
  bool thermal;
  int statusCount;
  Lists statuses, phases;
};

TEST(StatusSet, DoublingOrderThermalRepeatsAndPressureOnlyStatus) {
  // Status s holds the bits set in s + 1: status 4 is 5, binary 101, so {0, 2}. The thermal run
  // repeats {0, 1} and {0, 1, 2} as 7 and 8, and the empty status comes last.
  const CatalogueCase cases[] = {
      {"two phases", 2, 0, false, 4, {{0}, {1}, {0, 1}, {}}, {{0}, {1}, {0, 1}, {}}},
      {"two phases, one solid", 2, 1, false, 8,
       {{0}, {1}, {0, 1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}, {}},
       {{0}, {1}, {0, 1}, {}, {0}, {1}, {0, 1}, {}}},
      {"three phases, thermal", 3, 0, true, 10,
       {{0}, {1}, {0, 1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}, {0, 1}, {0, 1, 2}, {}},
       {{0}, {1}, {0, 1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}, {0, 1}, {0, 1, 2}, {}}},
  };
  for (const CatalogueCase& c : cases) {
    SCOPED_TRACE(c.what);
    setRun(c.np, 2, c.ns, c.thermal);
    BaseFormulation f;
    EXPECT_EQ(propertyLayout().statusCount, c.statusCount);
    StatusSet set;
    set.build(c.np, c.ns, 2, c.statusCount, c.thermal);
    EXPECT_EQ(set.statuses, c.statuses);
    EXPECT_EQ(set.statusPhases, c.phases);
    set.build(c.np, c.ns, 2, c.statusCount, c.thermal);  // a second formulation builds again
    EXPECT_EQ(set.statuses, c.statuses);
    EXPECT_EQ(set.statusPhases, c.phases);
    // No masks were given before the build, so it fills in one row per component, open to each
    // phase.
    EXPECT_EQ(set.componentPhaseMask, std::vector<std::vector<bool>>(2, std::vector<bool>(c.np, true)));
  }
}

TEST(StatusSet, LogsOneLinePerStatusWithItsMemberCount) {
  StatusSet set;
  const std::string out = level2Output([&] { set.build(3, 0, 3, 10, true); });
  EXPECT_NE(out.find("Status = 2, np = 2: 0 1 \n"), std::string::npos);
  EXPECT_NE(out.find("Status = 8, np = 3: 0 1 2 \n"), std::string::npos);
  EXPECT_NE(out.find("Status = 9, np = 0: \n--------------------------------\n"), std::string::npos);
  StatusSet solids;
  // The count printed as np takes in solids: status 6 of two phases and one solid has three
  // members.
  EXPECT_NE(level2Output([&] { solids.build(2, 1, 2, 8, false); }).find("Status = 6, np = 3: 0 1 2 \n"),
            std::string::npos);
}

TEST(StatusSet, DeckMasksSurviveTheBuild) {
  StatusSet set;
  set.componentPhaseMask = {{true, false}, {false, true}};
  set.build(2, 0, 2, 4, false);
  EXPECT_EQ(set.componentPhaseMask, (std::vector<std::vector<bool>>{{true, false}, {false, true}}));
}

TEST(StatusSet, BlackOilAndDeadOilMasks) {
  // Black oil: oil and water required, components written in reverse.
  setRun(3, 3, 0, false, 1);
  BaseFormulation black;
  black.buildStatuses();
  black.initPhaseMasks();
  // The formulations write to the one catalogue in the global data, so this reference shows the
  // black-oil result only until the next one builds.
  const StatusSet& set = getGlobalData().statusSet;
  EXPECT_EQ(set.componentOrder, (std::vector<int>{2, 1, 0}));
  std::vector<int> allowed;
  // Statuses 5, {1, 2}, and 6, {0, 1, 2}, are the two that hold both required phases; the empty
  // status 7 is tried too and refused.
  for (int s = 0; s < 8; ++s)
    if (set.isAllowed(set.statusPhases[s])) allowed.push_back(s);
  EXPECT_EQ(allowed, (std::vector<int>{5, 6}));
  EXPECT_EQ(set.componentPhaseMask,
            (std::vector<std::vector<bool>>{{true, true, false}, {true, true, false}, {false, false, true}}));
  // Mask rows are components and columns are phases, so this is the first true row of each column:
  // row 0 for phases 0 and 1, row 2 for phase 2.
  EXPECT_EQ(set.firstComponentOfPhase, (std::vector<int>{0, 0, 2}));

  // With the energy row, that row keeps its own index.
  setRun(3, 3, 0, true, 1);
  BaseFormulation thermal;
  thermal.buildStatuses();
  thermal.initPhaseMasks();
  EXPECT_EQ(getGlobalData().statusSet.componentOrder, (std::vector<int>{2, 1, 0, 3}));

  // Dead oil: only the two-phase status.
  setRun(2, 2, 0, false, 2);
  BaseFormulation dead;
  dead.buildStatuses();
  dead.initPhaseMasks();
  const StatusSet& d = getGlobalData().statusSet;
  EXPECT_FALSE(d.isAllowed(d.statusPhases[0]));
  EXPECT_FALSE(d.isAllowed(d.statusPhases[1]));
  EXPECT_TRUE(d.isAllowed(d.statusPhases[2]));
  EXPECT_EQ(d.firstComponentOfPhase, (std::vector<int>{0, 1}));
  EXPECT_EQ(d.componentOrder, (std::vector<int>{0, 1}));
}

TEST(StatusSet, ResetEmptiesTheBuiltCatalogue) {
  StatusSet set;
  set.build(2, 0, 2, 4, false);
  set.componentOrder = {0, 1};
  // The masks cleared here were filled in by build() itself, not by a deck.
  set.reset();
  EXPECT_TRUE(set.statuses.empty());
  EXPECT_TRUE(set.componentPhaseMask.empty());
  EXPECT_TRUE(set.componentOrder.empty());
  EXPECT_TRUE(set.requiredPhases.empty());
}

TEST(StatusFromPhaseFractions, CleansAndRescalesByTheRemovedSum) {
  struct Case {
    std::vector<double> in;
    int status;
    std::vector<double> out;
  };
  // The status is the bit mask of the kept fractions less one: phases 0 and 2 give 5 - 1 = 4, and
  // none kept gives -1. The divisor is 1 minus the removed sum, not the kept sum: in the first row
  // the kept fractions add up to 1, yet are divided by 1 - 5e-13.
  const Case cases[] = {
      {{0.5, 5e-13, 0.5}, 4, {0.5 / (1 - 5e-13), 0.0, 0.5 / (1 - 5e-13)}},
      {{1e-13, 2e-13}, -1, {0.0, 0.0}},
      {{0.3, 0.7}, 2, {0.3, 0.7}},
      {{-0.1, 1.1}, 1, {0.0, 1.1 / 1.1}},  // a negative fraction counts as removed
  };
  for (const Case& c : cases) {
    std::vector<double> f = c.in;
    EXPECT_EQ(statusFromPhaseFractions(f.data(), static_cast<int>(f.size())), c.status);
    for (size_t p = 0; p < f.size(); ++p) EXPECT_DOUBLE_EQ(f[p], c.out[p]) << p;
  }
  // The AD form changes values only.
  initScratchPools();
  ADScalar s[3] = {0.5, 5e-13, 0.5};
  s[1].makeIndependent(3);
  EXPECT_EQ(statusFromPhaseFractionsAD(s, 3), 4);
  EXPECT_EQ(s[1].val, 0.0);
  EXPECT_EQ(s[1].derivative(3), 1.0);
  EXPECT_DOUBLE_EQ(s[2].val, 0.5 / (1 - 5e-13));
}

TEST(StatusTable, FillCountsUnknownsAndPrintsDashes) {
  StatusTable t;
  // One row of three variables per status. A -1 marks an unused place while 0 is a valid variable,
  // so the counts are 2 and 0.
  const int values[] = {0, 1, -1, -1, -1, -1};
  t.fill(7, 2, 3, values);
  EXPECT_EQ(t.unknownCount, (std::vector<int>{2, 0}));
  std::ostringstream out;
  t.print(out);
  EXPECT_EQ(out.str(),
            "TOTAL NUMBER OF BLOCKS = 7\nNUMBER OF POSSIBLE VARIABLES PER BLOCK = 3\n"
            "NUMBER OF POSSIBLE STATUSES PER BLOCK = 2\nSTATUS  0 :   0 1 -\nSTATUS  1 :   - - -\n\n");
}

TEST(StatusSet, ResetKeepsDeckMasksOfAnUnbuiltCatalogue) {
  StatusSet s;
  s.componentPhaseMask = {{true, false}, {true, true}};
  s.reset();
  EXPECT_EQ(s.componentPhaseMask.size(), 2u);
  // Filled by hand, without build(): the reset goes by what the catalogue holds, so this time the
  // masks are cleared too.
  s.statuses = {{0}, {1}, {0, 1}, {}};
  s.componentOrder = {0, 1};
  s.reset();
  EXPECT_TRUE(s.componentPhaseMask.empty());
  EXPECT_TRUE(s.statuses.empty());
  EXPECT_TRUE(s.componentOrder.empty());
}
}  // namespace
