// The adaptive-implicit controller: CFL numbers, the limit schedule, the
// selection of implicit levels under each scheme, the growth cap and the
// extension of implicit cells to their neighbours.
#include <gtest/gtest.h>

#include "fakes.h"
#include "flow_fixture.h"
#include "simulation/AimController.h"
#include "fluid/FluidCellEvaluations.h"
#include "model/StateSnapshot.h"
#include "support/test_support.h"

namespace {
constexpr int kAim = 0, kImpes = 1, kFim = 2, kFaim = 3;

struct AimTest : FlowLayoutFixture {
  void SetUp() override {
    FlowLayoutFixture::SetUp();
    resetRun({{1}});
    getGlobalData().wellObjects.clear();
    getGlobalData().grid.connections.clear();
  }
  void TearDown() override {
    getGlobalData().wellObjects.clear();
    getGlobalData().grid.connections.clear();
    FlowLayoutFixture::TearDown();
  }
  // A controller over n cells under the given scheme.
  std::unique_ptr<AimController> make(int n, int scheme) {
    processCellCount() = n;
    set = cells(static_cast<size_t>(n));
    ControlInputData& c = getGlobalData().control;
    c.implicitScheme = scheme;
    auto a = std::make_unique<AimController>(&set, &start, &formulation);
    a->setup(n);
    return a;
  }
  UnknownSet set;
  StateSnapshot start;
  FakeFormulation formulation;
};

void addConnection(int a, int b) {
  ConnectionFluxStencil c;
  c.resize(2);
  c.indices[0] = a;
  c.indices[1] = b;
  getGlobalData().grid.connections.push_back(c);
}
}  // namespace

TEST_F(AimTest, LimitScheduleAndTheFimDefaults) {
  ControlInputData& c = getGlobalData().control;
  c.CFL_LIMIT_MIN = 1;
  c.CFL_LIMIT_MAX = 3;
  c.CFL_LIMIT_INC = 0.5;
  auto a = make(3, kFim);
  std::vector<double> limits;
  for (int i = 0; i < 6; ++i) {
    captured([&] { a->printStepSummary(); });
    limits.push_back(a->cflLimit);
  }
  EXPECT_EQ(limits, (std::vector<double>{1.0, 1.5, 2.0, 2.5, 3.0, 3.0}));
  // FIM: no selection, no cap, yet every step is counted with all cells implicit.
  EXPECT_EQ(a->portionRank, -1);
  double m = 2.0;
  a->limitMultiplier(1.0, m);
  EXPECT_EQ(m, 2.0);
  Statistics::instance().stepsPerformed = 1;
  EXPECT_FALSE(a->selectImplicitCells());
  EXPECT_EQ(a->countedSteps, 1);
  EXPECT_EQ(a->sumImplicitCells, 3);
  EXPECT_EQ(a->sumImplicitVariables, 3 * AimController::fullLevel());
  Statistics::instance().stepsPerformed = 0;
}

TEST_F(AimTest, ComponentCflIsTheLargerFlowOverTheMoles) {
  const PropertyLayout& L = propertyLayout();
  getGlobalData().control.fluidModel = 0;
  getGlobalData().control.cflFlowType = 2;  // both directions
  auto a = make(1, kAim);
  slot(set, 0, L.COMP_MOLES) = ADScalar(2.0);
  slot(set, 0, L.COMP_MOLES + 1) = ADScalar(1e-5);  // too few moles: not counted
  double* t = a->table();
  t[0] = 3.0;                   // inflow of component 0
  t[L.np + L.nc] = 5.0;         // outflow of component 0
  t[1] = t[L.np + L.nc + 1] = 100.0;
  a->phaseCfl = false;
  a->computeCellCfl(&set.blocks[0].values[0], 0);
  EXPECT_DOUBLE_EQ(a->cfl[0], 2.5);
  EXPECT_DOUBLE_EQ(t[0], 2.5);
  EXPECT_DOUBLE_EQ(t[1], 0.0);
}

TEST_F(AimTest, PortionRankCapsTheGrowth) {
  ControlInputData& c = getGlobalData().control;
  c.FIM_PORTION = 0.9;
  c.CFL_LIMIT_MIN = 2;
  c.CFL_LIMIT_INC = 0;
  auto a = make(1000, kAim);
  EXPECT_EQ(a->portionRank, 99);
  a->cflLimit = 2.0;
  for (int i = 0; i < 1000; ++i) a->cfl[i] = 1000.0 - i;  // the 100th smallest is 100
  double m = 10.0;
  a->limitMultiplier(1.0, m);
  EXPECT_DOUBLE_EQ(m, 0.02);
  EXPECT_DOUBLE_EQ(a->scaledLimit, 2.0);
  // The selection at the next step of length 0.5: threshold 4.
  Statistics::instance().stepsPerformed = 1;
  simulationClock().timeStep = 0.5;
  EXPECT_TRUE(a->selectImplicitCells());
  EXPECT_EQ(a->implicitCells, 996);  // CFL numbers 5 .. 1000
  EXPECT_EQ(a->levels[999], a->reducedLevel);
  EXPECT_EQ(a->levels[0], AimController::fullLevel());
  Statistics::instance().stepsPerformed = 0;
}

