// Natural formulation with temperature and complete compositions: unknowns
// and rows per status (the repeated three-phase statuses without a water
// composition), the local rows and their scales.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fluid/CellFlashState.h"
#include "fluid/Fluid.h"
#include "model/PhaseIndexes.h"
#include "reservoir/NaturalVariableFormulationT.h"
#include "reservoir_fakes.h"

namespace {
constexpr int kWater = 0, kGas = 1,
              kOil = 2;  // phase indices of the three-phase thermal fluids

struct ThermalThreePhase {
  ThermalThreePhase(bool thermal) {
    setRun(3, 3, 0, thermal, 6);
    gasPhaseIndex = kGas, oilPhaseIndex = kOil, waterPhaseIndex = kWater;
    f = std::make_unique<NaturalVariableFormulationT>();
    const PropertyLayout& L = propertyLayout();
    table.assign(static_cast<size_t>(L.statusCount) * L.totalWorking, -1);
    f->fillStatusTable(table);
  }
  ~ThermalThreePhase() { gasPhaseIndex = 0, oilPhaseIndex = 1, waterPhaseIndex = -1; }
  // The property slots of a status's unknowns in unknown order.
  std::vector<int> unknowns(int status) const {
    const PropertyLayout& L = propertyLayout();
    std::vector<int> slots;
    for (int k = 0; k < L.totalWorking; ++k) {
      const int n = table[static_cast<size_t>(status) * L.totalWorking + k];
      if (n < 0) continue;
      if (static_cast<size_t>(n) >= slots.size()) slots.resize(static_cast<size_t>(n) + 1, -1);
      slots[static_cast<size_t>(n)] = k;
    }
    return slots;
  }
  std::unique_ptr<NaturalVariableFormulationT> f;
  std::vector<int> table;
};

std::vector<int> xcps(int p) {
  const PropertyLayout& L = propertyLayout();
  return {L.xcp(p, 0), L.xcp(p, 1), L.xcp(p, 2)};
}

std::vector<int> join(std::vector<std::vector<int>> parts) {
  std::vector<int> all;
  for (const std::vector<int>& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
}  // namespace

// Unknowns equal rows in every status: with the energy row one more of each.
TEST(NaturalVariableFormulationT, UnknownsPerStatusIncludingTheRepeatedStatuses) {
  ThermalThreePhase t(true);
  const PropertyLayout& L = propertyLayout();
  EXPECT_EQ(t.f->name, "NaturalVariableFormulationT");
  EXPECT_EQ(L.statusCount, 10);
  EXPECT_EQ(L.conservationRowCount, 4);
  EXPECT_EQ(L.cellRowCount, 1 + 3 + 9);
  const int P = L.PRES, T = L.TEMP, S = L.SAT;
  // Water and gas: compositions of the later phase first.
  EXPECT_EQ(t.unknowns(2), join({{P, T, S + kWater}, xcps(kGas), xcps(kWater)}));
  // Status 7, the same phases: no water composition.
  EXPECT_EQ(t.unknowns(7), join({{P, T, S + kWater}, xcps(kGas)}));
  EXPECT_EQ(t.unknowns(8), join({{P, T, S + kWater, S + kGas}, xcps(kOil), xcps(kGas)}));
  EXPECT_EQ(t.unknowns(6), join({{P, T, S + kWater, S + kGas}, xcps(kOil), xcps(kGas), xcps(kWater)}));
  EXPECT_TRUE(t.unknowns(9).empty());  // pressure-only status: none of ours
  EXPECT_EQ(t.f->unknownIndexList.size(), 5u);

  // Isothermal: no temperature unknown, no energy row, no repeated statuses.
  ThermalThreePhase iso(false);
  EXPECT_EQ(L.statusCount, 8);
  EXPECT_EQ(L.cellRowCount, 3 + 9);
  EXPECT_EQ(iso.unknowns(2), join({{L.PRES, L.SAT + kWater}, xcps(kGas), xcps(kWater)}));
}

TEST(NaturalVariableFormulationT, LocalRowsOfEachStatusKind) {
  ThermalThreePhase t(true);
  const PropertyLayout& L = propertyLayout();
  ADVector row;
  row.assign(static_cast<size_t>(L.totalWorking), ADScalar(0.0));
  // Fugacity of component c in phase p: 10 p + c + 1; x = 0.2, 0.3, 0.5 in
  // every phase.
  for (int p = 0; p < 3; ++p)
    for (int c = 0; c < 3; ++c) {
      row[L.FUG + p * 3 + c] = 10.0 * p + c + 1;
      row[L.xcp(p, c)] = c == 0 ? 0.2 : (c == 1 ? 0.3 : 0.45);
    }
  std::vector<ADScalar> rows(static_cast<size_t>(L.cellRowCount));
  std::vector<double> scales(rows.size(), -1.0);
  auto assemble = [&](int status) {
    std::fill(scales.begin(), scales.end(), -1.0);
    for (ADScalar& r : rows) r = 99.0;
    t.f->assembleLocalConstraints(rows.data(), row.begin, status, scales.data(), 0, nullptr);
  };
  auto fug = [&](int p, int c) { return 10.0 * p + c + 1; };
  const int k = L.conservationRowCount;

  assemble(7);  // water-gas for the last component, the gas sum, zeros
  EXPECT_DOUBLE_EQ(rows[k].val, fug(kWater, 2) - fug(kGas, 2));
  EXPECT_DOUBLE_EQ(scales[k], 0.5 * (fug(kWater, 2) + fug(kGas, 2)));
  EXPECT_NEAR(rows[k + 1].val, 0.05, 1e-15);
  for (size_t i = k + 2; i < rows.size(); ++i) EXPECT_EQ(rows[i].val, 0.0) << i;

  assemble(8);  // water-gas, oil-gas for every component, oil and gas sums
  EXPECT_DOUBLE_EQ(rows[k].val, fug(kWater, 2) - fug(kGas, 2));
  for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(rows[k + 1 + c].val, fug(kOil, c) - fug(kGas, c)) << c;
  EXPECT_NEAR(rows[k + 4].val, 0.05, 1e-15);
  EXPECT_NEAR(rows[k + 5].val, 0.05, 1e-15);
  EXPECT_EQ(rows[k + 6].val, 0.0);

  // An ordinary two-phase status: a row per component, the first present
  // phase against the later one; a trace fraction takes the row out of the
  // check.
  row[L.xcp(kGas, 1)] = 1e-7;
  assemble(2);
  for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(rows[k + c].val, fug(kWater, c) - fug(kGas, c)) << c;
  EXPECT_EQ(scales[k + 1], 1e300);
  EXPECT_DOUBLE_EQ(scales[k + 2], 0.5 * (fug(kWater, 2) + fug(kGas, 2)));
  EXPECT_NEAR(rows[k + 3].val, 0.05, 1e-15);         // water sum
  EXPECT_NEAR(rows[k + 4].val, 0.35 - 1e-7, 1e-12);  // gas sum
  EXPECT_EQ(rows[k + 5].val, 0.0);

  // One present phase: its sum row only.
  assemble(0);
  EXPECT_NEAR(rows[k].val, 0.05, 1e-15);
  for (size_t i = k + 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].val, 0.0) << i;
}

// Mole fractions are clamped at 1e-300, not 1e-10: complete compositions keep
// their traces.
TEST(NaturalVariableFormulationT, CheckKeepsTraceFractions) {
  ThermalThreePhase t(true);
  const PropertyLayout& L = propertyLayout();
  ADVector row;
  row.assign(static_cast<size_t>(L.totalWorking), ADScalar(0.0));
  row[L.PRES] = 100.0;
  row[L.TEMP] = 350.0;
  row[L.SAT + kWater] = 1.0;
  row[L.xcp(kWater, 0)] = 1e-20;
  row[L.xcp(kWater, 1)] = 1e-305;
  row[L.xcp(kWater, 2)] = 1.0 - 1e-20;
  EXPECT_EQ(t.f->checkVariables(row.begin), 0);
  EXPECT_GT(row[L.xcp(kWater, 0)].val, 9e-21);
  EXPECT_EQ(row[L.xcp(kWater, 1)].val, 1.0000000000000001e-302);
  row[L.TEMP] = -1.0;
  EXPECT_EQ(t.f->checkVariables(row.begin), -1);
}

namespace {
// A fluid whose phase-state test gives what the test asks and whose flash
// only counts.
class ThermalScriptedFluid : public Fluid {
 public:
  void computeProperties(ADScalar*, CellFlashState*, int, int*) override {}
  // The test's compositions overwrite every phase's, as the multiphase
  // fluid's do when the status changes.
  void computePhaseState(ADScalar* row, CellFlashState*, int, int* status, double* work) override {
    ++tests;
    seen = *status;
    *status = answer;
    *work = 2.0;
    for (int e = 0; e < layout.np * layout.nc; ++e) row[layout.XCP + e].val = found;
  }
  bool flashCell(ADScalar*, CellFlashState*, int, double* work) override {
    ++flashes;
    *work = 3.0;
    return true;
  }
  void molarDensityOf(const ADScalar*, int, double* out) override { *out = 10.0; }
  static constexpr double kTestFraction = 0.25;
  double found = kTestFraction;  // every mole fraction the test gives
  int answer = 0, seen = -1;
  int tests = 0, flashes = 0;
};
}  // namespace

TEST(NaturalVariableFormulationT, StatusChangesBySaturationAndPhaseTest) {
  ThermalThreePhase t(true);
  const PropertyLayout& L = propertyLayout();
  ThermalScriptedFluid fluid;
  CellFlashState state(50.0, 3, 3);
  ADVector row;
  auto reset = [&](double water, double gas, double oil, double zc0) {
    row.assign(static_cast<size_t>(L.totalWorking), ADScalar(0.0));
    row[L.SAT + kWater] = water, row[L.SAT + kGas] = gas, row[L.SAT + kOil] = oil;
    for (int p = 0; p < 3; ++p) row[L.DENSITY + p] = 10.0;
    for (int e = 0; e < 9; ++e) row[L.XCP + e] = 1.0 / 3.0;
    // The cell holds every component, the first as zc0.
    row[L.ZC] = zc0, row[L.ZC + 1] = row[L.ZC + 2] = (1.0 - zc0) / 2.0;
    fluid.tests = fluid.flashes = 0;
  };
  struct Case {
    const char* what;
    int status;
    double water, gas, oil;
    int answer;  // of the phase-state test
    int expected, tests, flashes;
    int traced = -1;  // the phase that enters at the trace saturation
    double found = ThermalScriptedFluid::kTestFraction;
    double zc0 = 1.0 / 3.0;  // the cell's share of the first component
  };
  // Phases the test finds join the present ones at a trace saturation and
  // never drop one: a test at a temperature the Newton step overshot (past
  // the three-phase or the boiling temperature) would turn the cell to vapour.
  const Case cases[] = {
      {"all phases in the repeated status 8: kept, nothing tested", 8, 0.3, 0.3, 0.4, 0, 8, 0, 0},
      {"gas leaves by saturation: the rest flashed at once", 6, 0.5, 0.0, 0.5, 0, 4, 0, 1},
      {"one phase, a failed phase-state test: kept, no failure", 0, 1.0, 0.0, 0.0, -1, 0, 1, 0},
      {"water, gas appears: water with gas, fixed water (7)", 0, 1.0, 0.0, 0.0, 2, 7, 1, 0, kGas},
      {"water and oil, the test finds water and gas: oil kept, gas added (8)", 4, 0.5, 0.0, 0.5, 2, 8, 1, 0, kGas},
      {"status 7, the test finds its phases: kept", 7, 0.5, 0.5, 0.0, 2, 7, 1, 0},
      {"status 7, the test finds gas alone: water kept", 7, 0.5, 0.5, 0.0, 1, 7, 1, 0},
      {"gas, the test finds oil alone: relabelled (a single phase)", 1, 0.0, 1.0, 0.0, 3, 3, 1, 0},
      // Added, the renamed gas made a second copy of the gas whose local rows
      // were singular (steam named oil at the steam front).
      {"status 7, the test calls the gas oil: the same phase, nothing added", 7, 0.5, 0.5, 0.0, 4, 7, 1, 0, -1,
       1.0 / 3.0 + 1e-3},
      // A trace of gas would hold more of the first component than the cell
      // (a cell the steam swept of it): the gas does not appear from nothing.
      {"water, the test finds gas of a component the cell lacks: kept", 0, 1.0, 0.0, 0.0, 2, 0, 1, 0, -1,
       ThermalScriptedFluid::kTestFraction, 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(c.water, c.gas, c.oil, c.zc0);
    fluid.answer = c.answer;
    fluid.found = c.found;
    int status = c.status;
    t.f->defineStatus(row.begin, state, 0, status, fluid);
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(fluid.tests, c.tests);
    EXPECT_EQ(fluid.flashes, c.flashes);
    // The fluid is asked with the plain status of the phases.
    if (c.tests > 0 && c.status == 7) {
      EXPECT_EQ(fluid.seen, 2);
    }
    if (c.traced < 0) continue;
    EXPECT_NEAR(row[L.SAT + c.traced].val, 1e-4, 1e-12);
    EXPECT_NEAR(row[L.SAT + kWater].val + row[L.SAT + kGas].val + row[L.SAT + kOil].val, 1.0, 1e-14);
    for (int p = 0; p < 3; ++p) {
      if (row[L.SAT + p].val > 0.0) {
        EXPECT_EQ(row[L.xcp(p, 0)].val, p == c.traced ? ThermalScriptedFluid::kTestFraction : 1.0 / 3.0) << p;
      }
    }
  }
}
