// Dead-oil formulations: row counts and unknowns of the pair and its halves,
// the saturation chop and closure, the routing of well rates to their rows,
// and a step of the two-equation form against the natural formulation.
#include <gtest/gtest.h>

#include <cmath>

#include "module_fixture.h"
#include "reservoir/DeadOilFormulation.h"

using moduletest::CellSpec;
using moduletest::ModelRun;

namespace {
// A dead-oil run of the given cells and connections around the formulation
// of a class name, made once the fluid has laid out the rows.
void buildDeadOil(ModelRun& run, const std::string& className, const std::vector<CellSpec>& cells,
                  const std::vector<std::pair<int, int>>& pairs) {
  initScratchPools();
  const int nb = static_cast<int>(cells.size());
  fluidtest::installDeadOil(nb);
  moduletest::installGrid(cells, pairs);
  getGlobalData().control.fluidModel = 2;
  getGlobalData().control.thermal = false;
  run.build(nb, className == "NaturalVariableFormulation" ? std::make_unique<NaturalVariableFormulation>()
                                                          : createFormulationNamed(className));
}

}  // namespace

// Each class keeps its own counts: the halves built one after the other do
// not overwrite each other's (a flow half sized by the transport's counts
// wrote its rows past the residual).
TEST(DeadOilFormulation, CountsAndUnknownsOfEachClass) {
  struct Case {
    const char* name;
    int rows;
    std::vector<const char*> unknowns;
  };
  const Case cases[] = {
      {"DeadOilFormulation", 2, {"PRES", "SAT"}},
      {"DeadOilFormulationFlow", 1, {"PRES"}},
      {"DeadOilFormulationTransport", 1, {"SAT"}},
  };
  std::vector<std::unique_ptr<NonlinearFormulation>> built;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRun run;
    buildDeadOil(run, c.name, {{}}, {});
    const PropertyLayout& L = propertyLayout();
    EXPECT_EQ(run.formulation->name, c.name);
    EXPECT_EQ(run.formulation->conservationRows, c.rows);
    EXPECT_EQ(run.formulation->cellRows, c.rows);
    std::vector<int> expected;
    for (const char* u : c.unknowns) expected.push_back(std::string(u) == "PRES" ? L.PRES : L.SAT);
    EXPECT_EQ(run.unknownSlots(2), expected);
    for (int s : {0, 1}) EXPECT_EQ(run.unknowns.blocks[0].unknownCount[s], 0);
    built.push_back(std::move(run.formulation));
  }
  // The pair's counts as they were captured, whatever was built after them.
  EXPECT_EQ(built[0]->cellRows, 2);
  built[0]->useCounts();
  EXPECT_EQ(propertyLayout().conservationRowCount, 2);
  EXPECT_EQ(propertyLayout().cellRowCount, 2);
}

TEST(DeadOilFormulation, SaturationChopAndClosure) {
  ModelRun run;
  buildDeadOil(run, "DeadOilFormulation", {{}}, {});
  const PropertyLayout& L = propertyLayout();
  NonlinearFormulation& f = *run.formulation;
  ADVector oldRow = fluidtest::makeRow(), newRow = fluidtest::makeRow();
  oldRow[L.SAT] = 0.1;
  oldRow[L.SAT + 1] = 0.9;
  newRow[L.SAT] = 0.9;
  newRow[L.SAT + 1] = 0.1;
  // Limits 0.2 and 0.315 on changes of 0.8: factor 0.25.
  f.chopNewtonUpdate(newRow.begin, oldRow.begin, 2);
  EXPECT_NEAR(newRow[L.SAT].val, 0.3, 1e-15);
  EXPECT_NEAR(newRow[L.SAT + 1].val, 0.7, 1e-15);
  // One entry alone, 0.1 -> 0.9: factor 0.39375.
  ADScalar from = 0.1, to = 0.9;
  chopSaturationChange(&to, &from, 1, 0.2, 0.35, 1.0);
  EXPECT_NEAR(to.val, 0.415, 1e-15);

  // Below the floor: clamped values, the unclamped closure's derivatives.
  newRow[L.SAT] = 0.0;
  newRow[L.SAT].makeIndependent(0);
  newRow[L.SAT].val = -0.05;
  f.computeSecondaryVariables(newRow.begin, 2);
  EXPECT_EQ(newRow[L.SAT].val, 1e-10);
  EXPECT_EQ(newRow[L.SAT + 1].val, 0.9999999999);
  EXPECT_EQ(newRow[L.SAT + 1].derivative(0), -1.0);

  // The flow half leaves the saturations as the transport left them.
  ModelRun flow;
  buildDeadOil(flow, "DeadOilFormulationFlow", {{}}, {});
  newRow[L.SAT] = 0.45;
  newRow[L.SAT + 1] = 0.4;
  oldRow[L.SAT] = 0.45;
  oldRow[L.SAT + 1] = 0.4;
  flow.formulation->chopNewtonUpdate(newRow.begin, oldRow.begin, 2);
  EXPECT_EQ(newRow[L.SAT + 1].val, 0.4);
}

