// The saturated-steam table, the water and steam correlations on it, the
// phase enthalpies and the steam property groups of thermal runs.
#include <cmath>

#include "correlation_fixture.h"

namespace {

using fluidtest::CorrelationTest;

// First index into eos.steamTable, which is stored by column: t[P_SAT][i] is the pressure of row
// i.
enum { T_K = 0, P_SAT = 1, RHO_V = 2, RHO_L = 3, H_V = 4, H_L = 5 };

// Rows spread over the whole table, as tabulated (temperature in F).
struct SteamRow {
  int row;
  double fahrenheit, pSat, rhoV, rhoL, hV, hL;
};
// Several picks sit on both sides of a step in liquid density, such as rows 15 and 16 (55.57 to
// 52.30) or 28 and 29 (52.30 to 49.40). Rows 0 and 1 differ in temperature alone.
const SteamRow kRows[] = {
    {0, 31, 0.006136334, 0.000269048, 55.5724545, 45081.4356, 0.01163005},
    {1, 32, 0.006136334, 0.000269048, 55.5724545, 45081.4356, 0.01163005},
    {2, 42, 0.009032132, 0.000391271, 55.5724545, 45247.8186, 420.521674},
    {9, 112, 0.093148171, 0.003536971, 55.5724545, 46526.5798, 3351.59433},
    {15, 172, 0.432577072, 0.014955827, 55.5724545, 47565.0394, 5865.9181},
    {16, 182, 0.541238447, 0.018450762, 52.3034866, 47732.6822, 6286.22811},
    {19, 212, 1.01352932, 0.033177482, 52.3034866, 48215.4565, 7550.09588},
    {28, 302, 4.76000254, 0.141435803, 52.3034866, 49463.749, 11389.8871},
    {29, 312, 5.5125653, 0.162421071, 49.3977374, 49581.122, 11821.5132},
    {37, 392, 15.5487808, 0.436505798, 46.7978564, 50285.333, 15358.3277},
    {44, 462, 32.8286974, 0.9122126, 44.4579636, 50490.5214, 18597.6153},
    {49, 512, 52.2429549, 1.47472411, 42.3409177, 50310.193, 21049.081},
    {52, 542, 67.4927791, 1.94705886, 40.4163306, 50025.2821, 22599.5806},
    {57, 592, 100.201508, 3.08462416, 38.6590988, 49140.4107, 25382.098},
    {58, 602, 107.992583, 3.3872813, 37.048303, 48881.071, 25981.3456},
    {61, 632, 134.240924, 4.54037791, 35.5663709, 47866.5126, 27904.8024},
    {63, 652, 154.387405, 5.62248272, 32.9318249, 46881.222, 29333.7773},
    {66, 682, 189.267982, 8.23994509, 28.6825572, 44572.5761, 31986.3894},
    {67, 692, 202.326653, 9.76139748, 26.9442204, 43314.7705, 33126.2157},
};

TEST_F(CorrelationTest, SteamTableHoldsTheTabulatedRows) {
  const std::vector<std::vector<double>>& t = eos.steamTable;
  ASSERT_EQ(t.size(), 6u);
  for (const std::vector<double>& column : t) ASSERT_EQ(column.size(), 68u);
  for (const SteamRow& r : kRows) {
    SCOPED_TRACE(r.row);
    const auto i = static_cast<std::size_t>(r.row);
    EXPECT_EQ(t[P_SAT][i], r.pSat);
    EXPECT_EQ(t[RHO_V][i], r.rhoV);
    EXPECT_EQ(t[RHO_L][i], r.rhoL);
    EXPECT_EQ(t[H_V][i], r.hV);
    EXPECT_EQ(t[H_L][i], r.hL);
    // The table keeps kelvin to seven decimals, so rounding alone can shift a value by 5e-8; the
    // tolerance is just above that.
    EXPECT_NEAR(t[T_K][i], (r.fahrenheit + 459.67) / 1.8, 5.1e-8);
  }
  // Every row from 32 F on, 10 F apart, to seven decimals; row 0 is 31 F.
  EXPECT_EQ(t[T_K][0], 272.594444444444);
  // Row i stands for 32 + 10 (i - 1) F: row 19 is 212 F, or 373.15 K, and row 67 is 692 F, or
  // 639.8166667 K.
  for (std::size_t i = 1; i < 68; ++i) {
    const double kelvin = (32.0 + 10.0 * static_cast<double>(i - 1) + 459.67) / 1.8;
    EXPECT_NEAR(t[T_K][i], std::round(kelvin * 1e7) / 1e7, 1e-9) << i;
    EXPECT_GT(t[T_K][i], t[T_K][i - 1]) << i;
    // Rows 0 and 1 share the saturation pressure 0.006136334, so strict growth starts with row 2
    // against row 1.
    if (i > 1) {
      EXPECT_GT(t[P_SAT][i], t[P_SAT][i - 1]) << i;
    }
    EXPECT_LE(t[RHO_L][i], t[RHO_L][i - 1]) << i;  // constant over runs of rows
  }
}

TEST_F(CorrelationTest, SaturationTemperatureAndEnthalpiesAtTheTableRows) {
  PhasePropertyCalculator model(&eos);
  ADScalar P, T, out;
  // Besides exact rows, these cover both ends. The lowest pressure is shared by two rows and must
  // give the temperature of row 0, not the 273.15 K of row 1. Pressures below the first row or
  // above the last keep the end temperature, so 400 gives 639.8166667 K.
  struct SatCase {
    double p, tSat;
  } satCases[] = {{1.01352932, 373.15},        {0.006136334, 272.594444444444}, {0.001, 272.594444444444},
                  {202.326653, 639.8166667},   {400.0, 639.8166667},            {47.796526, 534.2611111}};
  for (const SatCase& c : satCases) {
    P = c.p;
    model.saturationTemperature(P, out);
    EXPECT_NEAR(out.val, c.tSat, 1e-9) << c.p;
  }
  // Halfway between rows 19 and 20 in pressure.
  P = 0.5 * (1.01352932 + 1.23140365);
  model.saturationTemperature(P, out);
  EXPECT_NEAR(out.val, 0.5 * (373.15 + 378.7055556), 1e-9);

  P = 1.01352932;
  T = 373.15;
  model.steamEnthalpy(P, T, out);
  EXPECT_NEAR(out.val, 48215.4565, 1e-8);
  // Saturation at this pressure is 373.15 K, so superheat adds 10 times 34.69768632 to the
  // tabulated vapour enthalpy.
  T = 383.15;  // ten kelvin of superheat
  model.steamEnthalpy(P, T, out);
  EXPECT_NEAR(out.val, 48215.4565 + 346.9768632, 1e-8);
  T = 373.15;
  model.waterEnthalpy(T, out);
  EXPECT_NEAR(out.val, 7550.09588, 1e-9);
  T = 250.0;  // colder than the table: row 0
  model.waterEnthalpy(T, out);
  EXPECT_EQ(out.val, 0.01163005);
}

TEST_F(CorrelationTest, PhaseEnthalpies) {
  // Per-component inputs, with water last: the first entry belongs to methane. The expected values
  // below are built from these numbers.
  eos.cpl1 = {0.05, 0.3, 0.075};
  eos.hvapr = {8.2, 39.0, 40.7};
  PhasePropertyCalculator model(&eos);
  ADVector row = fluidtest::makeRow();
  const int water = 0, gas = 1, oil = 2;
  // The water phase is saturated liquid whatever its composition.
  for (const std::vector<double>& x : {std::vector<double>{0, 0, 1}, std::vector<double>{0.2, 0.3, 0.5}}) {
    fluidtest::seedRow(row, cellSeed(water), {50.0, 373.15, x[0], x[1], x[2]});
    model.enthalpy(row.begin, water, nullptr);
    EXPECT_NEAR(row[L().ENTHALPY + water].val, 7550.09588, 1e-9);
  }
  // The oil phase is heated from the reference temperature.
  fluidtest::seedRow(row, cellSeed(oil), {50.0, 288.0, 0.3, 0.6, 0.1});
  model.enthalpy(row.begin, oil, nullptr);
  EXPECT_EQ(row[L().ENTHALPY + oil].val, 0.0);
  fluidtest::seedRow(row, cellSeed(oil), {50.0, 298.0, 0.3, 0.6, 0.1});
  model.enthalpy(row.begin, oil, nullptr);
  EXPECT_NEAR(row[L().ENTHALPY + oil].val, 10.0 * (0.3 * 0.05 + 0.6 * 0.3 + 0.1 * 0.075), 1e-12);
  // Pure steam in the gas phase: the steam enthalpy alone.
  fluidtest::seedRow(row, cellSeed(gas), {1.01352932, 380.0, 0.0, 0.0, 1.0});
  model.enthalpy(row.begin, gas, nullptr);
  EXPECT_NEAR(row[L().ENTHALPY + gas].val, 48215.4565 + 34.69768632 * (380.0 - 373.15), 1e-8);
  // Methane at its boiling point: liquid heating plus vaporisation.
  fluidtest::seedRow(row, cellSeed(gas), {1.01352932, eos.tb[0], 1.0, 0.0, 0.0});
  model.enthalpy(row.begin, gas, nullptr);
  EXPECT_NEAR(row[L().ENTHALPY + gas].val, 0.05 * (eos.tb[0] - 288.0) + 8.2, 1e-9);
}

TEST_F(CorrelationTest, WaterAndSteamCorrelationValues) {
  PhasePropertyCalculator model(&eos);
  ADScalar P, T, out;
  T = 283.16;  // 509.688 R
  model.waterViscosity(T, out);
  EXPECT_NEAR(out.val, 1.0, 1e-14);
  // The correlation works in Rankine: 400 K is 720 R, giving 0.013320237.
  T = 400.0;
  model.steamViscosity(T, out);
  EXPECT_NEAR(out.val, 1.89e-5 * 720.0 - 2.87763e-4, 1e-15);
  // The table gives liquid density at saturation, and pressure above saturation raises it. At 404
  // K both neighbouring rows hold 52.3034866, so the surplus of about 0.138 comes from pressure
  // alone. The last case uses the last row's own saturation pressure, so no surplus appears.
  struct DensityCase {
    double p, t, water;
  } cases[] = {
      {1.01352932, 373.15, 52.3034866},         // at the saturation pressure
      {101.352932, 373.15, 52.5613803681},      // 100 bar above it
      {50.0, 404.0, 52.4413241009},             // between rows 24 and 25
      {202.326653, 700.0, 26.9442204},          // beyond the last row: the last row
  };
  for (const DensityCase& c : cases) {
    P = c.p;
    T = c.t;
    model.waterDensity(P, T, out);
    EXPECT_NEAR(out.val, c.water, 1e-9) << c.t;
    EXPECT_NEAR(model.waterDensityValue(c.p, c.t), out.val, 1e-12) << c.t;
  }
  // Superheated steam: 450 K is above the 423.15 K at which saturation pressure already reaches
  // 4.76.
  P = 2.0;
  T = 450.0;
  model.steamDensity(P, T, out);
  EXPECT_NEAR(out.val, 0.0547774890848, 1e-12);
  EXPECT_EQ(model.steamDensityValue(2.0, 450.0), out.val);
}

TEST_F(CorrelationTest, SteamGroupsWriteOnlyTheirResults) {
  PhasePropertyCalculator model(&eos);
  ADVector row = fluidtest::makeRow();
  row[L().PRES] = 10.0;
  row[L().TEMP] = 460.0;
  // Group 0 writes the six phase properties, 1 the two enthalpies, 2 the densities and
  // viscosities, -1 the saturation temperature, and 3 nothing.
  struct GroupCase {
    int group;
    bool written[7];  // steam rho, mu, h, water rho, mu, h, T_sat
  } cases[] = {{0, {1, 1, 1, 1, 1, 1, 0}}, {1, {0, 0, 1, 0, 0, 1, 0}}, {2, {1, 1, 0, 1, 1, 0, 0}},
               {-1, {0, 0, 0, 0, 0, 0, 1}}, {3, {0, 0, 0, 0, 0, 0, 0}}};
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.group);
    ADScalar r[7];
    // -7 marks a slot as untouched. None of the results may equal it, or a written slot would look
    // unwritten.
    for (ADScalar& v : r) v = -7.0;
    model.steamProperties(row.begin, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], c.group);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(r[k].val != -7.0, c.written[k]) << k;
    // Group 0 is the one that fills both slots compared below. Matching them with the direct calls
    // shows that results land in the right arguments.
    if (c.group != 0) continue;
    ADScalar e;
    model.steamDensity(row[L().PRES], row[L().TEMP], e);
    EXPECT_EQ(r[0].val, e.val);
    model.waterViscosity(row[L().TEMP], e);
    EXPECT_EQ(r[4].val, e.val);
  }
}

