// Molar formulation: unknowns per status, closure, the mole-fraction chop and
// variable check, and the phase-status decision against a scripted fluid.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../fluid/fluid_fixture.h"
#include "fluid/Fluid.h"
#include "reservoir/MolarVariableFormulation.h"
#include "reservoir_fakes.h"

namespace {

// A fluid whose phase-state test and flash give what the test asks.
class ScriptedFluid : public Fluid {
 public:
  // Left empty, so the property values these tests see come from the row they fill and from
  // density() below.
  void computeProperties(ADScalar*, CellFlashState*, int, int*) override {}
  // Scripted stability test. It charges 2.0 of work where flashCell charges 3.0, so the work
  // defineStatus returns shows which of the two ran: 2, 3, or 5 for both.
  void computePhaseState(ADScalar*, CellFlashState*, int, int* status, double* work) override {
    ++stabilityTests;
    *status = stabilityStatus;
    *work = 2.0;
  }
  bool flashCell(ADScalar* row, CellFlashState*, int, double* work) override {
    // The count and the work are set before the success check, so a failed flash is still counted
    // and charged. The phase fractions in the row stay as they were.
    ++flashes;
    *work = 3.0;
    if (!flashSucceeds) return false;
    for (int p = 0; p < layout.np; ++p) row[layout.NU + p] = flashFractions[p];
    return true;
  }
  void density(ADScalar* row, int phase, ADScalar*, const std::vector<int>*) override {
    // Phase 0 gets 10 and phase 1 gets 11, both without derivatives, so a density taken from the
    // wrong phase shows up in the value.
    row[layout.DENSITY + phase] = 10.0 + phase;
  }
  int stabilityStatus = 0;
  bool flashSucceeds = true;
  // Both fractions are well above trace size, so by default a successful flash leaves the cell in
  // two phases.
  double flashFractions[2] = {0.3, 0.7};
  int stabilityTests = 0, flashes = 0;
};

// Collects the slots that hold an unknown under the given status. An entry of -1 means no unknown;
// other entries are the unknown's column. Slots come out in ascending order, so an expected list
// must be ascending too.
std::vector<int> tableRow(const std::vector<int>& table, int status) {
  const PropertyLayout& L = propertyLayout();
  std::vector<int> slots;
  for (int k = 0; k < L.totalWorking; ++k)
    if (table[static_cast<size_t>(status) * L.totalWorking + k] >= 0)
      slots.push_back(k);
  return slots;
}

// Two phases and nc components on a one-cell grid. The layout's offsets and counts depend on this
// setup, so each test calls it before building a formulation or a row.
void compositional(int nc, bool thermal = false) {
  setRun(2, nc, 0, thermal, 0);
  fluidtest::installGrid(getGlobalData(), 1);
  getGlobalData().fluid.nc = nc;
  getGlobalData().fluid.np = 2;
}

TEST(MolarVariableFormulation, UnknownsAreTheSameUnderEveryStatus) {
  struct Case {
    int nc;
    bool thermal;
    int rows, unknowns;
  };
  // With one component no mole fraction is an unknown.
  const Case cases[] = {{4, false, 4, 4}, {4, true, 5, 5}, {1, false, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nc) + (c.thermal ? " thermal" : ""));
    compositional(c.nc, c.thermal);
    MolarVariableFormulation f;
    const PropertyLayout& L = propertyLayout();
    EXPECT_EQ(f.name, "MolarVariableFormulation");
    EXPECT_EQ(L.conservationRowCount, c.rows);
    EXPECT_EQ(L.cellRowCount, c.rows);
    // Filled with -1 first, so an entry that fillStatusTable doesn't touch reads as no unknown.
    std::vector<int> table(static_cast<size_t>(L.statusCount) * L.totalWorking, -1);
    f.fillStatusTable(table);
    std::vector<int> expected = {L.PRES};
    if (c.thermal) expected.push_back(L.TEMP);
    // The last mole fraction is left out because it follows from the closure. With nc = 4 this
    // adds three slots, with nc = 1 none.
    for (int k = 0; k + 1 < c.nc; ++k) expected.push_back(L.ZC + k);
    for (int s = 0; s + 1 < L.statusCount; ++s) {
      EXPECT_EQ(tableRow(table, s), expected) << "status " << s;
      // Columns are numbered without gaps in slot order. In the thermal case pressure is 0,
      // temperature 1 and the mole fractions 2 to 4, five unknowns for five rows.
      for (size_t u = 0; u < expected.size(); ++u)
        EXPECT_EQ(table[static_cast<size_t>(s) * L.totalWorking + expected[u]], static_cast<int>(u));
    }
    EXPECT_TRUE(tableRow(table, L.statusCount - 1).empty());  // the pressure-only row is the model's
    EXPECT_EQ(static_cast<int>(expected.size()), c.unknowns);
  }
  compositional(3);
  EXPECT_EQ(createFormulation(2, 0)->name, "MolarVariableFormulation");
}

