/*
 * Checks the kinetic rate laws one at a time against formulas written out in the tests, then the
 * stores of precipitated salt that belong to the ionic strength law. The fixtures fill one row of
 * unknowns and the shared reaction data, call a law directly and compare its value and, for
 * several laws, its derivatives. Activities are an array of their own, so a test can move the
 * saturation ratio without touching the concentrations. For salt, the rate and shares are computed
 * first and the mineral update then draws on the stores or fills them, in the end through the
 * sub-problem that walks over the cells.
 */
#include "chemistry_fixture.h"
#include "support/test_support.h"
#include "reactions/KineticRateLaw.h"
#include "reactions/ReactionPropertyModel.h"
#include "reactions/ReactionSystem.h"
#include "model/StateSnapshot.h"
#include "simulation/SubProblem.h"
#include "model/UnknownSet.h"

namespace {
// Oil 0 and water 1: H2O, CO2 | H+, HCO3-, Ca++ | calcite. Kinetic reaction 0:
// calcite + H+ -> Ca++ + HCO3- in the water.
class CalciteRate : public ChemistryTest {
 public:
  // Sets a state in which calcite dissolves: Q = 2e-3 * 1e-3 / 1e-3 = 2e-3 lies below K = 1e-2.
  // CutoffsAndDirections calls this again before each case, so a value that a case changes has to
  // be set here.
  void SetUp() override {
    configure(2, 3, 2, 1, 1, 0);
    ReactionData& r = data();
    // Each entry is phase, species, coefficient; phase -1 stands for the solids.
    setReaction(0, {{-1, 0, -1}, {1, 2, -1}, {1, 4, 1}, {1, 3, 1}});
    r.kineticTypes = {0};
    MineralRateRecord e;
    e.solid = 0;
    e.lnK = std::log(1e-2);
    e.k = 0.3;
    e.Ea = 20.0;
    e.hPlusExponent = 0.5;
    e.areaMode = 1;
    e.direction = 0;
    // A mode of 0 would switch the rate off, as the first cut-off case shows.
    e.saturationMode = -1;
    r.mineralDissolutionData = {e};
    r.mineralSpecificAreas = {0.7};
    r.mineralInitialConcentrations = {4.0};
    // Covers the fluid species and the solid, 5 + 1 entries, because a used-up species and a
    // used-up solid can both stop the rate.
    r.kineticRateCutoff.assign(NC + ns, 1e-6);
    r.hPlusIndex = 2;
    r.solidEra.build(r, NC, np);
    at(L->SAT + W) = 0.5;
    at(L->TEMP) = 320.0;
    at(L->DENSITY + W) = 55.0;
    at(L->SOLIDS) = 2.0;
    const double x[5] = {0.95, 0.01, 1e-3, 2e-3, 1e-3};
    for (int k = 0; k < NC; ++k) xcp(W, k) = x[k];
    setActivities(false);
  }
  // Activities: the water-phase concentrations (or their logarithms), unit solids.
  void setActivities(bool logs) {
    // Laid out phase by phase, NC entries each, with the solids last, so the water's block starts
    // at W * NC.
    acts.assign(static_cast<size_t>(np) * NC + ns, ADScalar(0.0));
    ReactionPropertyModel().computePhaseTerms(row.begin, acts.begin, {W}, logs);
  }
  // The switch and the activities have to change together, since the law reads acts as logarithms
  // when rxnSwitch4 is set. Computing the activities anew on each call lets changes in the row,
  // and the derivatives seeded there, reach the rate.
  double rate(bool logs = false) {
    data().rxnSwitch4 = logs;
    setActivities(logs);
    law.computeRate(row.begin, out, 0, 0, water, acts.begin);
    return out.val;
  }
  MineralRateRecord& record() { return data().mineralDissolutionData[0]; }
  const int water = statusOf({1, 2});
  MineralDissolutionRateLaw law;
  ADVector acts;
  ADScalar out;
};
}  // namespace

