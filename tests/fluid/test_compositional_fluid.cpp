// Compositional fluid: derivatives of the flash results (implicit function)
// against re-flashed states, the phase-state determination (table answer,
// K-value memory, by-pass, failed flash), copies for wells, the property
// selection and the factory codes.
#include <gtest/gtest.h>

#include <cmath>

#include "compositional_fixture.h"
#include "fluid_fixture.h"
#include "compositional_space/CSATInterpolation.h"
#include "core/Statistics.h"
#include "phase_equilibrium/FlashBase.h"
#include "support/test_support.h"

using namespace fluidtest;

namespace {

using fluidtest::L;

// Unknowns 0 .. 3: P, T, z0, z1; z2 closes the sum.
void seedState(ADVector& row, const std::vector<double>& x) {
  const PropertyLayout& l = L();
  row[l.PRES] = x[0];
  row[l.PRES].makeIndependent(0);
  row[l.TEMP] = x[1];
  row[l.TEMP].makeIndependent(1);
  row[l.ZC] = x[2];
  row[l.ZC].makeIndependent(2);
  row[l.ZC + 1] = x[3];
  row[l.ZC + 1].makeIndependent(3);
  ADScalar& last = row[l.ZC + 2];
  last = 1.0;
  last -= row[l.ZC];
  last -= row[l.ZC + 1];
}

std::vector<int> flashSlots() {
  std::vector<int> out;
  for (int p = 0; p < L().np; ++p) {
    out.push_back(L().NU + p);
    out.push_back(L().SAT + p);
    out.push_back(L().DENSITY + p);
    for (int c = 0; c < L().nc; ++c) out.push_back(L().xcp(p, c));
  }
  return out;
}

// The fluid with the closed-form phases and one row seeded at x.
struct ClosedFormCell {
  explicit ClosedFormCell(const std::vector<double>& x) {
    installCompositional();
    fluid = std::make_unique<CompositionalFluid>();
    useClosedForm(*fluid);
    row = makeRow();
    seedState(row, x);
  }
  std::unique_ptr<CompositionalFluid> fluid;
  ADVector row;
};

CellFlashState freshState() { return CellFlashState(-50.0, L().nc, L().np); }

// A flash that fails (in every mode, or in failingMode alone), or answers
// with a fixed status, and counts its calls; its single-phase label is 1
// unless set.
class ScriptedFlash : public FlashBase {
 public:
  int result = -1, status = 0, calls = 0, failingMode = -1, label = 1;
  double margin = -1.0;
  double stableMargin() const override { return margin; }
  int flash(double, double, const ADScalar*, double, double, std::vector<double>&, std::vector<double>&, int& s,
            double&, double*, double&, int mode) override {
    ++calls;
    if (failingMode >= 0) return mode == failingMode ? -1 : (s = status, 0);
    if (result >= 0) s = status;
    return result;
  }
  int flashStatus(double, double, const ADScalar*, double, double, std::vector<double>&, std::vector<double>&, int&,
                  double&, double*, double&, int) override {
    return 0;
  }
  int labelSinglePhase(double, const std::vector<double>&) override { return label; }
  int labelSinglePhase(double, double, const std::vector<double>&) override { return label; }
  int labelSinglePhase(double, double, const ADScalar*) override { return label; }
};

// The fluid's flash replaced by a scripted one (result -1: it fails).
ScriptedFlash* scriptFlash(CompositionalFluid& fluid, int result, int status = 0) {
  auto* flash = new ScriptedFlash;
  flash->result = result;
  flash->status = status;
  delete fluid.flash;
  fluid.flash = flash;
  return flash;
}

// A table that answers with a fixed status and tie line.
class FixedTable : public CSATInterpolation {
 public:
  static CsatSettings grid() {
    CsatSettings s;
    s.csatPressureCount = 2;
    s.csatTemperatureCount = 1;
    s.csatPressureMax = 400.0;
    return s;
  }
  FixedTable() : CSATInterpolation(3, 2, grid()) {}
  int answer = 2;
  std::vector<double> gas = {0.8, 0.15, 0.05}, oil = {0.3, 0.3, 0.4};
  std::vector<double> fractions = {0.25, 0.75};
  bool interpolate(const ADScalar&, const ADScalar&, const ADScalar*, ADScalar*, const int*, int* status) override {
    *status = answer;
    return answer >= 0;
  }
  void copyLastPhaseFractions(ADScalar*, ADScalar*) override {}
  void copyLastPhaseFractionValues(ADScalar* x, double* nu) override {
    for (int c = 0; c < 3; ++c) {
      x[gasPhaseIndex * 3 + c] = gas[static_cast<std::size_t>(c)];
      x[oilPhaseIndex * 3 + c] = oil[static_cast<std::size_t>(c)];
    }
    nu[0] = fractions[0];
    nu[1] = fractions[1];
  }
};

}  // namespace