TEST_F(AimTest, ImpesStartsReducedAndCapsByTheLargestCfl) {
  ControlInputData& c = getGlobalData().control;
  c.CFL_LIMIT_MIN = 1;
  c.CFL_LIMIT_INC = 0;
  auto a = make(4, kImpes);
  EXPECT_EQ(a->levels, std::vector<int>(4, 1));
  EXPECT_EQ(a->implicitCells, 0);
  a->cflLimit = 1.0;
  a->maxCfl = 4.0;
  double m = 2.0;
  a->limitMultiplier(1.0, m);
  EXPECT_DOUBLE_EQ(m, 0.25);
  a->maxCfl = 0.0;  // infinite quotient: unchanged
  m = 2.0;
  a->limitMultiplier(1.0, m);
  EXPECT_DOUBLE_EQ(m, 2.0);
}

TEST_F(AimTest, FaimKeepsPerforatedCellsFullAndExtensionPromotesNeighbours) {
  auto w = std::make_unique<FakeWell>();
  w->perforationCells = {0};
  getGlobalData().wellObjects.push_back(std::move(w));
  for (int i = 0; i + 1 < 5; ++i) addConnection(i, i + 1);
  getGlobalData().control.EXTENDED_IMP = 2;
  auto a = make(5, kFaim);
  const int F = AimController::fullLevel();
  captured([&] { a->printStepSummary(); });  // marks the perforated cell
  EXPECT_EQ(a->cfl[0], 10000.0);
  a->scaledLimit = 1.0;
  Statistics::instance().stepsPerformed = 1;
  simulationClock().timeStep = 1.0;
  EXPECT_TRUE(a->selectImplicitCells());
  // Cell 0 (perforated) is full; rounds 1 and 2 promote cells 1 and 2, not 3.
  EXPECT_EQ(a->levels, (std::vector<int>{F, F, F, 1, 1}));
  EXPECT_EQ(a->implicitCells, 3);
  Statistics::instance().stepsPerformed = 0;
}

TEST_F(AimTest, ReducedLevelsNeedTheNaturalController) {
  auto a = make(2, kImpes);
  EXPECT_FATAL(a->freezeCells(), 1, "is not supported for current nonlinear formulation");
}

namespace {
struct CountingFluid : FluidCellEvaluations {
  void density(ADScalar*, int) override { ++densities; }
  void computeMobilities(ADScalar*, const std::vector<int>&) override { ++mobilities; }
  void computeMobilitiesForCell(ADScalar*, const std::vector<int>&) override { ++cellMobilities; }
  void computeFugacities(ADScalar*, double, double) override { ++fugacities; }
  int densities = 0, mobilities = 0, cellMobilities = 0, fugacities = 0;
};
}  // namespace

