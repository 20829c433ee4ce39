// Rock pore volume: linear compressibility and the poroelastic porosity of
// coupled and sequential geomechanics, against a fake mechanical state.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "model/FlowMechanicsCoupling.h"
#include "model/RockCompressibility.h"
#include "reservoir/reservoir_fakes.h"

namespace {

// Mechanical state as simple functions of the row's pressure and temperature.
class FakeMechanics : public FlowMechanicsCoupling {
 public:
  bool flowCouplingOn() const override { return coupling; }
  bool sequential() const override { return isSequential; }
  int mechanicalCell(int flowCell) const override { return flowCell == 0 ? 0 : -1; }
  double unitFactor() const override { return P; }
  const PoroelasticCell& cell(int) const override { return params; }
  void computeCouplingTerms(int, ADScalar* row) override {
    const PropertyLayout& L = propertyLayout();
    row[L.VSTRAIN] = row[L.PRES] * 1e-3 + 0.01;
    row[L.VSTRAINP] = row[L.TEMP] * 2e-4;
    row[L.VSTRESS] = 0.0;
    row[L.COUPLING] = row[L.PRES] * (0.9 / P);        // the pressure the mechanics last used
    row[L.COUPLING + 1] = row[L.TEMP] * 0.5 - 100.0;  // its temperature change
  }
  void scaledPressure(int, int, const ADScalar* row, ADScalar& out) override {
    out = row[propertyLayout().PRES] * (1.0 / P);
  }
  void temperatureChange(int, int, const ADScalar* row, ADScalar& out) override {
    out = row[propertyLayout().TEMP] - params.refTemperature;
  }
  void harmonicConnectionValue(int, int, ADScalar& out) override { out = 1.0; }
  bool getUpdatedTransmissibility(int64_t, ADScalar&) override { return false; }
  bool connectionsUnscaled() const override { return true; }

