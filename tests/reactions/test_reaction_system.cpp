/*
 * Checks how the reaction system turns reactions into equations: equilibrium residuals, kinetic
 * rates, solid rows, sources, and the rows that replace the aqueous ones where the water is gone.
 * The order of calls matters. The data setup comes first, computeReactionRates then writes
 * residuals and rates into the cell's row, assembleSolidAccumulation starts the solid's row, and
 * addReactionSources adds stoichiometry times rate to it. One test joins these calls into whole
 * time steps and compares them with an exact decay. Others cover the setup, the choice of activity
 * model and a deck that names a missing solid.
 */
#include "chemistry_fixture.h"
#include "reactions/ReactionSystem.h"
#include "support/test_support.h"

namespace {
// Oil 0 and water 1; species A, B | C, D | solid S; two cells.
//   equilibrium r0: C = D, K = 10      kinetic r1: A -> S (elementary law)
class ReactiveCell : public ChemistryTest {
 public:
  void SetUp() override {
    configure(2, 2, 2, 1, 1, 1, 0, 2);
    ReactionData& r = data();
    r.equilibriumLogK = {std::log(10.0)};
    setReaction(0, {{1, 2, -1}, {1, 3, 1}});
    // The coefficient -1 of A is also its exponent in the rate, so R = 0.6 * 50 * 0.3 / 0.2 = 45;
    // the solid adds no factor.
    setReaction(1, {{1, 0, -1}, {-1, 0, 1}});
    // Equilibrium reactions come first in the stoichiometry, but this list counts the kinetic ones
    // alone: its entry 0 belongs to reaction 1.
    r.kineticTypes = {2};
    r.elementaryRateData = {{0, 0.3, 0.0}};
    // Starts at 0, so that the 1.0 expected later must come from the evaluation.
    r.equilibriumScale.assign(2, 0.0);
    setupReactionData(r, NC, np, 2, {});
    system.createPropertyModel();  // the model follows the reaction model set above
    at(L->SAT + W) = 0.6;
    at(L->DENSITY + W) = 50.0;
    at(L->TEMP) = 298.15;
    at(L->PV) = 2.0;
    at(L->SOLIDS) = 3.0;
    const double x[4] = {0.2, 0.7, 0.01, 0.05};
    for (int k = 0; k < NC; ++k) xcp(W, k) = x[k];
    rows.assign(NC + ns, ADScalar(0.0));
    scales.assign(NC + ns, 0.0);
    old.assign(L->total, 0.0);
  }
  ADScalar& residual() { return at(L->EQUIL_REACTIONS); }
  ADScalar& kineticRate() { return at(L->KINETIC_RATES); }
  const int status = statusOf({1, 2});  // water and the solid
  // Constructed with the fixture, before SetUp fills the reaction data, which is why SetUp has the
  // property model created anew.
  ReactionSystem system;
  ADVector rows;
  std::vector<double> scales, old;
};
}  // namespace

TEST_F(ReactiveCell, EquilibriumResidualIsLogActivityProductOverK) {
  for (bool logs : {false, true}) {
    SCOPED_TRACE(logs);
    data().rxnSwitch4 = logs;
    system.computeReactionRates(row.begin, 0, status);
    // ln 5 - ln 10 = ln 0.5, about -0.69: negative while there is too little D for equilibrium.
    EXPECT_NEAR(residual().val, std::log(0.05 / 0.01) - std::log(10.0), 1e-14);
    EXPECT_EQ(data().equilibriumScale[0], 1.0);
    // At equilibrium the sum of nu ln a is ln K.
    xcp(W, 3) = 10.0 * 0.01;
    system.computeReactionRates(row.begin, 0, status);
    EXPECT_NEAR(residual().val, 0.0, 1e-14);
    expectDerivatives({L->xcp(W, 2), L->xcp(W, 3)}, [&] {
      system.computeReactionRates(row.begin, 0, status);
      return residual();
    });
    // Puts the start value back for the second pass, which expects the same first residual.
    xcp(W, 3) = 0.05;
  }
  // An activity of exactly 0 adds nothing.
  data().rxnSwitch4 = false;
  xcp(W, 2) = 0.0;
  system.computeReactionRates(row.begin, 0, status);
  EXPECT_NEAR(residual().val, std::log(0.05) - std::log(10.0), 1e-14);
}

