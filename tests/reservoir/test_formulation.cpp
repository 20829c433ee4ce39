// Formulation base: process-wide counts, status from saturations, the step
// limiter, the choice table, accumulation and energy content.
#include <gtest/gtest.h>

#include <cmath>

#include "model/RockCompressibility.h"
#include "reservoir_fakes.h"
#include "support/test_support.h"

namespace {

// The component count is 3 in each case, so the expected rows are 3, plus one for energy when the
// run is thermal: 3 or 4. Neither phases nor solids add a row. The number of statuses does not
// depend on energy, as two phases give 4 either way, but one solid doubles it to 8.
TEST(Formulation, CountsPerPhasesSolidsAndEnergy) {
  struct Case {
    int np, ns;
    bool thermal;
    int statusCount, rows;
  };
  const Case cases[] = {{2, 0, false, 4, 3}, {3, 0, true, 10, 4}, {2, 0, true, 4, 4}, {2, 1, false, 8, 3}};
  for (const Case& c : cases) {
    // The formulation takes no arguments, so the run has to be set before it is constructed for
    // thermal to match the case.
    setRun(c.np, 3, c.ns, c.thermal);
    BaseFormulation f;
    EXPECT_EQ(propertyLayout().statusCount, c.statusCount) << c.np << " " << c.thermal;
    EXPECT_EQ(propertyLayout().conservationRowCount, c.rows) << c.np << " " << c.thermal;
    EXPECT_EQ(f.thermal, c.thermal);
    EXPECT_EQ(f.stepFactor, 1.0);
    EXPECT_FALSE(f.dampingOn);
    EXPECT_TRUE(f.name.empty());
    EXPECT_EQ(f.getSequentialUnknown(), 0);
    EXPECT_EQ(f.isTotalVelocity(), 0);
  }
}

// A trace saturation must not count as a present phase, and the saturations are modified in place
// while the status is found.
TEST(Formulation, GetStatusCleansSaturationValues) {
  setRun(3, 3);
  BaseFormulation f;
  ADScalar sat[3] = {0.6, 1e-14, 0.4};
  EXPECT_EQ(f.getStatus(sat), 4);
  EXPECT_EQ(sat[1].val, 0.0);
  // The remaining saturations are divided by one minus the removed trace. This moves 0.6 by about
  // 6e-15, some 54 units in the last place, while EXPECT_DOUBLE_EQ allows 4, so a missing
  // rescaling would fail here.
  EXPECT_DOUBLE_EQ(sat[0].val, 0.6 / (1 - 1e-14));
}

TEST(Formulation, ChopSaturationChange) {
  // The array newV is both input and result: the limiter pulls it back towards oldV. The field
  // start is the factor applied even where no limit is reached.
  struct Case {
    const char* what;
    std::vector<double> oldV, newV;
    double absolute, relative, start;
    std::vector<double> out;
  };
  // In the third case the change of 0.05 is below the limit of 0.2, so only the start factor acts:
  // 0.1 + 0.6 * 0.05 = 0.13. In the fourth the limit is 0.1 over a change of 0.5, a factor of 0.2,
  // giving 0.4 and 0.6.
  const Case cases[] = {
      // limit max(0.35 * 0.6, 0.2) = 0.21 over a change of 0.5: factor 0.42
      {"relative part from the new value", {0.1, 0.9}, {0.6, 0.9}, 0.2, 0.35, 1.0, {0.31, 0.9}},
      {"small changes pass", {0.1, 0.9}, {0.15, 0.85}, 0.2, 0.35, 1.0, {0.15, 0.85}},
      {"damped start factor", {0.1, 0.9}, {0.15, 0.85}, 0.2, 0.35, 0.6, {0.13, 0.87}},
      {"absolute limit", {0.5, 0.5}, {0.0, 1.0}, 0.1, 0.0, 1.0, {0.4, 0.6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ADScalar> oldV(c.oldV.begin(), c.oldV.end()), newV(c.newV.begin(), c.newV.end());
    newV[0].makeIndependent(0);
    chopSaturationChange(newV.data(), oldV.data(), 2, c.absolute, c.relative, c.start);
    for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(newV[i].val, c.out[i], 1e-14);
    // In the first case the change is scaled by 0.42, yet the derivative stays 1; damping through
    // AD arithmetic would have scaled it too.
    EXPECT_EQ(newV[0].derivative(0), 1.0);  // values only
  }
}

// An unsupported choice gives an empty name and a null pointer, whereas asking for an unknown
// class by name is fatal.
TEST(Formulation, ChoiceTableAndClassesNotBuiltYet) {
  EXPECT_EQ(formulationClassName(0, 0), "NaturalVariableFormulation");
  EXPECT_EQ(formulationClassName(0, 1), "NaturalVariableRxnFormulationT");
  EXPECT_EQ(formulationClassName(0, 2), "NaturalVariableRxnFormulation");
  EXPECT_EQ(formulationClassName(1, 2), "NaturalVariableFormulationT");
  EXPECT_EQ(formulationClassName(2, 1), "MolarVariableRxnFormulationT");
  EXPECT_EQ(formulationClassName(6, 0), "TotalVelocityFormulationFT");
  EXPECT_EQ(formulationClassName(4, 0), "");  // refused by the fully coupled model
  EXPECT_EQ(createFormulation(4, 0), nullptr);
  EXPECT_EQ(formulationClassName(3, 0), "GammaVariableFormulation");
  EXPECT_EQ(createFormulation(5, 0)->name, "NaturalVariableFormulationTotalVelocity");
  EXPECT_FATAL(createFormulationNamed("UnknownFormulation"), 1, "UnknownFormulation is not available");
}

class Accumulation : public ::testing::Test {
 protected:
  void SetUp() override { setRun(3, 3, 0, false, 1); }
  // A row whose component moles are variables 0 .. nc-1 and energy variable nc.
  void makeRow() {
    // Offsets and sizes come from the process-wide layout, so this must run after the setRun of
    // the case being tested.
    const PropertyLayout& L = propertyLayout();
    row.assign(L.totalWorking, ADScalar());
    old.assign(L.totalWorking, 0.0);
    for (int c = 0; c < L.nc; ++c) {
      row[L.COMP_MOLES + c] = 10.0 + c;
      row[L.COMP_MOLES + c].makeIndependent(c);
      // Old minus new differs per component (2, 3 and 4), so a row written to the wrong place
      // shows up in the values.
      old[L.COMP_MOLES + c] = 12.0 + 2 * c;
    }
    row[L.ENERGY_TOT] = 500.0;
    row[L.ENERGY_TOT].makeIndependent(L.nc);
    old[L.ENERGY_TOT] = 480.0;
  }
  std::vector<ADScalar> row;
  std::vector<double> old;
};

TEST_F(Accumulation, BlackOilComponentsReversedEnergyLast) {
  for (bool thermal : {false, true}) {
    setRun(3, 3, 0, thermal, 1);
    BaseFormulation f;
    f.buildStatuses();
    f.initPhaseMasks();
    makeRow();
    ADScalar rows[4];
    // The -1 marks entries not written; without energy the fourth scale must still hold it.
    double scales[4] = {-1, -1, -1, -1};
    f.computeAccumulation(rows, scales, row.data(), old.data());
    for (int c = 0; c < 3; ++c) {
      const int r = 2 - c;  // component 0 goes to row NC - 1
      // The residual is old minus new, hence the derivative of -1 in the new moles. Component 0
      // gives 12 - 10 = 2 in row 2. The scale is the new amount, not the difference.
      EXPECT_DOUBLE_EQ(rows[r].val, (12.0 + 2 * c) - (10.0 + c));
      EXPECT_EQ(rows[r].derivative(c), -1.0);
      EXPECT_EQ(scales[r], 10.0 + c);
    }
    if (thermal) {
      EXPECT_DOUBLE_EQ(rows[3].val, -20.0);
      EXPECT_EQ(rows[3].derivative(3), -1.0);
      EXPECT_EQ(scales[3], 500.0);
    } else {
      EXPECT_EQ(scales[3], -1.0);
    }
  }
}

// Energy content against differences in pressure, temperature and saturation.
TEST_F(Accumulation, EnergyContentOfRockAndPresentPhases) {
  setRun(2, 2, 0, true);
  getGlobalData().grid.rock = RockCompressibility(0.0, 2.0, 1.0, 15.0, 1.0);
  BaseFormulation f;
  const PropertyLayout& L = propertyLayout();
  // Each call rebuilds the row from zero with pressure, temperature and saturation as unknowns 0,
  // 1 and 2. The other properties are AD expressions of these, so the returned energy carries the
  // full chain rule.
  auto energy = [&](double p, double T, double s, const std::vector<int>& phases, double rock) {
    row.assign(L.totalWorking, ADScalar());
    row[L.PRES] = p;
    row[L.PRES].makeIndependent(0);
    row[L.TEMP] = T;
    row[L.TEMP].makeIndependent(1);
    row[L.SAT] = s;
    row[L.SAT].makeIndependent(2);
    row[L.SAT + 1] = 1.0 - row[L.SAT];
    row[L.PV] = 0.2 * (1.0 + 1e-4 * row[L.PRES]);
    for (int ph = 0; ph < 2; ++ph) {
      row[L.DENSITY + ph] = (ph ? 40.0 : 8.0) + 0.01 * row[L.PRES] - 0.002 * row[L.TEMP];
      row[L.ENTHALPY + ph] = (ph ? 3.0 : 9.0) * row[L.TEMP];
    }
    f.computeEnergyAccumulation(row.data(), rock, phases);
    return row[L.ENERGY_TOT];
  };
  const double p = 100, T = 350, s = 0.3;
  const ADScalar E = energy(p, T, s, {0, 1}, 0.8);
  const double pv = 0.2 * (1 + 1e-4 * p);
  double expected = 0.8 * (T - 15.0) * 2.0;
  for (int ph = 0; ph < 2; ++ph) {
    const double den = (ph ? 40.0 : 8.0) + 0.01 * p - 0.002 * T, sat = ph ? 1 - s : s;
    // Each phase contributes its internal energy, enthalpy minus pressure over molar density, with
    // the constant converting pressure times volume to the enthalpy's unit.
    expected += pv * den * sat * ((ph ? 3.0 : 9.0) * T - kJoulesPerBarCubicMetre * p / den);
  }
  EXPECT_NEAR(E.val, expected, 1e-9 * std::fabs(expected));
  const double h[3] = {1e-3, 1e-3, 1e-6};
  for (int v = 0; v < 3; ++v) {
    double x[3] = {p, T, s};
    x[v] += h[v];
    const double up = energy(x[0], x[1], x[2], {0, 1}, 0.8).val;
    // The point was already moved up by one step, so going back two leaves it one step below the
    // centre for the central difference.
    x[v] -= 2 * h[v];
    const double down = energy(x[0], x[1], x[2], {0, 1}, 0.8).val;
    EXPECT_NEAR(E.derivative(v), (up - down) / (2 * h[v]), 1e-5 * std::fabs(E.derivative(v)) + 1e-7) << v;
  }
  // A phase missing from the status adds nothing; no rock leaves only the
  // phase terms.
  const double gasOnly = energy(p, T, s, {0}, 0.8).val;
  const double den0 = 8.0 + 0.01 * p - 0.002 * T;
  // With these inputs the rock gives 0.8 * 335 * 2 = 536 and phase 0 about 978.4.
  EXPECT_NEAR(gasOnly, 0.8 * (T - 15.0) * 2.0 + pv * den0 * s * (9.0 * T - 100.0 * p / den0),
              1e-9);
  EXPECT_NEAR(energy(p, T, s, {0}, 0.0).val, pv * den0 * s * (9.0 * T - 100.0 * p / den0), 1e-9);
}
}  // namespace