  bool coupling = true, isSequential = false;
  double P = 10.0;
  PoroelasticCell params;
};

class Rock : public ::testing::Test {
 protected:
  void SetUp() override {
    setRun(2, 2);
    row.assign(propertyLayout().totalWorking, ADScalar());
  }
  // PV of cell at (p, T) through rock; p and T are variables 0 and 1.
  ADScalar poreVolume(RockCompressibility& rock, double p, double T, int cell = 0) {
    const PropertyLayout& L = propertyLayout();
    row[L.PRES] = p;
    row[L.PRES].makeIndependent(0);
    row[L.TEMP] = T;
    row[L.TEMP].makeIndependent(1);
    rock.poreVolumeAD(row.data(), base, cell);
    return row[L.PV];
  }
  void expectDerivativesMatch(RockCompressibility& rock, double p, double T) {
    const ADScalar pv = poreVolume(rock, p, T);
    const double hp = 1e-5 * p, hT = 1e-5 * T;
    const double dp = (poreVolume(rock, p + hp, T).val - poreVolume(rock, p - hp, T).val) / (2 * hp);
    const double dT = (poreVolume(rock, p, T + hT).val - poreVolume(rock, p, T - hT).val) / (2 * hT);
    EXPECT_NEAR(pv.derivative(0), dp, 1e-7 * std::max(1.0, std::fabs(dp)));
    EXPECT_NEAR(pv.derivative(1), dT, 1e-7 * std::max(1.0, std::fabs(dT)));
  }
  std::vector<ADScalar> row;
  double base = 25.0;
};

TEST_F(Rock, LinearCompressibility) {
  RockCompressibility rigid(0.0, 0.0, 1.0, 0.0, 1.0);
  const ADScalar same = poreVolume(rigid, 200.0, 300.0);
  EXPECT_EQ(same.val, base);
  EXPECT_EQ(same.derivative(0), 0.0);
  RockCompressibility rock(1e-4, 0.0, 150.0, 0.0, 1.2);
  const ADScalar atRef = poreVolume(rock, 150.0, 300.0);
  EXPECT_DOUBLE_EQ(atRef.val, base * 1.2);
  EXPECT_DOUBLE_EQ(atRef.derivative(0), 1e-4 * base * 1.2);
  double plain = 0.0;
  rock.poreVolume(&plain, 250.0, base, 0);
  EXPECT_DOUBLE_EQ(plain, poreVolume(rock, 250.0, 300.0).val);
  EXPECT_DOUBLE_EQ(plain, base * 1.2 * (1.0 + 1e-4 * 100.0));
  // The module's own rock starts rigid and copies the grid input's.
  RockCompressibility own = RockCompressibility::moduleInitial();
  EXPECT_EQ(own.compressibility, 0.0);
  EXPECT_EQ(own.refPressure, 1.0);
  own.copyParameters(rock);
  EXPECT_EQ(own.refPressure, 150.0);
  EXPECT_EQ(own.poreVolumeMultiplier, 1.2);
  // Rock energy per unit volume.
  RockCompressibility hot(0.0, 2.5, 1.0, 20.0, 1.0);
  ADScalar T = 80.0, e;
  T.makeIndependent(1);
  hot.rockEnergy(T, e);
  EXPECT_DOUBLE_EQ(e.val, 150.0);
  EXPECT_DOUBLE_EQ(e.derivative(1), 2.5);
}

TEST_F(Rock, PoroelasticPorosityByItsThreeRules) {
  FakeMechanics mech;
  mech.params = {0.8, 0.0, 0.0, 5000.0, 1e-5, 3e-5, 100.0, 0.002, 350.0};
  const double phi0[2] = {0.25, 0.25};
  CoupledRockCompressibility rock(&mech, phi0);
  rock.copyParameters(RockCompressibility(1e-4, 0.0, 100.0, 0.0, 1.0));
  const double V = base / phi0[0];

  // No flow coupling, or no mechanical cell: the plain pore volume.
  mech.coupling = false;
  EXPECT_DOUBLE_EQ(poreVolume(rock, 200.0, 300.0).val, base * (1 + 1e-4 * 100.0));
  mech.coupling = true;
  EXPECT_DOUBLE_EQ(poreVolume(rock, 200.0, 300.0, 1).val, base * (1 + 1e-4 * 100.0));
  // Nor a cell without initial porosity, its pressure slope kept.
  const double none[2] = {0.0, 0.0};
  CoupledRockCompressibility closed(&mech, none);
  closed.copyParameters(rock);
  const ADScalar plain = poreVolume(closed, 200.0, 300.0);
  EXPECT_DOUBLE_EQ(plain.val, base * (1 + 1e-4 * 100.0));
  EXPECT_DOUBLE_EQ(plain.derivative(0), base * 1e-4);

  // b_f <= 0: at the mechanical references the pore volume is the base.
  EXPECT_DOUBLE_EQ(poreVolume(rock, 100.0, 350.0).val, base);
  EXPECT_NEAR(poreVolume(rock, 150.0, 360.0).val, V * (0.25 + 50.0 / 5000.0 - 3e-5 * 10.0), 1e-12);
  expectDerivativesMatch(rock, 150.0, 360.0);

  // Coupled, b_f > 0.
  mech.params.flowBiot = 0.7;
  mech.params.plasticBiot = 0.6;
  const double p = 150.0, T = 360.0;
  const double invN = (0.8 - 0.25) * (1 - 0.8) / 5000.0;
  const double ev = p * 1e-3 + 0.01, evp = T * 2e-4, q1 = p * 0.09, q2 = T * 0.5 - 100.0;
  double phi = 0.25 + invN * (10.0 * q1 - 100.0) + 0.7 * (ev - 0.002) - 3e-5 * (T - 350.0) + (0.6 - 0.7) * evp;
  EXPECT_NEAR(poreVolume(rock, p, T).val, V * phi, 1e-12);
  expectDerivativesMatch(rock, p, T);

  // Sequential: the pressure and temperature the mechanics used enter as corrections.
  mech.isSequential = true;
  const double A1 = p / 10.0, A2 = T - 350.0;
  phi = 0.25 + invN * (10.0 * A1 - 100.0) + 0.7 * (ev - 0.002) - 3e-5 * A2 + (0.6 - 0.7) * evp +
        0.7 * 0.7 * (A1 - q1) * 10.0 / 5000.0 + 3 * 1e-5 * 0.7 * (A2 - q2);
  EXPECT_NEAR(poreVolume(rock, p, T).val, V * phi, 1e-12);
  expectDerivativesMatch(rock, p, T);
}
}  // namespace