TEST_F(ReactiveCell, CellsWithoutReactionsKeepResidualsAndGetNoRates) {
  data().reactionCells = {true, false};
  residual() = 123.0;
  kineticRate() = 7.0;
  // The old slope has to go along with the old value, as the isConstant check below demands.
  kineticRate().makeIndependent(2);
  system.computeReactionRates(row.begin, 1, status);
  EXPECT_EQ(residual().val, 123.0);
  EXPECT_EQ(kineticRate().val, 0.0);
  EXPECT_TRUE(kineticRate().isConstant());
  // A rate is put back so that the sources stay 0 because of the cell's flag and not because the
  // rate is 0.
  kineticRate() = 7.0;
  system.addReactionSources(rows.begin, 1, row.begin, status);
  for (int i = 0; i < NC + ns; ++i) EXPECT_EQ(rows[i].val, 0.0);
}

TEST_F(ReactiveCell, SourcesAreStoichiometryTimesRatePoreVolumeAndStep) {
  // Seeded so that the source's slope by pore volume, R * dt, can be read from the row.
  at(L->PV).makeIndependent(0);
  system.computeReactionRates(row.begin, 0, status);
  const double R = kineticRate().val, dt = simulationClock().timeStep;
  EXPECT_NEAR(R, 0.6 * 50.0 * 0.3 / 0.2, 1e-12);
  system.addReactionSources(rows.begin, 0, row.begin, status);
  // The rate is per pore volume: A loses 45 * 2.0 * dt, and the solid's row gains as much.
  EXPECT_NEAR(rows[0].val, -R * 2.0 * dt, 1e-12);
  EXPECT_NEAR(rows[NC].val, R * 2.0 * dt, 1e-12);  // the solid's row
  EXPECT_EQ(rows[1].val, 0.0);
  EXPECT_NEAR(rows[NC].derivative(0), R * dt, 1e-12);
}

TEST_F(ReactiveCell, SaltLawAddsNothingWithoutKineticReactions) {
  ReactionData& r = data();
  r.nkr = 0;
  r.ionicStrengthLaw = true;
  r.ionCharges = {1, -1};
  // Run again now that the salt law is on, to size its arrays; the store can be filled only after
  // that.
  setupReactionData(r, NC, np, 2, {});
  r.storedAmount[2] = 1.0;
  system.computeReactionRates(row.begin, 0, status);
  // Without a positive rate the zero rows below would prove nothing.
  EXPECT_GT(r.ionicRate[0].val, 0.0);
  system.addReactionSources(rows.begin, 0, row.begin, status);
  for (int i = 0; i < NC + ns; ++i) EXPECT_EQ(rows[i].val, 0.0);
}

TEST_F(ReactiveCell, SolidRowsHoldTheLossOfEachSolid) {
  old[L->SOLIDS] = 3.5;
  at(L->SOLIDS).makeIndependent(1);
  system.assembleSolidAccumulation(rows.begin, row.begin, status, scales.data(), 0, old.data());
  // The bulk volume is 10, so the loss is 10 * 0.5 = 5. A loss is positive here, and the negative
  // source of a dissolving solid balances it.
  EXPECT_DOUBLE_EQ(rows[NC].val, 10.0 * (3.5 - 3.0));
  EXPECT_EQ(rows[NC].derivative(1), -10.0);
  EXPECT_EQ(scales[NC], 30.0);
  at(L->SOLIDS) = 0.0;
  system.assembleSolidAccumulation(rows.begin, row.begin, status, scales.data(), 0, old.data());
  EXPECT_EQ(scales[NC], 10.0);  // an empty solid takes the bulk volume as its scale
  // Thermal runs keep row NC for the energy: the solid's row follows it (it
  // used to land on the energy row's index and stop the run).
  getGlobalData().control.thermal = true;
  at(L->SOLIDS) = 3.0;
  // One row more than before, for the energy.
  rows.assign(NC + ns + 1, ADScalar(0.0));
  scales.assign(NC + ns + 1, 0.0);
  // A marker in the energy row, which the solid assembly must leave alone.
  rows[NC] = 7.0;
  system.assembleSolidAccumulation(rows.begin, row.begin, status, scales.data(), 0, old.data());
  EXPECT_EQ(rows[NC].val, 7.0);
  EXPECT_DOUBLE_EQ(rows[NC + 1].val, 10.0 * (3.5 - 3.0));
  // The flag sits in global data that outlives this test.
  getGlobalData().control.thermal = false;
}