TEST(MolarVariableFormulation, ClosureOfTheLastMoleFraction) {
  compositional(3);
  MolarVariableFormulation f;
  const PropertyLayout& L = propertyLayout();
  ADVector row = fluidtest::makeRow();
  row[L.ZC + 0] = 0.2;
  row[L.ZC + 0].makeIndependent(1);
  row[L.ZC + 1] = 0.3;
  row[L.ZC + 1].makeIndependent(2);
  f.computeSecondaryVariables(row.begin, 2);
  // 1 - 0.2 - 0.3 = 0.5. Each independent fraction enters with a minus sign, hence the two
  // derivatives of -1.
  EXPECT_DOUBLE_EQ(row[L.ZC + 2].val, 0.5);
  EXPECT_EQ(row[L.ZC + 2].derivative(1), -1.0);
  EXPECT_EQ(row[L.ZC + 2].derivative(2), -1.0);
  // One component: the closure alone, a constant 1.
  compositional(1);
  MolarVariableFormulation one;
  ADVector single = fluidtest::makeRow();
  // A stale value that the closure has to overwrite with 1.
  single[propertyLayout().ZC] = 0.4;
  one.computeSecondaryVariables(single.begin, 0);
  EXPECT_EQ(single[propertyLayout().ZC].val, 1.0);
  EXPECT_TRUE(single[propertyLayout().ZC].isConstant());
}

TEST(MolarVariableFormulation, ChopMovesEveryMoleFractionByOneFactor) {
  compositional(3);
  MolarVariableFormulation f;
  const PropertyLayout& L = propertyLayout();
  ADVector oldRow = fluidtest::makeRow(), newRow = fluidtest::makeRow();
  // The changes are -0.3, +0.2 and +0.1, which add up to zero. Scaling them by one common factor
  // of 1/3 therefore keeps the sum at 1; limiting each fraction separately would not.
  const double olds[] = {0.5, 0.3, 0.2}, news[] = {0.2, 0.5, 0.3};
  for (int c = 0; c < 3; ++c) {
    oldRow[L.ZC + c] = olds[c];
    newRow[L.ZC + c] = news[c];
  }
  // 0.5 -> 0.2 is limited by 0.1 / 0.3 to 0.4, and the others move by the same factor.
  f.chopNewtonUpdate(newRow.begin, oldRow.begin, 2);
  EXPECT_NEAR(newRow[L.ZC + 0].val, 0.4, 1e-15);
  EXPECT_NEAR(newRow[L.ZC + 1].val, 0.3 + 0.2 / 3.0, 1e-15);
  EXPECT_NEAR(newRow[L.ZC + 2].val, 0.2 + 0.1 / 3.0, 1e-15);
}

TEST(MolarVariableFormulation, VariableCheck) {
  compositional(3);
  MolarVariableFormulation f;
  const PropertyLayout& L = propertyLayout();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double P, T;
    double z[3];
    int result;
    double out[3];
  };
  const double low = 1e-12;
  const Case cases[] = {
      {"a fraction of exactly 1e-12 is kept", 100, 350, {low, 0.4, 0.6 - low}, 0, {low, 0.4, 0.6 - low}},
      // 0 becomes 1e-12, then the run is scaled back to its sum of 1
      {"a smaller one is raised and rescaled", 100, 350, {0.0, 0.4, 0.6},
       0, {low / (1 + low), 0.4 / (1 + low), 0.6 / (1 + low)}},
      {"negative pressure", -1, 350, {0.2, 0.4, 0.4}, -1, {}},
      {"temperature not a number", 100, nan, {0.2, 0.4, 0.4}, -1, {}},
      {"infinite pressure", std::numeric_limits<double>::infinity(), 350, {0.2, 0.4, 0.4}, -1, {}},
      // would pass the clamp and reach the results file
      {"mole fraction not a number", 100, 350, {nan, 0.4, 0.4}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ADVector row = fluidtest::makeRow();
    row[L.PRES] = c.P;
    row[L.TEMP] = c.T;
    for (int k = 0; k < 3; ++k) row[L.ZC + k] = c.z[k];
    ASSERT_EQ(f.checkVariables(row.begin), c.result);
    // The rejected cases carry no expected fractions; their out array is just zeros.
    if (c.result != 0) continue;
    // The tolerance has to be this small to tell 1e-12 from 1e-12 / (1 + 1e-12), which differ by
    // about 1e-24. For values near 0.4 it amounts to exact equality.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(row[L.ZC + k].val, c.out[k], 1e-27) << k;
  }
}