// The whole property chain of a cell that comes in two-phase (flash, implicit
// derivatives, densities, saturations) against central differences of
// re-flashed states; a one-phase cell takes the overall composition.
TEST(CompositionalFluid, FlashResultDerivativesMatchReflashedStates) {
  installCompositional();
  struct Point {
    const char* name;
    std::vector<double> x;  // P, T, z0, z1
    int incoming;
    int singlePhase;  // the flash's answer, or -1 for the real flash
    bool closedForm;  // else the equation of state
  };
  const Point points[] = {
      {"two phases", {60.0, 350.0, 0.5, 0.2}, 2, -1, true},
      {"two phases, lean in the heavy end", {80.0, 330.0, 0.85, 0.13}, 2, -1, true},
      {"gas only", {60.0, 350.0, 0.9, 0.05}, 0, 0, true},
      {"oil only", {60.0, 350.0, 0.1, 0.2}, 1, 1, true},
      {"two phases, equation of state", {60.0, 350.0, 0.5, 0.2}, 2, -1, false},
      {"unknown status, equation of state", {100.0, 360.0, 0.6, 0.15}, -1, -1, false},
  };
  for (const Point& pt : points) {
    SCOPED_TRACE(pt.name);
    CompositionalFluid fluid;
    if (pt.closedForm) useClosedForm(fluid);
    if (pt.singlePhase >= 0) scriptFlash(fluid, 0, pt.singlePhase);
    int lastStatus = -2;
    auto evaluate = [&](ADVector& row, const std::vector<double>& x) {
      seedState(row, x);
      CellFlashState state = freshState();
      int status = pt.incoming;
      fluid.computeProperties(row.begin, &state, 0, &status);
      lastStatus = status;
    };
    ADVector row = makeRow();
    evaluate(row, pt.x);
    ASSERT_EQ(lastStatus, pt.singlePhase >= 0 ? pt.singlePhase : 2);
    EXPECT_DOUBLE_EQ(row[L().NU].val + row[L().NU + 1].val, 1.0);
    EXPECT_NEAR(row[L().SAT].val + row[L().SAT + 1].val, 1.0, 1e-14);
    expectDerivativesMatch(evaluate, pt.x, {1e-3, 1e-3, 1e-6, 1e-6}, flashSlots(), 2e-5);
  }
}

// One present phase: the compositions carry the overall fractions'
// derivatives, the last one minus the sum of the others.
TEST(CompositionalFluid, OnePhaseCompositionsFollowTheOverallFractions) {
  ClosedFormCell cell({60.0, 350.0, 0.5, 0.2});
  ADVector& row = cell.row;
  CompositionalFluid& fluid = *cell.fluid;
  for (int c = 0; c < 3; ++c) row[L().xcp(1, c)] = row[L().ZC + c].val;
  fluid.computeImplicitDerivatives(row.begin, {1});
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 4; ++v)
      EXPECT_NEAR(row[L().xcp(1, c)].derivative(v), row[L().ZC + c].derivative(v), 1e-15) << c << " " << v;
  EXPECT_EQ(row[L().NU + 1].val, 1.0);
}