// Level 1 freezes the compositions and the molar densities at their
// step-start values, keeps the mass densities' derivatives with respect to
// the pressure unknown only, and takes the step-start mobilities; the
// restore brings back every frozen and copied slot exactly.
TEST_F(AimTest, NaturalControllerFreezesAndRestoresTheExplicitSlots) {
  const PropertyLayout& L = propertyLayout();
  processCellCount() = 1;
  getGlobalData().control.implicitScheme = kImpes;
  set = cells(1, 2);
  set.addRange(0, 0, 1);
  set.finalizeLayout({{0}});
  start.allocate(set);
  ADScalar u[6];
  for (int j = 0; j < 6; ++j) {
    u[j] = ADScalar(1.0);
    u[j].makeIndependent(j);
  }
  ADScalar& x = slot(set, 0, L.xcp(1, 0));
  x = 2.0 * u[1];
  ADScalar& rho = slot(set, 0, L.MASS_DENSITY);
  rho = u[0] + u[1] + u[5];
  slot(set, 0, L.MOBILITY) = 3.0 * u[1];
  start.save(set);
  start.buffers[0].values[L.xcp(1, 0)] = 0.25;
  start.buffers[0].values[L.MOBILITY] = 0.5;
  NaturalAimController a(&set, &start, &formulation);
  a.setup(1);
  a.freezeExplicitVariables(1, 0, nullptr);
  EXPECT_EQ(x.val, 0.25);
  EXPECT_TRUE(x.isConstant());
  EXPECT_EQ(rho.derivative(0), 1.0);
  EXPECT_EQ(rho.derivative(1), 0.0);
  EXPECT_EQ(rho.derivs.size(), 1u);
  EXPECT_EQ(slot(set, 0, L.MOBILITY).val, 0.5);
  a.restoreExplicitVariables(1, 0, nullptr);
  EXPECT_EQ(x.val, 2.0);
  EXPECT_EQ(x.derivative(1), 2.0);
  EXPECT_EQ(rho.derivative(5), 1.0);
  EXPECT_EQ(rho.derivative(1), 1.0);
  EXPECT_EQ(slot(set, 0, L.MOBILITY).val, 0.5);  // kept as the freeze gave it

  // Above the phase count: the unflagged compositions are frozen and the
  // fluid recomputes fugacities, densities and mobilities from them.
  CountingFluid fluid;
  a.fluid = &fluid;
  getGlobalData().statusSet.statusPhases = {{0}, {1}, {0, 1}, {}};
  set.blocks[0].status[0] = 2;
  const uint8_t flags[2] = {1, 0};
  slot(set, 0, L.ZC) = 0.7;
  a.freezeExplicitVariables(L.np + 1, 0, flags);
  EXPECT_EQ(slot(set, 0, L.ZC).val, 0.7);  // flagged: left implicit
  EXPECT_EQ(fluid.fugacities, 1);
  EXPECT_EQ(fluid.densities, 2);
  EXPECT_EQ(fluid.mobilities, 1);
  a.restoreExplicitVariables(L.np + 1, 0, flags);
  getGlobalData().statusSet.statusPhases.clear();
}

// FAIM with four components in two phases (full level 4, reduced level 3):
// a cell over the threshold starts at the phase count and each component
// over it adds one implicit unknown and is flagged; the flags become, per
// primary unknown of the cell's status, the ones the explicit treatment does
// not freeze. Pins components over the threshold being the implicit ones
// (not the frozen ones), and their unknowns being ordered first.
TEST_F(AimTest, FaimFlagsTheComponentsOverTheThresholdAndTheirUnknowns) {
  computePropertyLayout(propertyLayout(), 4, 2, 4, 0, 0, 0, 0, 0);
  const PropertyLayout& L = propertyLayout();
  ControlInputData& c = getGlobalData().control;
  c.implicitScheme = kFaim;
  c.IMPVARS = 3;
  processCellCount() = 4;
  // One two-phase status with the natural unknowns: pressure, one
  // saturation, then the first phase's compositions of components 1 .. 3
  // (the first two primary) and the second phase's (secondary).
  StatusTable t;
  t.blockCount = 4;
  t.statusCount = 1;
  t.width = L.total;
  t.table.assign(static_cast<size_t>(L.total), -1);
  int n = 0;
  t.table[L.PRES] = n++;
  t.table[L.SAT] = n++;
  for (int p = 0; p < 2; ++p)
    for (int k = 1; k < 4; ++k) t.table[L.xcp(p, k)] = n++;
  t.unknownCount = {n};
  set = UnknownSet{};
  set.addBlockKind(t);
  getGlobalData().statusSet.statusPhases = {{0, 1}};
  NaturalAimController a(&set, &start, &formulation);
  a.setup(4);
  ASSERT_EQ(a.reducedLevel, 3);
  const double over = 2.0, under = 0.5;
  const double comps[4][3] = {{under, over, under}, {over, under, over}, {under, under, under}, {}};
  for (int i = 0; i < 4; ++i) {
    a.cfl[i] = i == 3 ? under : over;
    for (int k = 1; k < 4; ++k) a.flowTable[static_cast<size_t>(i) * a.tableWidth + k] = comps[i][k - 1];
  }
  a.scaledLimit = 1.0;
  Statistics::instance().stepsPerformed = 1;
  simulationClock().timeStep = 1.0;
  EXPECT_TRUE(a.selectImplicitCells());
  Statistics::instance().stepsPerformed = 0;
  EXPECT_EQ(a.levels, (std::vector<int>{3, 4, 2, 1}));
  EXPECT_EQ(std::vector<uint8_t>(a.flagsOf(0), a.flagsOf(0) + 4), (std::vector<uint8_t>{0, 0, 1, 0}));
  EXPECT_EQ(a.implicitVariables, 10);
  // Cell 0 keeps component 2 implicit: its composition (place 3) stays
  // flagged, component 1's (place 2) is frozen. Level 2 and 1 freeze every
  // composition; the full level freezes nothing.
  const uint8_t* f = a.implicitVariableFlags(4);
  EXPECT_EQ(std::vector<uint8_t>(f, f + 16),
            (std::vector<uint8_t>{1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0}));
  getGlobalData().statusSet.statusPhases.clear();
}