TEST(MolarVariableFormulation, PhaseStatusFromStabilityTestAndFlash) {
  compositional(3);
  MolarVariableFormulation f;
  const PropertyLayout& L = propertyLayout();
  struct Case {
    const char* what;
    // Status 0 or 1 means that phase alone, 2 means both, and -1 reports failure.
    int statusIn, stability;
    bool flashOk;
    int statusOut, tests, flashes;
    double work;
  };
  const Case cases[] = {
      {"two phases skip the stability test", 2, 0, true, 2, 0, 1, 3.0},
      {"a phase appears, the flash splits", 1, 2, true, 2, 1, 1, 5.0},
      {"the test keeps one phase: no flash", 0, 0, true, 0, 1, 0, 2.0},
      {"a failed flash keeps the test's status", 1, 2, false, 2, 1, 1, 5.0},
      {"a failed test fails the cell", 1, -1, true, -1, 1, 0, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedFluid fluid;
    fluid.stabilityStatus = c.stability;
    fluid.flashSucceeds = c.flashOk;
    ADVector row = fluidtest::makeRow();
    // The third fraction is left unset, so finding 0.5 there after the call shows that
    // defineStatus computed it.
    row[L.ZC + 0] = 0.2;
    row[L.ZC + 1] = 0.3;
    CellFlashState state(-50.0, 3, 2);
    // Passed in as the old status and overwritten with the decided one.
    int status = c.statusIn;
    EXPECT_EQ(f.defineStatus(row.begin, state, 0, status, fluid), c.work);
    EXPECT_EQ(status, c.statusOut);
    EXPECT_EQ(fluid.stabilityTests, c.tests);
    EXPECT_EQ(fluid.flashes, c.flashes);
    EXPECT_DOUBLE_EQ(row[L.ZC + 2].val, 0.5);  // the closure ran first
  }
  // A flash that leaves one phase with a trace fraction gives that phase's status.
  ScriptedFluid fluid;
  // Entering with status 2 goes straight to the flash. Phase 0 comes back with 1e-14, which counts
  // as absent, so phase 1 remains and the status becomes 1.
  fluid.flashFractions[0] = 1e-14;
  fluid.flashFractions[1] = 1.0 - 1e-14;
  ADVector row = fluidtest::makeRow();
  CellFlashState state(-50.0, 3, 2);
  int status = 2;
  f.defineStatus(row.begin, state, 0, status, fluid);
  EXPECT_EQ(status, 1);
}

TEST(MolarVariableFormulation, SinglePhaseCellTakesTheOverallComposition) {
  compositional(3);
  MolarVariableFormulation f;
  const PropertyLayout& L = propertyLayout();
  ScriptedFluid fluid;
  ADVector row = fluidtest::makeRow();
  row[L.PRES] = 100.0;
  row[L.PRES].makeIndependent(0);
  row[L.ZC + 0] = 0.2;
  row[L.ZC + 0].makeIndependent(1);
  row[L.ZC + 1] = 0.3;
  row[L.ZC + 1].makeIndependent(2);
  row[L.PV] = 50.0;
  // Set by hand because defineStatus, which would run the flash, isn't called here. The last mole
  // fraction is not set either.
  row[L.NU + 1] = 1.0;
  f.computeCellProperties(row.begin, 0, 100.0, 1, fluid);  // oil alone
  for (int c = 0; c < 3; ++c) {
    // Compared exactly, since with one phase the phase composition is the overall one, derivatives
    // included.
    EXPECT_EQ(row[L.xcp(1, c)].val, row[L.ZC + c].val) << c;
    for (int v = 1; v <= 2; ++v) EXPECT_EQ(row[L.xcp(1, c)].derivative(v), row[L.ZC + c].derivative(v)) << c;
  }
  EXPECT_EQ(row[L.SAT + 1].val, 1.0);
  EXPECT_EQ(row[L.DENSITY_TOT].val, 11.0);
  // Pore volume times density times fraction: 50 * 11 * 0.5 = 275. The first two factors are
  // constants here, so the derivative comes from the closure's -1 alone, giving -550.
  EXPECT_DOUBLE_EQ(row[L.COMP_MOLES + 2].val, 50.0 * 11.0 * 0.5);
  EXPECT_DOUBLE_EQ(row[L.COMP_MOLES + 2].derivative(1), -50.0 * 11.0);
}

}  // namespace
