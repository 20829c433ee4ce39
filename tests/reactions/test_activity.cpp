/*
 * Checks the activities that computePhaseTerms derives from a property row, for water with ions,
 * oil and solids, and the table interpolation. The fixture fills the shared reaction data and the
 * row; a test then changes entries, passes the list of present phases and the log flag, and reads
 * acts. That array holds NC entries for each phase and then the solids. It carries over from call
 * to call, so tests refill it where untouched entries must be told from written ones.
 */
#include "chemistry_fixture.h"
#include "reactions/ReactionPropertyModel.h"

namespace {
// Two phases (oil 0, water 1): H2O, CO2 | Na+, Cl-, CaCl2(aq); no solids.
class Activities : public ChemistryTest {
 protected:
  // The five water fractions add up to 1. The oil fractions stay at the zero that configure gives
  // them, so a test that needs oil sets its own.
  void SetUp() override {
    configure(2, 3, 2, 0, 0, 0);
    ReactionData& r = data();
    r.h2oIndex = 0;
    r.co2Index = 1;
    r.ionCharges = {1, -1, 0};
    r.ionElectrolyteSizes = {4, 3, 5};
    at(L->PRES) = 1000.0;
    at(L->TEMP) = 298.15;
    const double x[5] = {0.95, 0.01, 0.018, 0.018, 0.004};
    for (int k = 0; k < NC; ++k) xcp(W, k) = x[k];
    acts.assign(static_cast<size_t>(np) * NC + ns, ADScalar(0.0));
  }
  ADScalar& activity(int phase, int k) { return acts[phase * NC + k]; }
  double molality(int k) { return kWaterMolality * xcp(W, k).val / xcp(W, 0).val; }
  ADVector acts;
  ActivityModel model;
};
}  // namespace

TEST_F(Activities, GeneralRunsTakeTheConcentrationWithItsDerivatives) {
  ReactionPropertyModel plain;
  xcp(W, 2).makeIndependent(3);
  plain.computePhaseTerms(row.begin, acts.begin, {W}, false);
  EXPECT_EQ(activity(W, 2).val, 0.018);
  EXPECT_EQ(activity(W, 2).derivative(3), 1.0);
  plain.computePhaseTerms(row.begin, acts.begin, {W}, true);
  EXPECT_DOUBLE_EQ(activity(W, 2).val, std::log(0.018));
  EXPECT_DOUBLE_EQ(activity(W, 2).derivative(3), 1.0 / 0.018);
}

TEST_F(Activities, OilPhaseActivityIsPartialPressureInBar) {
  xcp(0, 1) = 0.5;
  model.computePhaseTerms(row.begin, acts.begin, {0}, false);
  // Half of 1000 psi is 500 psi, and 500 / 14.5037738 = 34.4737864 bar.
  EXPECT_NEAR(activity(0, 1).val, 34.4737864, 1e-7);
  EXPECT_EQ(activity(W, 1).val, 0.0);  // an absent phase keeps its zeros
  // A species the component table keeps out of the oil has none.
  getGlobalData().statusSet.componentPhaseMask[1] = {false, true};
  // The entry still holds 34.47 from the first call, so the zero expected below has to be written
  // by this one.
  model.computePhaseTerms(row.begin, acts.begin, {0}, false);
  EXPECT_EQ(activity(0, 1).val, 0.0);
}