TEST_F(CalciteRate, DissolutionFollowsTheSaturationRatio) {
  // Q / K = 2e-3 / 1e-2 = 0.2 leaves a driving factor of 0.8. The other factors are the saturation
  // 0.5, the specific area 0.7, the part of the initial calcite still there (2.0 / 4.0) and the H+
  // activity to the power 0.5. The water density does not enter.
  const double Q = 1e-3 * 2e-3 / 1e-3, K = 1e-2;
  const double A = std::exp(-20.0 / kGasConstant * (1 / 320.0 - 1 / 298.15));
  const double expected = 0.3 * A * 0.5 * 0.7 * (1 - Q / K) * (2.0 / 4.0) * std::sqrt(1e-3);
  EXPECT_NEAR(rate(), expected, 1e-15);
  // The logarithmic form is the same law.
  EXPECT_NEAR(rate(true), expected, 1e-15);
}

TEST_F(CalciteRate, DerivativesMatchDifferences) {
  const std::vector<int> slots = {L->SAT + W, L->TEMP, L->SOLIDS, L->xcp(W, 2), L->xcp(W, 3), L->xcp(W, 4)};
  for (bool logs : {false, true}) {
    SCOPED_TRACE(logs);
    // The activities are rebuilt inside the lambda, so the slopes by concentration include the
    // path through them.
    expectDerivatives(slots, [&] {
      rate(logs);
      return out;
    });
  }
}