// A component absent (below 1e-300) from the first phase: its equilibrium row
// pins that fraction, whose derivatives must come out zero, not NaN.
TEST(CompositionalFluid, AbsentComponentIsPinnedInItsPhase) {
  ClosedFormCell cell({60.0, 350.0, 0.5, 0.2});
  ADVector& row = cell.row;
  CompositionalFluid& fluid = *cell.fluid;
  const double gas[] = {0.0, 0.4, 0.6}, oil[] = {0.5, 0.2, 0.3};
  for (int c = 0; c < 3; ++c) {
    row[L().xcp(0, c)] = gas[c];
    row[L().xcp(1, c)] = oil[c];
  }
  row[L().NU] = 0.4;
  fluid.computeImplicitDerivatives(row.begin, {0, 1});
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(row[L().xcp(0, 0)].derivative(v), 0.0);
    for (int s : flashSlots()) EXPECT_TRUE(std::isfinite(row[s].derivative(v))) << L().slotName(s);
  }
}

// Primaries without derivatives (d = 0): the secondary lists stay, and the
// last phase fraction is still recomputed so that the fractions sum to 1.
TEST(CompositionalFluid, ConstantPrimariesKeepSecondaryDerivatives) {
  installCompositional();
  CompositionalFluid fluid;
  useClosedForm(fluid);
  ADVector row = makeRow();
  row[L().PRES] = 60.0;
  row[L().TEMP] = 350.0;
  for (int c = 0; c < 3; ++c) row[L().ZC + c] = 1.0 / 3.0;
  row[L().xcp(0, 1)] = 0.3;
  row[L().xcp(0, 1)].makeIndependent(7);
  row[L().NU] = 0.3;
  row[L().NU + 1] = 0.9;
  fluid.computeImplicitDerivatives(row.begin, {0, 1});
  EXPECT_EQ(row[L().xcp(0, 1)].derivative(7), 1.0);
  EXPECT_EQ(row[L().NU].val + row[L().NU + 1].val, 1.0);
}