// Each correlation evaluated into a row slot, its derivatives against
// central differences between table rows (and across a row's slope change
// nowhere: the points sit inside one segment).
TEST_F(CorrelationTest, SteamAndEnthalpyDerivativesMatchFiniteDifferences) {
  eos.cpl1 = {0.05, 0.3, 0.075};
  eos.hvapr = {8.2, 39.0, 40.7};
  PhasePropertyCalculator model(&eos);
  // The enthalpy cases write to their own ENTHALPY slot and then copy the result here, so a single
  // output index serves every case.
  const int out = L().DENSITY;  // any slot will do
  using Eval = std::function<void(ADVector&)>;
  struct Case {
    const char* name;
    int phase;
    Eval eval;
  } cases[] = {
      {"water density", 0, [&](ADVector& r) { model.waterDensity(r[L().PRES], r[L().TEMP], r[out]); }},
      {"steam density", 1, [&](ADVector& r) { model.steamDensity(r[L().PRES], r[L().TEMP], r[out]); }},
      {"steam enthalpy", 1, [&](ADVector& r) { model.steamEnthalpy(r[L().PRES], r[L().TEMP], r[out]); }},
      {"water enthalpy", 0, [&](ADVector& r) { model.waterEnthalpy(r[L().TEMP], r[out]); }},
      {"water viscosity", 0, [&](ADVector& r) { model.waterViscosity(r[L().TEMP], r[out]); }},
      {"steam viscosity", 1, [&](ADVector& r) { model.steamViscosity(r[L().TEMP], r[out]); }},
      {"saturation temperature", 1, [&](ADVector& r) { model.saturationTemperature(r[L().PRES], r[out]); }},
      {"gas enthalpy", 1, [&](ADVector& r) { model.enthalpy(r.begin, 1, nullptr), r[out] = r[L().ENTHALPY + 1]; }},
      {"oil enthalpy", 2, [&](ADVector& r) { model.enthalpy(r.begin, 2, nullptr), r[out] = r[L().ENTHALPY + 2]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The unknowns are P, T and the three mole fractions of this case's phase. A correlation of T
    // alone, such as water viscosity, has zero differences in the other four.
    const fluidtest::Seed seed = cellSeed(c.phase);
    fluidtest::expectDerivativesMatch(
        [&](ADVector& r, const std::vector<double>& x) {
          // The row is seeded again at every evaluation, so a shifted point starts from its own
          // values. At 452 K the point lies between rows 33 and 34 (450.93 and 456.48 K), and a
          // step of 1e-4 cannot cross a row.
          fluidtest::seedRow(r, seed, x);
          c.eval(r);
        },
        {14.0, 452.0, 0.3, 0.2, 0.5}, {1e-4, 1e-4, 1e-6, 1e-6, 1e-6}, {out}, 1e-6);
  }
}

}  // namespace