// A perforation's rates (component 0 water, 1 oil) leave the rows each class
// keeps: total and water, total, water.
TEST(DeadOilFormulation, WellRatesReachTheirRows) {
  struct Case {
    const char* name;
    std::vector<double> rows;
  };
  const Case cases[] = {
      {"DeadOilFormulation", {-(3.0 + 5.0) * 2.0, 7.0 - 3.0 * 2.0}},
      {"DeadOilFormulationFlow", {-(3.0 + 5.0) * 2.0, 7.0}},
      {"DeadOilFormulationTransport", {-3.0 * 2.0, 7.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRun run;
    buildDeadOil(run, c.name, {{}}, {});
    ADScalar rates[2] = {3.0, 5.0};
    ADScalar rows[2] = {0.0, 7.0};  // a half's only row, then the next cell's
    run.formulation->addPerforationSources(rows, rates, 2, 2.0);
    EXPECT_EQ(rows[0].val, c.rows[0]);
    EXPECT_EQ(rows[1].val, c.rows[1]);
  }
}

// The two-equation form is the natural formulation's equation pair in
// another arrangement (total moles, water): on a column with gravity and a
// compressible fluid both reach the same state, the densities' derivatives
// and the mass densities of the gravity term included.
TEST(DeadOilFormulation, StepMatchesTheNaturalFormulation) {
  const std::vector<CellSpec> cells = {{1000.0, 180.0, 0.7}, {1010.0, 181.0, 0.4}, {1020.0, 182.0, 0.25}};
  const std::vector<std::pair<int, int>> pairs = {{0, 1}, {1, 2}};
  ModelRun natural;
  buildDeadOil(natural, "NaturalVariableFormulation", cells, pairs);
  natural.initialize();
  ASSERT_GE(natural.solveStep(5.0), 1);
  ModelRun deadOil;
  buildDeadOil(deadOil, "DeadOilFormulation", cells, pairs);
  deadOil.initialize();
  ASSERT_GE(deadOil.solveStep(5.0), 1);
  const PropertyLayout& L = propertyLayout();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(deadOil.slot(i, L.PRES), natural.slot(i, L.PRES), 1e-7);
    EXPECT_NEAR(deadOil.slot(i, L.SAT), natural.slot(i, L.SAT), 1e-9);
    EXPECT_GT(deadOil.slot(i, L.MASS_DENSITY), 900.0);  // water's, computed on this road
  }
  EXPECT_LT(deadOil.slot(0, L.SAT), 0.7 - 1e-4);  // water sank
}

// The halves form a cell's total density, composition and moles densely
// over their one unknown; the pair's sparse road gives the same values and
// derivatives to the last bit on the same rows.
TEST(DeadOilFormulation, HalvesCellTotalsMatchTheSparseRoad) {
  const std::vector<CellSpec> cells = {{1000.0, 180.0, 0.7}, {1010.0, 181.0, 0.4}, {1020.0, 182.0, 0.25}};
  for (const char* half : {"DeadOilFormulationFlow", "DeadOilFormulationTransport"}) {
    SCOPED_TRACE(half);
    ModelRun run;
    buildDeadOil(run, half, cells, {{0, 1}, {1, 2}});
    run.initialize();
    const PropertyLayout& L = propertyLayout();
    // The pair's closure on the rows beforehand: the flow half keeps the
    // oil saturation it is given, the pair forms it.
    for (int i = 0; i < 3; ++i) {
      ADScalar* row = run.module->cellRow(i);
      row[L.SAT + 1].val = 1.0 - row[L.SAT].val;
    }
    run.module->updateProperties(nullptr, 3);
    DeadOilFormulation pair;
    run.formulation->useCounts();
    const std::vector<int> slots = {L.DENSITY_TOT, L.ZC, L.ZC + 1, L.COMP_MOLES, L.COMP_MOLES + 1};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const ADScalar* dense = run.module->cellRow(i);
      std::vector<ADScalar> sparse(dense, dense + L.totalWorking);
      pair.computeCellProperties(sparse.data(), i, 1.0, run.unknowns.blocks[0].status[i], run.module->fluid());
      const int64_t u = static_cast<int64_t>(run.unknowns.blocks[0].firstUnknown[i]);
      for (int s : slots) {
        EXPECT_EQ(dense[s].val, sparse[s].val);
        EXPECT_EQ(dense[s].derivative(u), sparse[s].derivative(u));
        EXPECT_NE(dense[s].derivative(u), 0.0);
      }
    }
  }
}