// A failed flash is a failed determination (-1), never a status: the row is
// left as it was.
TEST(CompositionalFluid, FailedFlashGivesMinusOneAndLeavesTheRow) {
  installCompositional();
  CompositionalFluid fluid;
  ScriptedFlash* flash = scriptFlash(fluid, -1);
  ADVector row = makeRow();
  seedState(row, {60.0, 350.0, 0.5, 0.2});
  row[L().NU] = 0.3;
  CellFlashState state = freshState();
  int status = 0;
  double work = 0.0;
  fluid.computePhaseState(row.begin, &state, 0, &status, &work);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(row[L().NU].val, 0.3);
  status = -1;
  fluid.computeProperties(row.begin, &state, 0, &status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(row[L().SAT].val, 0.0);
  EXPECT_EQ(flash->calls, 2);
}

// A split that fails after the phase state said two phases: a cell that came
// in as phase 0 stays 0, one that came in two-phase takes the flash's label.
TEST(CompositionalFluid, FailedSplitLabelsTheCellSinglePhase) {
  ClosedFormCell cell({60.0, 350.0, 0.5, 0.2});
  ScriptedFlash* flash = scriptFlash(*cell.fluid, 0, 2);
  flash->failingMode = 1;
  for (const int incoming : {0, 2}) {
    SCOPED_TRACE(incoming);
    CellFlashState state = freshState();
    int status = incoming;
    cell.fluid->computeProperties(cell.row.begin, &state, 0, &status);
    EXPECT_EQ(status, incoming == 0 ? 0 : 1);
    EXPECT_EQ(cell.row[L().SAT + status].val, 1.0);
  }
}

// A failed initial split: the flash's label decides; a flash without one
// (-1, as the K-value flash) leaves it to the component data, never -1.
TEST(CompositionalFluid, FailedInitialSplitTakesASinglePhaseLabel) {
  for (const int label : {1, -1}) {
    SCOPED_TRACE(label);
    ClosedFormCell cell({60.0, 350.0, 0.5, 0.2});
    ScriptedFlash* flash = scriptFlash(*cell.fluid, 0, 2);
    flash->failingMode = 1;
    flash->label = label;
    CellFlashState state = freshState();
    int status = -1;
    cell.fluid->setInitialState(cell.row.begin, &state, 0, &status);
    EXPECT_EQ(status, label >= 0 ? label : 1);  // below the pseudo-critical temperature: liquid
  }
}

// A single-phase label confirmed by the stability test with a margin is kept
// without a test while P and z stay within a tenth of the tolerance (a
// quarter of the margin, at most 0.3) of that state, relative, whatever steps
// passed since; another label or a flash without a margin tests. A test from
// an unknown status records its label.
TEST(CompositionalFluid, ConfirmedLabelIsKeptNearItsTest) {
  installCompositional();
  CompositionalFluid fluid;
  ScriptedFlash* flash = scriptFlash(fluid, 0, 1);
  flash->margin = 0.4;  // tolerance 0.1: P within 1 %, each z within 1 % of itself
  ADVector row = makeRow();
  CellFlashState state = freshState();
  double work = 0.0;
  auto determine = [&](std::vector<double> x, int incoming) {
    seedState(row, x);
    int status = incoming;
    const int before = flash->calls;
    fluid.computePhaseState(row.begin, &state, 0, &status, &work);
    EXPECT_EQ(status, 1);
    return flash->calls > before;
  };
  EXPECT_TRUE(determine({60.0, 350.0, 0.5, 0.2}, -1));
  struct Case {
    const char* name;
    std::vector<double> x;
    bool tested;
  };
  const Case cases[] = {
      {"the same state", {60.0, 350.0, 0.5, 0.2}, false},
      {"P 0.8 % higher", {60.5, 350.0, 0.5, 0.2}, false},
      {"P 1.7 % higher", {61.0, 350.0, 0.5, 0.2}, true},
      {"z0 0.4 % lower (z2 0.7 % higher)", {60.0, 350.0, 0.498, 0.2}, false},
      {"z1 1.5 % of itself higher", {60.0, 350.0, 0.5, 0.203}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(determine(c.x, 1), c.tested);
    determine({60.0, 350.0, 0.5, 0.2}, 1);  // the reference again
  }
  // Another incoming label is tested; the test that changes it leaves no record.
  EXPECT_TRUE(determine({60.0, 350.0, 0.5, 0.2}, 0));
  EXPECT_TRUE(determine({60.0, 350.0, 0.5, 0.2}, 1));
  EXPECT_FALSE(determine({60.0, 350.0, 0.5, 0.2}, 1));
  // A wide margin: the tolerance at most 0.3, P within 3 %.
  flash->margin = 4.0;
  EXPECT_TRUE(determine({61.0, 350.0, 0.5, 0.2}, 1));
  EXPECT_FALSE(determine({62.5, 350.0, 0.5, 0.2}, 1));
  EXPECT_TRUE(determine({63.0, 350.0, 0.5, 0.2}, 1));
  // A test without a margin drops the record.
  flash->margin = -1.0;
  EXPECT_TRUE(determine({61.0, 350.0, 0.5, 0.2}, 1));
  EXPECT_TRUE(determine({60.0, 350.0, 0.5, 0.2}, 1));
  EXPECT_TRUE(determine({60.0, 350.0, 0.5, 0.2}, 1));
  // A copy for a well keeps no labels.
  EXPECT_FALSE(CompositionalFluid(fluid).keepStableLabels);
}

// The table's answer replaces the flash: a tie line gives status 2, its
// fractions and K = y / x; a confirmed single-phase status gives 1 and 0.
TEST(CompositionalFluid, TableAnswerSkipsTheFlash) {
  installCompositional();
  CompositionalFluid fluid;
  ScriptedFlash* flash = scriptFlash(fluid, -1);
  auto table = std::make_unique<FixedTable>();
  FixedTable* t = table.get();
  fluid.csat = std::move(table);
  fluid.useTable = true;
  ADVector row = makeRow();
  seedState(row, {60.0, 350.0, 0.5, 0.2});
  CellFlashState state = freshState();
  double work = 0.0;
  int status = 0;
  fluid.computePhaseState(row.begin, &state, 0, &status, &work);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(row[L().NU].val, 0.25);
  for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(state.kValues[c], t->gas[c] / t->oil[c]);

  t->answer = 1;
  status = 1;
  fluid.computePhaseState(row.begin, &state, 0, &status, &work);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(row[L().NU].val, 0.0);
  EXPECT_EQ(row[L().NU + 1].val, 1.0);
  EXPECT_EQ(flash->calls, 0);

  // A table status that disagrees with a single-phase incoming one falls back to the flash.
  status = 0;
  fluid.computePhaseState(row.begin, &state, 0, &status, &work);
  EXPECT_EQ(flash->calls, 1);
}

// K-value memory: any fall in pressure since the last two-phase result keeps
// the previous K-values; a rise of exactly the threshold recomputes them.
TEST(CompositionalFluid, KValueMemoryFollowsThePressureChange) {
  installCompositional();
  CompositionalFluid fluid;
  scriptFlash(fluid, 0, 1);
  useClosedForm(fluid);
  struct Case {
    const char* name;
    double stored;
    bool kept;
  };
  const Case cases[] = {{"pressure fell", 80.0, true},
                        {"rose by less than the threshold", 20.0, true},
                        {"rose by exactly the threshold", 10.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ADVector row = makeRow();
    seedState(row, {60.0, 350.0, 0.5, 0.2});
    CellFlashState state = freshState();
    state.storedPressure = c.stored;
    for (double& k : state.kValues) k = 7.0;
    const int before = Statistics::instance().previousKUsed;
    int status = 0;
    double work = 0.0;
    fluid.computePhaseState(row.begin, &state, 0, &status, &work);
    EXPECT_EQ(Statistics::instance().previousKUsed - before, c.kept ? 1 : 0);
    EXPECT_EQ(state.kValues[0] == 7.0, c.kept);
  }
}

// By-pass with a recorded tolerance of 0.5: P within 5 % of the cell's
// pressure and each z within 0.05 keep the status without a flash; exactly
// 5 % or a composition off by more is flashed.
TEST(CompositionalFluid, BypassAcceptsOnlyWithinTheTolerance) {
  installCompositional(4);
  CompositionalFluid fluid;
  ASSERT_TRUE(fluid.bypassFlash);
  ScriptedFlash* flash = scriptFlash(fluid, 0, 0);
  useClosedForm(fluid);
  struct Case {
    const char* name;
    double referenceP, dz;
    bool bypassed;
  };
  const Case cases[] = {{"inside", 102.0, 0.04, true},
                        {"pressure off by exactly 5 %", 105.0, 0.0, false},
                        {"composition off", 100.0, 0.06, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ADVector row = makeRow();
    seedState(row, {100.0, 350.0, 0.5, 0.2});
    CellFlashState state = freshState();
    double* record = state.bypassPointFor(static_cast<int>(state.stablePoint.size()));
    record[0] = 0.5;
    record[1] = c.referenceP;
    record[2] = 0.5 + c.dz;
    record[3] = 0.2;
    record[4] = 0.3;
    Statistics& stats = Statistics::instance();
    const int tests = stats.stabilityTests, bypassed = stats.bypassedStabilityTests, calls = flash->calls;
    int status = 1;
    double work = 0.0;
    fluid.computePhaseState(row.begin, &state, 0, &status, &work);
    EXPECT_EQ(stats.stabilityTests - tests, 1);
    EXPECT_EQ(stats.bypassedStabilityTests - bypassed, c.bypassed ? 1 : 0);
    EXPECT_EQ(flash->calls - calls, c.bypassed ? 0 : 1);
    EXPECT_EQ(status, c.bypassed ? 1 : 0);
  }
}

// Wells get a copy without the table and the by-pass, with the source's
// maps, that outlives its source.
TEST(CompositionalFluid, WellCopyHasNoTableNorBypass) {
  installCompositional(5);
  auto source = std::make_unique<CompositionalFluid>();
  source->csat = std::make_unique<FixedTable>();
  source->useTable = true;
  source->viscosityMap[0] = L().np + 2;
  auto copy = createFluidCopy(*source, 0);
  auto& c = static_cast<CompositionalFluid&>(*copy);
  EXPECT_TRUE(source->bypassFlash);
  EXPECT_FALSE(c.bypassFlash);
  EXPECT_FALSE(c.useTable);
  EXPECT_EQ(c.csat, nullptr);
  EXPECT_EQ(c.viscosityMap, source->viscosityMap);
  EXPECT_NE(c.flash, source->flash);
  source.reset();
  useClosedForm(c);
  ADVector row = makeRow();
  seedState(row, {60.0, 350.0, 0.5, 0.2});
  CellFlashState state = freshState();
  int status = -1;
  c.computeProperties(row.begin, &state, 0, &status);
  EXPECT_EQ(status, 2);
}

TEST(CompositionalFluid, PropertiesSelectionAndPressureGrid) {
  installCompositional();
  {
    CompositionalFluid fluid;
    const std::vector<int> eos(2, L().np + 1);
    EXPECT_EQ(fluid.densityMap, eos);
    EXPECT_EQ(fluid.viscosityMap, eos);
    EXPECT_EQ(fluid.fugacityMap, eos);
  }
  FluidInputData& f = getGlobalData().fluid;
  f.propertySelection = {{0, 1, 0}, {1, 1, 2}, {-1, -1, -1}};
  {
    CompositionalFluid fluid;  // no tables: the rows choose
    EXPECT_EQ(fluid.viscosityMap, std::vector<int>({L().np + 2, L().np + 2}));
    EXPECT_EQ(fluid.densityMap, std::vector<int>({L().np + 1, L().np + 2}));
  }
  f.gasPvt.setTable({10, 0.02, 0.01, 15, 0.015, 0.012, 300, 0.004, 0.02}, "PVDG");
  f.oilPvt.setTable({20, 1.02, 1.0, 400, 1.00, 1.1}, "PVDO");
  f.gasPvtGiven = f.oilPvtGiven = true;
  CompositionalFluid fluid;
  EXPECT_EQ(fluid.densityMap, std::vector<int>({0, 1}));
  ASSERT_EQ(fluid.pressureGridCount, 79);
  EXPECT_DOUBLE_EQ(fluid.pressureGrid.front(), 10.0);
  EXPECT_DOUBLE_EQ(fluid.pressureGrid[1], 15.0);
  EXPECT_DOUBLE_EQ(fluid.pressureGrid.back(), 400.0);
  EXPECT_NE(dynamic_cast<PVTPhase*>(fluid.models[0].get()), nullptr);
}

TEST(CompositionalFluid, FactoryCodes) {
  struct Case {
    int code;
    bool bypass;
  };
  for (const Case& c : {Case{0, false}, Case{4, true}, Case{5, true}}) {
    SCOPED_TRACE(c.code);
    installCompositional(c.code);
    getGlobalData().fluid.flashBypass = true;  // BYPASS 1
    auto fluid = createFluid(c.code);
    ASSERT_EQ(fluid->classKind, Fluid::COMPOSITIONAL);
    EXPECT_EQ(fluid->flashOption(), c.bypass ? 1 : 0);
    EXPECT_EQ(getGlobalData().fluid.flashBypass, c.bypass);  // no by-pass statistics otherwise
  }
  installCompositional(3);
  EXPECT_FATAL(createFluid(3), 1, "KVALUE flash was chosen but K-Values tables were not provided");
  installCompositional(6);
  EXPECT_FATAL(CompositionalFluid(), 1, "Unsupported fluid model 6");
}