TEST_F(Activities, UnitActivitiesAreZeroUnderTheLogFlag) {
  // configure replaces the reaction data and the property row, so the water index, temperature and
  // composition are set again. With NC = 2 and three phases the two solids sit at acts[6] and
  // acts[7].
  configure(2, 0, 3, 2, 0, 0);
  data().h2oIndex = 0;
  at(L->TEMP) = 298.15;
  xcp(W, 0) = 0.9;
  xcp(W, 1) = 0.1;
  // Starting from 7, which is neither 0 nor 1, shows that the checked entries are really written.
  acts.assign(static_cast<size_t>(np) * NC + ns, ADScalar(7.0));
  model.computePhaseTerms(row.begin, acts.begin, {0, 2}, true);
  EXPECT_EQ(activity(0, 0).val, 0.0);           // gas
  EXPECT_EQ(acts[3 * NC + 0].val, 0.0);         // solids
  EXPECT_EQ(acts[3 * NC + 1].val, 0.0);
  EXPECT_EQ(activity(W, 0).val, 0.0);           // water of water
  model.computePhaseTerms(row.begin, acts.begin, {0, 2}, false);
  EXPECT_EQ(activity(0, 0).val, 1.0);
  EXPECT_EQ(acts[3 * NC + 1].val, 1.0);
  EXPECT_EQ(activity(W, 0).val, 1.0);
}

// B-dot at 25 C: log10 gamma = -A z^2 sqrt(I) / (1 + B a sqrt(I)) + Bdot I.
TEST_F(Activities, IonsFollowTheBDotLaw) {
  model.computePhaseTerms(row.begin, acts.begin, {W}, false);
  // With charges 1, -1 and 0 each ion adds half its molality and the neutral species adds nothing.
  const double I = 0.5 * (molality(2) + molality(3));
  auto gamma = [I](double a) {
    return std::pow(10.0, -0.5114 * std::sqrt(I) / (1 + 0.3288 * a * std::sqrt(I)) + 0.041 * I);
  };
  EXPECT_DOUBLE_EQ(activity(W, 0).val, 1.0);
  EXPECT_DOUBLE_EQ(activity(W, 1).val, molality(1));  // carbon dioxide: molality
  EXPECT_NEAR(activity(W, 2).val, gamma(4) * molality(2), 1e-12);
  EXPECT_NEAR(activity(W, 3).val, gamma(3) * molality(3), 1e-12);
  EXPECT_DOUBLE_EQ(activity(W, 4).val, molality(4));  // a neutral species
  // Under the log flag the same values as logarithms.
  model.computePhaseTerms(row.begin, acts.begin, {W}, true);
  EXPECT_NEAR(activity(W, 2).val, std::log(gamma(4) * molality(2)), 1e-12);
}

TEST_F(Activities, ReferenceCaseAtIonicStrengthOneTenth) {
  // One monovalent pair with I = 0.1 exactly: m = 0.1 for each ion.
  data().ionCharges = {1, -1, 0};
  xcp(W, 0) = 0.9;
  xcp(W, 1) = 0.0;
  // kWaterMolality and the water fraction 0.9 cancel in the molality, which leaves 0.1, so I = 0.5
  // * (0.1 + 0.1) = 0.1.
  xcp(W, 2) = xcp(W, 3) = 0.1 * 0.9 / kWaterMolality;
  xcp(W, 4) = 0.0;
  model.computePhaseTerms(row.begin, acts.begin, {W}, false);
  // This comes to about -0.110, a coefficient near 0.776 and an activity near 0.0776.
  const double log10g = -0.5114 * std::sqrt(0.1) / (1 + 0.3288 * 4 * std::sqrt(0.1)) + 0.041 * 0.1;
  EXPECT_NEAR(activity(W, 2).val, std::pow(10.0, log10g) * 0.1, 1e-13);
}