// The switches that stop or clip the rate, each from the dissolving state
// (positive rate) or a supersaturated one (negative rate).
TEST_F(CalciteRate, CutoffsAndDirections) {
  struct Case {
    const char* what;
    bool supersaturated;
    std::function<void(CalciteRate&)> change;
    int sign;  // of the rate that results: -1, 0, 1
  } cases[] = {
      {"equilibrium mode off", false, [](CalciteRate& t) { t.record().saturationMode = 0; }, 0},
      {"saturation at the minimum", false, [](CalciteRate& t) { t.at(t.L->SAT + t.W) = 0.01; }, 0},
      {"direction -1 stops precipitation", true, [](CalciteRate& t) { t.record().direction = -1; }, 0},
      {"direction 0 keeps it", true, [](CalciteRate& t) { t.record().direction = 0; }, -1},
      {"direction 1 stops dissolution", false, [](CalciteRate& t) { t.record().direction = 1; }, 0},
      {"used-up species stops it", true,
       [](CalciteRate& t) {
         // The limit sits at 0.98 of the cut-off: 0.98e-6 stops precipitation, 0.981e-6 in the
         // next case does not. Direction 1 blocks dissolution only, so it is not what stops the
         // rate here.
         t.record().direction = 1;
         t.xcp(t.W, 4) = 0.98 * 1e-6;
       },
       0},
      {"just above the cut-off", true,
       [](CalciteRate& t) {
         t.record().direction = 1;
         t.xcp(t.W, 4) = 0.981 * 1e-6;
       },
       -1},
      {"negative concentration", true,
       [](CalciteRate& t) {
         // A negative concentration does not count as used up, although it lies below the cut-off.
         t.record().direction = 1;
         t.xcp(t.W, 4) = -1e-9;
       },
       -1},
      {"solid below its cut-off stops dissolution", false, [](CalciteRate& t) { t.at(t.L->SOLIDS) = 0.9e-6; }, 0},
      {"but not precipitation", true, [](CalciteRate& t) { t.at(t.L->SOLIDS) = 0.9e-6; }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the previous case, whose changes to the record and the row would otherwise carry
    // over.
    SetUp();
    c.change(*this);
    for (bool logs : {false, true}) {
      data().rxnSwitch4 = logs;
      setActivities(logs);
      // Supersaturation through the activities alone, so that the
      // concentrations decide the cut-off.
      if (c.supersaturated) acts[W * NC + 4] = logs ? std::log(1.0) : 1.0;
      // Called directly, because rate() would overwrite the raised calcium activity. With that
      // activity at 1, Q = 2e-3 * 1 / 1e-3 = 2 and Q / K = 200, so 1 - Q / K is negative.
      law.computeRate(row.begin, out, 0, 0, water, acts.begin);
      EXPECT_EQ((out.val > 0) - (out.val < 0), c.sign) << out.val << " logs " << logs;
      if (c.sign == 0) {
        // A stopped rate must be a plain 0, with no slope of the running law left in it.
        EXPECT_TRUE(out.isConstant());
      }
    }
  }
}

TEST_F(CalciteRate, MissingKineticSolidEndsTheRun) {
  // The table is looked up by status; -1 under the status that rate() passes marks the calcite as
  // absent.
  data().solidEra.m_pSolidColIndex[water] = {-1};
  EXPECT_FATAL(rate(), -1, "Error: kinetic solids should always be present.");
  // At the minimum saturation the solid is not even looked at.
  at(L->SAT + W) = 0.01;
  // The saturation test has to come before the solid lookup, or a cell with next to no water would
  // end the run.
  EXPECT_EQ(rate(), 0.0);
}

// The elementary law and the variable-surface law on A + B -> C.
TEST_F(ChemistryTest, MassActionLaws) {
  configure(3, 0, 2, 1, 2, 0);
  ReactionData& r = data();
  // The coefficients are also the exponents of the mole fractions: 0.1 / 0.3 / 0.2^2 = 8.33 for
  // the values below.
  setReaction(0, {{1, 0, -1}, {1, 1, -2}, {1, 2, 1}});
  setReaction(1, {{1, 0, -1}, {1, 1, -2}, {1, 2, 1}});
  // The type picks both the law and the array of its record: 2 reads elementaryRateData, 3
  // anorthiteSurfaceData. Each reaction is the first of its type, so both use record 0.
  r.kineticTypes = {2, 3};
  r.elementaryRateData = {{0, 0.2, 30.0}};
  r.anorthiteSurfaceData = {{0, 0.2, 0.0}};
  r.mineralInitialConcentrations = {5.0};
  // Has to follow the kinetic types, from which the record indices are worked out.
  setupReactionData(r, NC, np, 1, {});
  at(L->SAT + W) = 0.4;
  at(L->DENSITY + W) = 50.0;
  at(L->TEMP) = 298.15;
  at(L->SOLIDS) = 2.5;
  xcp(W, 0) = 0.3;
  xcp(W, 1) = 0.2;
  xcp(W, 2) = 0.1;
  KineticRateLaw elementary;
  AnorthiteSurfaceRateLaw surface;
  ADScalar R;
  const int status = statusOf({1});
  // Water only, at the reference temperature: the Arrhenius factor is exactly 1.
  elementary.computeRate(row.begin, R, 0, 0, status, nullptr);
  EXPECT_NEAR(R.val, 0.4 * 50.0 * 0.2 * 0.1 / 0.3 / (0.2 * 0.2), 1e-12);
  // The same product times the solid left, 2.5 / 5.0 = 0.5: 16.67 against the 33.33 of the
  // elementary law.
  surface.computeRate(row.begin, R, 1, 0, status, nullptr);
  const double atReference = R.val;
  EXPECT_NEAR(atReference, 0.5 * 0.4 * 50.0 * 0.2 * 0.1 / 0.3 / 0.04, 1e-12);
  // Away from the reference temperature the elementary law, with Ea = 30, has a temperature factor
  // too, so the derivative check below covers it.
  at(L->TEMP) = 350.0;
  surface.computeRate(row.begin, R, 1, 0, status, nullptr);
  EXPECT_EQ(R.val, atReference);  // Ea = 0: no temperature factor
  const std::vector<int> slots = {L->SAT + W, L->DENSITY + W, L->TEMP, L->SOLIDS, L->xcp(W, 0), L->xcp(W, 1)};
  expectDerivatives(slots, [&] {
    elementary.computeRate(row.begin, R, 0, 0, status, nullptr);
    return R;
  });
  expectDerivatives(slots, [&] {
    surface.computeRate(row.begin, R, 1, 0, status, nullptr);
    return R;
  });
}

TEST_F(ChemistryTest, ActivityPowerLaw) {
  configure(3, 0, 2, 1, 1, 0);
  ReactionData& r = data();
  r.kineticTypes = {1};
  AnorthiteRateRecord e;
  e.exponent = 0.4;
  e.k = 2.0;
  e.c1 = 0.5;
  e.c2 = 3.0;
  e.Ea = 15.0;
  e.species = 1;  // the activity of species 2
  e.solid = 0;
  r.anorthiteDissolutionData = {e};
  at(L->TEMP) = 310.0;
  at(L->SOLIDS) = 1.5;
  ADVector acts(static_cast<size_t>(np) * NC + ns, ADScalar(0.0));
  // The record's species number is one less than the index within the phase block, so its 1 reads
  // this entry.
  acts[W * NC + 2] = 0.25;
  AnorthiteDissolutionRateLaw law;
  ADScalar R;
  // Only the status differs between this call and the next, so the missing water phase alone gives
  // the 0.
  law.computeRate(row.begin, R, 0, 0, statusOf({0}), acts.begin);
  EXPECT_EQ(R.val, 0.0);  // no water
  law.computeRate(row.begin, R, 0, 0, statusOf({0, 1}), acts.begin);
  const double A = std::exp(-15.0 / kGasConstant * (1 / 310.0 - kInverseReferenceTemperature));
  EXPECT_NEAR(R.val, 2.0 * A * 1.5 * std::pow(0.25, 0.4) * 1.5, 1e-12);
  // The activity is a constant in acts here, so only the slopes by the row's own values are
  // checked.
  expectDerivatives({L->TEMP, L->SOLIDS}, [&] {
    law.computeRate(row.begin, R, 0, 0, statusOf({0, 1}), acts.begin);
    return R;
  });
}

namespace {
// Salt law on H2O, CO2 | Na+, Cl- (species 1 is taken as the water).
class SaltLaw : public ChemistryTest {
 protected:
  void SetUp() override {
    configure(2, 2, 2, 0, 0, 0, 0, 2);
    ReactionData& r = data();
    r.ionicStrengthLaw = true;
    r.rxnParameter = 0.01;
    // With charges of +1 and -1 and a molality m of each ion, the ionic strength is 0.5 * (m + m)
    // = m.
    r.ionCharges = {1, -1};
    setupReactionData(r, NC, np, 2, {});
    at(L->SAT + W) = 0.5;
    at(L->PV) = 2.0;
    xcp(W, 1) = 0.9;
  }
  // Molality m of each ion: ionic strength m.
  void setStrength(double m) { xcp(W, 2) = xcp(W, 3) = m * 0.9 / kWaterMolality; }
  void run() { law.computeIonicStrengthRates(row.begin, cell, statusOf({1})); }
  double share(int k) { return data().ionicRateShare[cell * NC + k]; }
  double& stored(int k) { return data().storedAmount[cell * NC + k]; }
  // The second of two cells, so that a wrong cell offset into the per-cell arrays shows.
  const int cell = 1;
  IonicStrengthRateLaw law;
};
}  // namespace

TEST_F(SaltLaw, RateAndSharesOfTheStoredSalt) {
  setStrength(10.0);  // at the maximum: a rate of 0 and full shares, salt or none
  run();
  EXPECT_EQ(data().ionicRate[cell].val, 0.0);
  EXPECT_EQ(share(2), 1.0);
  EXPECT_EQ(share(3), 1.0);
  setStrength(5.0);  // no stored salt: nothing
  // The shares of 1 left by the run before have to be cleared.
  run();
  EXPECT_EQ(data().ionicRate[cell].val, 0.0);
  EXPECT_EQ(share(2), 0.0);
  stored(2) = 1.0;
  stored(3) = 3.0;
  run();
  // Saturation 0.5, rxnParameter 0.01 and the distance from the maximum, 1 - 5 / 10 = 0.5.
  EXPECT_DOUBLE_EQ(data().ionicRate[cell].val, 0.5 * 0.01 * 0.5);
  // Each ion's share is its part of the stored salt: 1 / (1 + 3) and 3 / (1 + 3).
  EXPECT_DOUBLE_EQ(share(2), 0.25);
  EXPECT_DOUBLE_EQ(share(3), 0.75);
  EXPECT_EQ(share(0), 0.0);
}

// A step's dissolution never takes more than is stored.
TEST_F(SaltLaw, ConsumptionIsCappedAndStoresNeverGoNegative) {
  stored(2) = 1.0;
  stored(3) = 3.0;
  setStrength(1.0);
  data().rxnParameter = 100.0;
  run();
  const double R = data().ionicRate[cell].val, dt = simulationClock().timeStep;
  // Share times rate times step times the pore volume of 2.0 is what a store loses in the step.
  // Uncapped, the rate would be 0.5 * 100 * (1 - 1 / 10) = 45 and this store's loss 0.25 * 45 *
  // 2.0 = 22.5 per unit of time.
  EXPECT_DOUBLE_EQ(share(2) * R * dt * 2.0, 1.0);
  EXPECT_DOUBLE_EQ(share(3) * R * dt * 2.0, 3.0);
  std::vector<double> old(L->total, 0.0);
  // Water both at the step start and now, so the update consumes salt instead of storing dissolved
  // moles.
  old[L->SAT + W] = 0.5;
  data().updateMinerals(row.begin, old.data(), cell);
  // Compared exactly: rounding in the consumption must not leave a small negative store.
  EXPECT_EQ(stored(2), 0.0);
  EXPECT_EQ(stored(3), 0.0);
}

TEST_F(SaltLaw, VanishedWaterStoresTheDissolvedMoles) {
  std::vector<double> old(L->total, 0.0);
  for (int k = 0; k < NC; ++k) old[L->COMP_MOLES + k] = k + 1.0;
  // Storing takes three things: the law switched on, water at the step start and a saturation of
  // exactly 0 now. A saturation of 1e-12 still counts as water. The gain of 3.0 is what species 2
  // held at the step start.
  struct Case {
    bool law;
    double before, now;
    double gained;
  } cases[] = {{true, 0.2, 0.0, 3.0}, {true, 0.2, 1e-12, 0.0}, {false, 0.2, 0.0, 0.0}, {true, 0.0, 0.0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    data().ionicStrengthLaw = c.law;
    stored(2) = 0.0;
    old[L->SAT + W] = c.before;
    at(L->SAT + W) = c.now;
    data().updateMinerals(row.begin, old.data(), cell);
    EXPECT_EQ(stored(2), c.gained);
  }
}

namespace {
// Stubs for the solver steps, so that the updateMinerals of SubProblem can be called without
// assembling or solving anything.
struct IdleProblem : SubProblem {
  using SubProblem::SubProblem;
  bool checkConvergence(double) override { return true; }
  void assemble(double) override {}
  void setupSystem() override {}
  void resetSystem() override {}
  double getMaxCfl() override { return 0.0; }
  bool solveAndUpdate(double) override { return true; }
  void beginStep() override {}
  void acceptStep(double) override {}
};
}  // namespace

// After a converged step the driver hands every cell its own rows, now and at
// the step start: only the cell whose water vanished stores its moles.
TEST_F(SaltLaw, DriverUpdatesEveryCellFromItsOwnRows) {
  UnknownSet set;
  set.blocks.resize(1);
  UnknownBlock& b = set.blocks[0];
  // Both cells lie in one flat array, L->total values apart, in the current unknowns as in the
  // snapshot.
  b.blockCount = 2;
  b.width = L->total;
  b.values.assign(2 * static_cast<size_t>(L->total), ADScalar(0.0));
  StateSnapshot start;
  start.buffers.emplace_back(2, L->total);
  double* old = start.buffers[0].values.data;
  std::fill(old, old + 2 * L->total, 0.0);
  for (int c = 0; c < 2; ++c) {
    old[c * L->total + L->SAT + W] = 0.4;
    // The cells hold 5.0 and 6.0 moles, so a row taken from the wrong cell changes the stored
    // amount.
    old[c * L->total + L->COMP_MOLES + 2] = 5.0 + c;
    b.values[c * L->total + L->SAT + W] = c == 1 ? 0.0 : 0.3;
  }
  IdleProblem problem(nullptr, 0, nullptr, &set, &start);
  problem.updateMinerals(data());
  EXPECT_EQ(data().storedAmount[0 * NC + 2], 0.0);
  EXPECT_EQ(data().storedAmount[1 * NC + 2], 6.0);
}

TEST(Arrhenius, ExactlyOneAtTheReferenceTemperature) {
  ADScalar T(298.15);
  T.makeIndependent(0);
  const ADScalar A = arrheniusFactor(T, 50.0);
  // Compared exactly: 1 / T and the inverse reference temperature have to cancel to the last bit.
  EXPECT_EQ(A.val, 1.0);
  // The slope is A * Ea / (R * T^2), with A = 1 here.
  EXPECT_DOUBLE_EQ(A.derivative(0), 50.0 / kGasConstant / (298.15 * 298.15));
}