TEST_F(ReactiveCell, VanishedWaterFloorsTheAqueousRows) {
  // A saturation of 1e-6 counts as vanished water. A cell without water at the step start is
  // floored as well, even if it has some now; the rows are left alone when water is there at both
  // times.
  struct Case {
    double before, now;
    bool floored;
  } cases[] = {{0.3, 1e-6, true}, {0.0, 0.2, true}, {0.2, 0.3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    SetUp();
    old[L->SAT + W] = c.before;
    at(L->SAT + W) = c.now;
    at(L->COMPONENT_BLOCK + 2) = -4.0;
    // The slope by unknown 5 shows that flooring sets the value to -15 but keeps the unknown's own
    // derivative, so the row still depends on it.
    at(L->COMPONENT_BLOCK + 2).makeIndependent(5);
    system.floorLogConcentrations(rows.begin, scales.data(), row.begin, old.data());
    EXPECT_EQ(rows[2].val, c.floored ? -15.0 : 0.0);
    EXPECT_EQ(rows[2].derivative(5), c.floored ? 1.0 : 0.0);
    // The scale is the floored value times 1e12: -15 * 1e12 = -1.5e13.
    EXPECT_EQ(scales[2], c.floored ? -1.5e13 : 0.0);
    EXPECT_EQ(rows[1].val, 0.0);  // the first two species are left alone
  }
  // Without log concentrations the rows take the water-phase concentrations.
  data().rxnMode1 = data().rxnMode2 = false;
  old[L->SAT + W] = 0.3;
  at(L->SAT + W) = 1e-6;
  system.floorLogConcentrations(rows.begin, scales.data(), row.begin, old.data());
  EXPECT_EQ(rows[3].val, 0.05);
  // The stored logarithm is floored in this mode too, although the row no longer takes its value.
  EXPECT_EQ(at(L->COMPONENT_BLOCK + 3).val, -15.0);
}

TEST_F(ReactiveCell, SolidsTakePoreVolumeAndPermeabilityFollows) {
  ReactionData& r = data();
  GlobalData& g = getGlobalData();
  r.mineralMolarVolumes = {0.01};
  // The unset marker makes the first evaluation record the solid volume as the reference instead
  // of changing the pore volume.
  r.solidVolumeReference.assign(2, kUnsetSolidVolume);
  r.referencePermX = r.referencePermY = r.referencePermZ = {100.0, 100.0};
  g.geometry.PERMX = g.geometry.PERMY = g.geometry.PERMZ = {0.0, 0.0};
  system.computeSolidPoreVolume(row.begin, 0);
  EXPECT_EQ(at(L->PV).val, 2.0);  // the first evaluation is the reference
  // Porosity is 2.0 / 10 = 0.2, so D = 0.008 / 0.64 = 0.0125 and the permeability becomes 1.25.
  // The reference permeability is multiplied by D itself, not by its ratio to a starting value.
  const double phi = 0.2, D = phi * phi * phi / ((1 - phi) * (1 - phi));
  EXPECT_DOUBLE_EQ(g.geometry.PERMX[0], D * 100.0);
  at(L->SOLIDS) = 4.0;
  at(L->SOLIDS).makeIndependent(0);
  system.computeSolidPoreVolume(row.begin, 0);
  // One more unit of solid fills 10 * 0.01 * 1.0 = 0.1 of the pore volume, which leaves 1.9 and a
  // porosity of 0.19.
  EXPECT_DOUBLE_EQ(at(L->PV).val, 2.0 - 10.0 * 0.01 * (4.0 - 3.0));
  EXPECT_DOUBLE_EQ(at(L->PV).derivative(0), -0.1);
  const double phi2 = 0.19, D2 = phi2 * phi2 * phi2 / ((1 - phi2) * (1 - phi2));
  EXPECT_DOUBLE_EQ(g.geometry.PERMZ[0], D2 * 100.0);
}

// A solid that dissolves at a rate proportional to its amount, alone in a
// closed cell: the implicit steps follow exp(-k t).
TEST_F(ChemistryTest, FirstOrderDissolutionDecaysExponentially) {
  configure(2, 0, 2, 1, 1, 0);
  ReactionData& r = data();
  // No fluid species takes part, so with unit saturation, density and initial amount the rate is
  // just k * n.
  setReaction(0, {{-1, 0, -1}});
  r.kineticTypes = {3};
  const double k = 0.5;
  r.anorthiteSurfaceData = {{0, k, 0.0}};
  r.mineralInitialConcentrations = {1.0};
  setupReactionData(r, NC, np, 1, {});
  at(L->SAT + W) = 1.0;
  at(L->DENSITY + W) = 1.0;
  at(L->TEMP) = 350.0;
  at(L->PV) = 10.0;  // equal to the bulk volume: the decay constant is k
  ADScalar& n = at(L->SOLIDS);
  n = 1.0;
  n.makeIndependent(0);
  ReactionSystem system;
  ADVector rows(NC + ns, ADScalar(0.0));
  std::vector<double> scales(NC + ns), old(L->total, 0.0);
  const int status = statusOf({1, 2}), steps = 2000;
  const double T = 2.0, dt = T / steps;
  simulationClock().timeStep = dt;
  for (int s = 0; s < steps; ++s) {
    // Set once per step, outside the Newton loop, because the iterations change n itself.
    old[L->SOLIDS] = n.val;
    for (int it = 0; it < 3; ++it) {
      system.computeReactionRates(row.begin, 0, status);
      // The rows are not cleared between iterations, so this call has to start the solid's row
      // afresh, and the source must be added after it.
      system.assembleSolidAccumulation(rows.begin, row.begin, status, scales.data(), 0, old.data());
      system.addReactionSources(rows.begin, 0, row.begin, status);
      // The row is 10 * (old - n) - 10 * k * dt * n, linear in n with slope -10 * (1 + k * dt), so
      // the first pass already gives old / (1 + k * dt). Changing only the value keeps the
      // derivative seed of n.
      n.val -= rows[NC].val / rows[NC].derivative(0);
    }
  }
  EXPECT_NEAR(n.val, std::pow(1.0 + k * dt, -steps), 1e-12);  // implicit Euler, exactly
  // With k * dt = 5e-4 the steps give 1.0005^-2000 = 0.36797 against exp(-1) = 0.36788, a gap of
  // about 9e-5.
  EXPECT_NEAR(n.val, std::exp(-k * T), 2e-4);
}

TEST_F(ChemistryTest, SetupFindsSpeciesAndFillsDefaults) {
  configure(2, 3, 2, 0, 3, 0, 0, 3);
  ReactionData& r = data();
  r.ionicStrengthLaw = true;
  r.kineticTypes = {2, 3, 2};
  // The names are matched whatever their case.
  setupReactionData(r, NC, np, 3, {"h2o", "Co2", "NA+", "H+", "CL-"});
  EXPECT_EQ(std::vector<int>({r.h2oIndex, r.co2Index, r.hPlusIndex}), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(r.reactionCells, std::vector<bool>(3, true));
  // The first two species stay plain mole fractions; the ions are carried as logarithms.
  EXPECT_EQ(r.logXcp, (std::vector<bool>{false, false, true, true, true}));
  // Three cells times five species.
  EXPECT_EQ(r.storedAmount.size(), 15u);
  EXPECT_EQ(r.ionicRate.size(), 3u);
  // Each law reads its own records in deck order.
  EXPECT_EQ(r.kineticRecordIndex, (std::vector<int>{0, 0, 1}));
}

TEST_F(ChemistryTest, MixedLawsReadTheirOwnRecords) {
  configure(2, 0, 2, 1, 3, 0);
  ReactionData& r = data();
  for (int i = 0; i < 3; ++i) setReaction(i, {{1, 0, 1}});
  r.kineticTypes = {2, 3, 2};
  // The third reaction is the second of type 2 and so takes the second record. An index by
  // reaction number would run past the end of this array.
  r.elementaryRateData = {{0, 1.0, 0.0}, {0, 5.0, 0.0}};
  r.anorthiteSurfaceData = {{0, 3.0, 0.0}};
  r.mineralInitialConcentrations = {2.0};
  setupReactionData(r, NC, np, 1, {});
  at(L->SAT + W) = 1.0;
  at(L->DENSITY + W) = 1.0;
  at(L->TEMP) = 298.15;
  at(L->SOLIDS) = 2.0;
  xcp(W, 0) = 0.5;
  ReactionSystem system;
  system.computeReactionRates(row.begin, 0, statusOf({1, 2}));
  EXPECT_DOUBLE_EQ(at(L->KINETIC_RATES).val, 0.5);
  // 3.0 * 0.5 * (2.0 / 2.0): the surface law's own constant, with the solid at its initial amount.
  EXPECT_DOUBLE_EQ(at(L->KINETIC_RATES + 1).val, 1.5);
  EXPECT_DOUBLE_EQ(at(L->KINETIC_RATES + 2).val, 2.5);
}

TEST(ReactionSystemModel, ModelVariantPicksTheActivityModel) {
  ReactionData& r = getGlobalData().reactions;
  for (int variant : {0, 1, 2}) {
    // Has to be set before the system is built, since the constructor picks the model: none for 0,
    // a plain one for 1, an ActivityModel for 2.
    r.rxnModel = variant;
    ReactionSystem system;
    EXPECT_EQ(system.propertyModel != nullptr, variant != 0);
    EXPECT_EQ(dynamic_cast<ActivityModel*>(system.propertyModel.get()) != nullptr, variant == 2);
  }
}

TEST(ReactionDataStoichiometry, SumsFluidPhasesAndReadsTheSolidBlock) {
  ReactionData r;
  r.ns = 1;
  // NC = 3, np = 2: phase blocks of 3, then the solid.
  r.stoichiometricMatrix = {{1, 0, 2, -1, 0, 0, 4}};
  // Species 0 has 1 in the first phase and -1 in the second, which cancel. Index 3, the first past
  // the fluid species, reads the solid at offset 3 * 2 = 6.
  EXPECT_EQ(r.stoichiometry(0, 0, 3, 2), 0.0);
  EXPECT_EQ(r.stoichiometry(0, 2, 3, 2), 2.0);
  EXPECT_EQ(r.stoichiometry(0, 3, 3, 2), 4.0);
  r.stoichiometricMatrix = {{1, 0, 0, 4}};  // one phase: the solid right after the fluid block
  EXPECT_EQ(r.stoichiometry(0, 3, 3, 1), 4.0);
}

// The program refuses, once the deck is read, a mineral law on a solid the
// deck does not have (it would be read past the solid amounts).
TEST(ReactionDecks, KineticLawOnAMissingSolidEndsTheRun) {
  const std::string dir = testsupport::makeTempDir("rxn_deck");
  testsupport::writeFile(dir + "/deck.txt",
                         "MODEL\nNATURAL DEADOIL ISOTHERMAL /\nDIMENS\n1 1 1 /\nDX\n10 /\nDY\n10 /\nDZ\n10 /\n"
                         "PERMX\n100 /\nPERMY\n100 /\nPERMZ\n100 /\nPORO\n0.2 /\nRXNMODEL\nGENERAL /\n"
                         "NKINETICS\n1 /\nREACTION_STOICHIOMETRIC_COEFF\n4*0 /\n"
                         "KINRXNDATA\n0 MINDISSPREC 1 2 3 0.5 0 0 -1 /\nTSTEP\n1 /\n");
  const testsupport::RunResult r = testsupport::runPorosim("deck.txt", dir);
  EXPECT_EQ(r.status, 1) << r.output;
  // The message counts reactions from 1 but solids from 0, so solid 0 is the first one and already
  // missing.
  EXPECT_NE(r.output.find("KINRXNDATA: kinetic reaction 1 names solid 0, but MODEL gives 0 solids"), std::string::npos)
      << r.output;
}