TEST_F(Activities, CoefficientsTendToOneAsTheWaterGetsPure) {
  xcp(W, 4) = 0.0;
  double last = 0.0;
  // The coefficient has to rise at each step. At 1e-8 it is still about 9e-4 below 1, just inside
  // the tolerance of 1e-3 used after the loop; ending at 1e-6 would miss it.
  for (double x : {1e-2, 1e-4, 1e-6, 1e-8}) {
    xcp(W, 2) = xcp(W, 3) = x;
    model.computePhaseTerms(row.begin, acts.begin, {W}, false);
    const double gamma = activity(W, 2).val / molality(2);
    EXPECT_GT(gamma, last);
    last = gamma;
  }
  EXPECT_NEAR(last, 1.0, 1e-3);
  // Pure water: I = 0, no derivative through the root, activities are molalities.
  xcp(W, 2) = xcp(W, 3) = 0.0;
  xcp(W, 2).makeIndependent(0);
  model.computePhaseTerms(row.begin, acts.begin, {W}, false);
  EXPECT_EQ(activity(W, 2).val, 0.0);
  EXPECT_TRUE(std::isfinite(activity(W, 2).derivative(0)));
  EXPECT_DOUBLE_EQ(activity(W, 2).derivative(0), kWaterMolality / 0.95);
}

TEST_F(Activities, WaterOutOfRangeLeavesTheWaterBlock) {
  xcp(W, 0) = 0.99995;
  model.computePhaseTerms(row.begin, acts.begin, {W}, false);
  EXPECT_EQ(activity(W, 0).val, 1.0);
  // Cleared so that a water block skipped for too little water shows as zeros, not as results of
  // the call above.
  acts.assign(acts.size(), ADScalar(0.0));
  xcp(W, 0) = 0.00005;
  model.computePhaseTerms(row.begin, acts.begin, {W}, false);
  for (int k = 0; k < NC; ++k) EXPECT_EQ(activity(W, k).val, 0.0);
}

TEST_F(Activities, DerivativesMatchDifferences) {
  const std::vector<int> slots = {L->xcp(W, 0), L->xcp(W, 1), L->xcp(W, 2), L->xcp(W, 3), L->xcp(W, 4), L->PRES,
                                  L->xcp(0, 1)};
  for (bool logs : {false, true})
    for (int entry : {W * NC + 1, W * NC + 2, W * NC + 3, W * NC + 4, 1}) {
      SCOPED_TRACE(entry);
      // The logarithm of the partial pressure needs a positive oil fraction, which SetUp leaves at
      // zero.
      xcp(0, 1) = 0.3;
      // expectDerivatives shifts row entries and evaluates again, so the terms are recomputed
      // inside the lambda instead of being read from an earlier call.
      expectDerivatives(slots, [&] {
        model.computePhaseTerms(row.begin, acts.begin, {0, W}, logs);
        return acts[entry];
      });
    }
}

TEST(InterpolateTable, FlatBeyondTheEndsAndLinearWithin) {
  ActivityModel m;
  double slope = 1.0;
  int interval = -1;
  const double* T = m.temperatureTable.data();
  // Eight points make seven intervals, 0 to 6. Beyond the last point the end value is returned
  // with slope 0 and interval 6.
  EXPECT_EQ(interpolateTable(400.0, 8, T, m.bDot.data(), slope, interval), 0.0);
  EXPECT_EQ(std::make_pair(slope, interval), std::make_pair(0.0, 6));
  EXPECT_EQ(interpolateTable(-5.0, 8, T, m.bDot.data(), slope, interval), 0.0394);
  EXPECT_EQ(interval, 0);
  // 80 lies halfway between the third and fourth points, so the result is their mean, 0.573.
  EXPECT_DOUBLE_EQ(interpolateTable(80.0, 8, T, m.debyeHuckelA.data(), slope, interval), (0.5465 + 0.5995) / 2);
  EXPECT_EQ(interval, 2);
  // Decreasing abscissae: the same rule with the tests reversed.
  const double xs[3] = {3, 2, 1}, ys[3] = {30, 20, 10};
  // 1.5 lies halfway between the abscissae 2 and 1, hence halfway between 20 and 10.
  EXPECT_DOUBLE_EQ(interpolateTable(1.5, 3, xs, ys, slope, interval), 15.0);
  EXPECT_EQ(interval, 1);
  EXPECT_EQ(interpolateTable(4.0, 3, xs, ys, slope, interval), 30.0);
}
