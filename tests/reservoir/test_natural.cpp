// Natural-variable formulation: unknowns per status, closure and clamps,
// fugacity rows and their scales, the saturation and composition chops, the
// trust-region limit, and the residual's derivatives against differences.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "module_fixture.h"

using moduletest::CellSpec;
using moduletest::ModelRun;

TEST(NaturalVariableFormulation, UnknownsPerStatusAndRowCounts) {
  {
    ModelRun run(true, {{}}, {});
    const PropertyLayout& L = propertyLayout();
    EXPECT_EQ(run.formulation->name, "NaturalVariableFormulation");
    EXPECT_EQ(L.cellRowCount, 5);  // gas and oil components in two phases, water in one
    EXPECT_EQ(run.unknownSlots(5), (std::vector<int>{L.PRES, L.SAT + 1, L.xcp(1, 1)}));
    EXPECT_EQ(run.unknownSlots(6),
              (std::vector<int>{L.PRES, L.SAT + 0, L.SAT + 1, L.xcp(0, 1), L.xcp(1, 1)}));
    for (int s : {0, 1, 2, 3, 4}) EXPECT_EQ(run.unknowns.blocks[0].unknownCount[s], 0) << s;
  }
  {
    // Dead oil: status 2 alone, pressure and the water saturation; two rows.
    ModelRun run(false, {{}}, {});
    const PropertyLayout& L = propertyLayout();
    EXPECT_EQ(L.cellRowCount, 2);
    EXPECT_EQ(run.unknownSlots(2), (std::vector<int>{L.PRES, L.SAT}));
    EXPECT_EQ(run.unknowns.blocks[0].unknownCount[0] + run.unknowns.blocks[0].unknownCount[1], 0);
  }
  EXPECT_EQ(createFormulation(0, 0)->name, "NaturalVariableFormulation");
}

TEST(NaturalVariableFormulation, SaturationChopOfTheWorkedExample) {
  ModelRun run(true, {{}}, {});
  const PropertyLayout& L = propertyLayout();
  ADVector oldRow = fluidtest::makeRow(), newRow = fluidtest::makeRow();
  const double olds[] = {0.1, 0.5, 0.4}, news[] = {0.6, 0.2, 0.2};
  for (int p = 0; p < 3; ++p) {
    oldRow[L.SAT + p] = olds[p];
    newRow[L.SAT + p] = news[p];
    oldRow[L.xcp(p, p)] = newRow[L.xcp(p, p)] = 1.0;
  }
  // Limit max(0.2, 0.35 x 0.6) = 0.21 on a change of 0.5: factor 0.42.
  run.formulation->chopNewtonUpdate(newRow.begin, oldRow.begin, 6);
  EXPECT_NEAR(newRow[L.SAT + 0].val, 0.31, 1e-15);
  EXPECT_NEAR(newRow[L.SAT + 1].val, 0.5 - 0.42 * 0.3, 1e-15);
  EXPECT_NEAR(newRow[L.SAT + 2].val, 0.4 - 0.42 * 0.2, 1e-15);

  // A step factor of 0.6 scales changes that stay within every limit.
  const double small[] = {0.35, 0.25, 0.4};
  for (int p = 0; p < 3; ++p) oldRow[L.SAT + p] = olds[p] + (p == 0 ? 0.2 : (p == 1 ? -0.2 : 0.0));
  for (int p = 0; p < 3; ++p) newRow[L.SAT + p] = small[p];
  oldRow[L.SAT + 0] = 0.3;
  oldRow[L.SAT + 1] = 0.3;
  oldRow[L.SAT + 2] = 0.4;
  run.formulation->stepFactor = 0.6;
  run.formulation->chopNewtonUpdate(newRow.begin, oldRow.begin, 6);
  EXPECT_NEAR(newRow[L.SAT + 0].val, 0.33, 1e-15);
  EXPECT_NEAR(newRow[L.SAT + 1].val, 0.27, 1e-15);
  run.formulation->stepFactor = 1.0;

  // Mole fractions: a change of 0.3 in the oil's gas fraction is cut to 0.1,
  // and the phase's other fractions move by the same factor.
  newRow[L.xcp(1, 0)] = 0.4;
  newRow[L.xcp(1, 1)] = 0.6;
  oldRow[L.xcp(1, 0)] = 0.1;
  oldRow[L.xcp(1, 1)] = 0.9;
  run.formulation->chopNewtonUpdate(newRow.begin, oldRow.begin, 6);
  EXPECT_NEAR(newRow[L.xcp(1, 0)].val, 0.2, 1e-15);
  EXPECT_NEAR(newRow[L.xcp(1, 1)].val, 0.8, 1e-15);
}

TEST(NaturalVariableFormulation, ClosureHoldsRequiredPhasesAtTheFloor) {
  ModelRun run(true, {{}}, {});
  const PropertyLayout& L = propertyLayout();
  ADVector row = fluidtest::makeRow();
  row[L.SAT + 0] = 0.5;
  row[L.SAT + 1] = 0.5;
  row[L.SAT + 0].makeIndependent(0);
  row[L.xcp(0, 1)] = 0.25;
  row[L.xcp(0, 1)].makeIndependent(1);
  run.formulation->computeSecondaryVariables(row.begin, 6);
  // Water (required) falls to 0: held at 1e-10, gas and oil make room.
  EXPECT_EQ(row[L.SAT + 2].val, 1e-10);
  EXPECT_NEAR(row[L.SAT + 0].val + row[L.SAT + 1].val + row[L.SAT + 2].val, 1.0, 1e-16);
  EXPECT_LT(row[L.SAT + 0].val, 0.5);
  // Closures carry derivatives: water saturation and the gas phase's first fraction.
  EXPECT_EQ(row[L.SAT + 2].derivative(0), -1.0);
  EXPECT_EQ(row[L.xcp(0, 0)].val, 0.75);
  EXPECT_EQ(row[L.xcp(0, 0)].derivative(1), -1.0);
}

TEST(NaturalVariableFormulation, FugacityRowsAndTheirScales) {
  ModelRun run(true, {{1000.0, 100.0, 0.3, 0.2}}, {});
  run.initialize();
  ASSERT_EQ(run.statuses[0], 6);
  const PropertyLayout& L = propertyLayout();
  run.assemble(1.0);
  const ADScalar* row = run.module->cellRow(0);
  // Gas and oil components pair gas with oil; the water component has no pair.
  for (int c = 0; c < 2; ++c) {
    const int k = 3 + c;
    EXPECT_EQ(run.residual[k].val, row[L.FUG + c].val - row[L.FUG + L.nc + c].val);
    const bool trace = row[L.xcp(0, c)].val < 1e-10 || row[L.xcp(1, c)].val < 1e-10;
    EXPECT_EQ(run.scale[k], trace ? 1e20 : 0.5 * (row[L.FUG + L.nc + c].val + row[L.FUG + c].val)) << c;
  }
  EXPECT_EQ(run.scale[4], 1e20);  // no oil component in the gas phase
  // Without gas the rows after the conservation rows are zero.
  ModelRun undersaturated(true, {{1000.0, 180.0, 0.3, 0.0}}, {});
  getGlobalData().grid.pbub = {120.0};
  undersaturated.initialize();
  ASSERT_EQ(undersaturated.statuses[0], 5);
  undersaturated.assemble(1.0);
  for (int k = 3; k < 5; ++k) {
    EXPECT_EQ(undersaturated.residual[k].val, 0.0);
    EXPECT_TRUE(undersaturated.residual[k].isConstant());
  }
}

// With the cell's diagonal block at hand the fugacity rows go straight into
// its dense rows: each entry must carry the bits the merged list fd - fh
// leaves there (a block both hold, one alone, a zero negated), and a pair
// whose list reaches past the cell's unknowns keeps its list.
TEST(NaturalVariableFormulation, FugacityRowsInTheDiagonalBlockKeepTheListBits) {
  ModelRun run(true, {{}}, {});
  const PropertyLayout& L = propertyLayout();
  auto& natural = static_cast<NaturalVariableFormulation&>(*run.formulation);
  constexpr int kStatus = 6;  // three phases: rows 3 and 4 pair gas with oil
  const int64_t first = 5;
  const int count = 6, stride = 8;  // the cell's unknowns 5 .. 10 span blocks 1 and 2
  auto list = [](std::vector<std::pair<int64_t, double>> entries) {
    ADScalar x = 0.0;
    for (const auto& [v, d] : entries) {
      ADScalar u = 0.0;
      u.makeIndependent(v);
      x += d * u;
    }
    return x;
  };
  struct Case {
    const char* name;
    ADScalar fd[2], fh[2];  // components 0 and 1, oil then gas phase
    bool dense[2];
  };
  const Case cases[] = {
      {"the same blocks",
       {list({{5, 0.3}, {9, -1.7}}), list({{6, 2.5}})},
       {list({{5, 0.1}, {10, 0.4}}), list({{7, 1.0 / 3.0}})},
       {true, true}},
      {"one list alone per block, a zero negated",
       {list({{5, 0.7}}), list({{8, 0.0}, {9, 1.25}})},
       {list({{9, 0.0}, {10, 2.0}}), list({{6, -0.5}})},
       {true, true}},
      {"a list past the cell", {list({{5, 1.0}}), list({{6, 1.0}})}, {list({{12, 1.0}}), list({{6, 3.0}})}, {false, true}},
      {"past the cell in its own blocks", {list({{4, 1.0}, {6, 0.5}}), list({{11, 2.0}})},
       {list({{4, 1.0}}), list({{7, 1.0}})}, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ADVector row = fluidtest::makeRow();
    for (int k = 0; k < 2; ++k) {
      row[L.FUG + k] = c.fd[k];
      row[L.FUG + L.nc + k] = c.fh[k];
      row[L.FUG + k].val = 1.0 + k;
      row[L.FUG + L.nc + k].val = 0.5 + k;
      row[L.xcp(0, k)] = 0.3;
      row[L.xcp(1, k)] = 0.4;
    }
    std::vector<ADScalar> lists(static_cast<size_t>(L.cellRowCount)), dense(lists.size());
    std::vector<double> listScales(lists.size()), denseScales(lists.size());
    natural.assembleLocalConstraints(lists.data(), row.begin, kStatus, listScales.data(), 0, nullptr);
    std::vector<double> block(static_cast<size_t>(stride * stride), 0.0);
    natural.assembleLocalConstraints(dense.data(), row.begin, kStatus, denseScales.data(),
                                     OwnRows{block.data(), stride, stride, first, count});
    for (int k = 3; k < 5; ++k) {
      EXPECT_EQ(dense[k].val, lists[k].val) << k;
      EXPECT_EQ(denseScales[k], listScales[k]) << k;
      const double* got = block.data() + k * stride;
      if (!c.dense[k - 3]) {  // the list as it was, the dense row untouched
        ASSERT_EQ(dense[k].derivs.size(), lists[k].derivs.size()) << k;
        for (int i = 0; i < count; ++i) EXPECT_EQ(dense[k].derivative(first + i), lists[k].derivative(first + i));
        for (int i = 0; i < count; ++i) EXPECT_TRUE(got[i] == 0.0 && !std::signbit(got[i])) << k;
        continue;
      }
      EXPECT_TRUE(dense[k].derivs.empty()) << k;
      std::vector<double> want(static_cast<size_t>(count), 0.0);
      size_t cursor = 0;
      lists[k].derivs.gatherWindow(want.data(), first, count, cursor);
      for (int i = 0; i < count; ++i)
        EXPECT_EQ(std::memcmp(&got[i], &want[static_cast<size_t>(i)], sizeof(double)), 0)
            << "row " << k << " unknown " << first + i << ": " << got[i] << " against " << want[i];
    }
  }
}

TEST(NaturalVariableFormulation, VariableCheckClampsFractions) {
  ModelRun run(true, {{}}, {});
  const PropertyLayout& L = propertyLayout();
  ADVector row = fluidtest::makeRow();
  row[L.PRES] = 100.0;
  row[L.SAT + 0] = 5e-11;
  row[L.SAT + 1] = 0.6;
  row[L.SAT + 2] = 0.4;
  for (int p = 0; p < 3; ++p) row[L.xcp(p, p)] = 1.0;
  EXPECT_EQ(run.formulation->checkVariables(row.begin), 0);
  // The trace saturation goes; the others keep the group's sum.
  EXPECT_EQ(row[L.SAT + 0].val, 0.0);
  EXPECT_NEAR(row[L.SAT + 1].val + row[L.SAT + 2].val, 1.0 + 5e-11, 1e-15);
  row[L.TEMP] = -1.0;
  EXPECT_EQ(run.formulation->checkVariables(row.begin), -1);
}

// Finite values whose sum overflows pass; every infinity or NaN, in the
// row's first slots or its last, is named in slot order.
TEST(NaturalVariableFormulation, VariableCheckNamesEveryNonFiniteSlot) {
  ModelRun run(true, {{}}, {});
  const PropertyLayout& L = propertyLayout();
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const int last = L.totalWorking - 1;
  const struct {
    std::vector<std::pair<int, double>> slots;
    int result;
    std::string out;
  } cases[] = {
      {{{L.DENSITY, 1e308}, {L.VISCOSITY, 1e308}}, 0, ""},
      {{{L.DENSITY, nan}, {last, inf}},
       -1,
       "vars[" + std::to_string(L.DENSITY) + "] = nan\nvars[" + std::to_string(last) + "] = inf\n"},
      {{{L.DENSITY, -inf}, {L.VISCOSITY, inf}},
       -1,
       "vars[" + std::to_string(L.DENSITY) + "] = -inf\nvars[" + std::to_string(L.VISCOSITY) + "] = inf\n"},
  };
  for (const auto& c : cases) {
    ADVector row = fluidtest::makeRow();
    row[L.PRES] = 100.0;
    row[L.SAT + 1] = 1.0;
    for (int p = 0; p < 3; ++p) row[L.xcp(p, p)] = 1.0;
    for (const auto& [k, v] : c.slots) row[k] = v;
    testing::internal::CaptureStdout();
    const int result = run.formulation->checkVariables(row.begin);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(result, c.result);
  }
}

TEST(NaturalVariableFormulation, TrustRegionHoldsSaturationsBeforeTheInflection) {
  ModelRun run(true, {{}}, {});
  const PropertyLayout& L = propertyLayout();
  ADVector oldRow = fluidtest::makeRow(), newRow = fluidtest::makeRow();
  const double olds[] = {0.1, 0.5, 0.4}, news[] = {0.5, 0.3, 0.2};
  for (int p = 0; p < 3; ++p) {
    oldRow[L.SAT + p] = olds[p];
    newRow[L.SAT + p] = news[p];
  }
  const std::array<double, 3> points[] = {{-1.0, -1.0, 0.2}};
  // The crossing at 0.2 stops the gas at 0.199; the others move by the same fraction.
  run.formulation->applyTrustRegionUpdate(newRow.begin, oldRow.begin, 6, 0.6, points, 1, 0);
  EXPECT_NEAR(newRow[L.SAT + 0].val, 0.199, 1e-15);
  const double r = (0.199 - 0.1) / 0.4;
  EXPECT_NEAR(newRow[L.SAT + 1].val, 0.5 - r * 0.2, 1e-15);
}

namespace {
// Every residual row's derivative with respect to every unknown of every
// cell against central differences of the residual's values. The tolerance
// is relative and scaled per row: 1e-6 of the derivative, plus the rounding
// of the differences, 1e-13 of the row's magnitude (its value or scale) over
// the step. (An absolute floor of 1e-3 let the small derivatives through,
// the fugacity rows' against pressure among them.) A trace pair's fugacity
// row (scale 1e20) is steep by design and left out.
void expectResidualDerivativesMatch(ModelRun& run, double dt) {
  const PropertyLayout& L = propertyLayout();
  const int E = run.E(), cells = run.module->blockCount, rows = cells * E;
  run.stepStart.save(run.unknowns);
  run.assemble(dt);
  const ADVector base = run.residual;
  const std::vector<double> scale = run.scale;
  const UnknownBlock& b = run.unknowns.blocks[0];
  // The residual's values with one unknown moved by d.
  auto moved = [&](int cell, int slot, double d) {
    ADScalar& x = run.module->cellRow(cell)[slot];
    const double keep = x.val;
    x.val = keep + d;
    run.module->updateProperties(nullptr, cells);
    run.assemble(dt);
    x.val = keep;
    std::vector<double> v(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) v[r] = run.residual[r].val;
    return v;
  };
  for (int cell = 0; cell < cells; ++cell) {
    const std::vector<int> slots = run.unknownSlots(b.status[cell]);
    for (size_t u = 0; u < slots.size(); ++u) {
      const double h = slots[u] == L.PRES ? 1e-4 : 1e-7;
      const std::vector<double> up = moved(cell, slots[u], h), down = moved(cell, slots[u], -h);
      const int64_t g = static_cast<int64_t>(b.firstUnknown[cell] + u);
      for (int r = 0; r < rows; ++r) {
        if (scale[r] == 1e20) continue;
        const double fd = (up[r] - down[r]) / (2.0 * h);
        const double magnitude = std::max(std::fabs(base[r].val), scale[r]);
        EXPECT_NEAR(base[r].derivative(g), fd, 1e-6 * std::fabs(fd) + 1e-13 * magnitude / h)
            << "row " << r << " cell " << cell << " (status " << b.status[cell] << ") slot "
            << L.slotName(slots[u]);
      }
    }
  }
}
}  // namespace

// Every status that has unknowns: a three-phase black-oil cell next to an
// undersaturated one (oil and water, its bubble point between the PVTO
// nodes: a difference across a node is an average of two slopes), at
// different depths and pressures; and two dead-oil cells.
TEST(NaturalVariableFormulation, ResidualDerivativesMatchDifferencesInEveryStatus) {
  {
    ModelRun run(true, {{1000.0, 123.3, 0.33, 0.17}, {1015.0, 181.7, 0.45, 0.0}}, {{0, 1}}, 5.0);
    getGlobalData().grid.pbub = {123.3, 137.3};
    run.initialize();
    ASSERT_EQ(run.statuses[0], 6);
    ASSERT_EQ(run.statuses[1], 5);
    expectResidualDerivativesMatch(run, 2.0);
  }
  {
    ModelRun run(false, {{1000.0, 143.3, 0.33}, {1012.0, 171.7, 0.55}}, {{0, 1}}, 5.0);
    run.initialize();
    ASSERT_EQ(run.statuses[0], 2);
    ASSERT_EQ(run.statuses[1], 2);
    expectResidualDerivativesMatch(run, 2.0);
  }
}

// The overall composition sums its terms without the expression pool, and
// with the cell's lists within the two blocks from its pressure's (one
// phase: four), block by block without lists at all; its values and
// derivative lists, and the moles', must stay those of the plain expression
// arithmetic to the last bit (a changed rounding moves Newton's path), also
// for a constant fraction, a value depending on one block alone and lists
// that span many blocks.
TEST(NaturalVariableFormulation, OverallCompositionKeepsTheExpressionSums) {
  ModelRun run(true, {{}}, {});
  const PropertyLayout& L = propertyLayout();
  auto& natural = static_cast<NaturalVariableFormulation&>(*run.formulation);
  auto expectSame = [](const ADScalar& got, const ADScalar& want, const char* what) {
    EXPECT_EQ(got.val, want.val) << what;
    ASSERT_EQ(got.derivs.size(), want.derivs.size()) << what;
    for (size_t e = 0; e < got.derivs.size(); ++e) {
      EXPECT_EQ(got.derivs[e].block, want.derivs[e].block) << what;
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(std::memcmp(&got.derivs[e].d[k], &want.derivs[e].d[k], sizeof(double)), 0)
            << what << " " << got.derivs[e].d[k] << " against " << want.derivs[e].d[k];
    }
  };
  // The status of three phases, of two, and of one.
  int single = -1;
  for (size_t s = 0; single < 0 && s < getGlobalData().statusSet.statusPhases.size(); ++s)
    if (getGlobalData().statusSet.statusPhases[s].size() == 1) single = static_cast<int>(s);
  ASSERT_GE(single, 0);
  for (const int status : {6, 2, single}) {
    const std::vector<int>& P = getGlobalData().statusSet.statusPhases[status];
    // far 9: every list within blocks 1 and 2, the block path; far 17: within
    // blocks 1 to 4, the block path of one phase alone; far 61: the lists'.
    for (const int64_t far : {int64_t{9}, int64_t{17}, int64_t{61}}) {
      SCOPED_TRACE("status " + std::to_string(status) + " far " + std::to_string(far));
      ADScalar u[4];
      const int64_t at[4] = {5, 6, 8, far};
      for (int k = 0; k < 4; ++k) {
        u[k] = 0.0;
        u[k].makeIndependent(at[k]);
      }
      ADVector row = fluidtest::makeRow();
      row[L.PRES] = 200.0;
      row[L.PRES].makeIndependent(4);
      // Every value depends on every unknown, with uneven weights: the sums
      // of three terms then round differently in another order.
      double v = 0.1;
      auto next = [&]() {
        v += 0.137;
        ADScalar x = v + 0.3 * u[0] - 0.7 * u[1];
        x += 1.1 * v * u[2] - v / 3.0 * u[3];
        return x;
      };
      for (int p : P) {
        row[L.SAT + p] = next();
        row[L.DENSITY + p] = next();
        for (int c = 0; c < L.nc; ++c) row[L.xcp(p, c)] = next();
      }
      row[L.xcp(P.back(), 2)] = 0.25;  // a constant fraction drops its term
      row[L.xcp(P[0], 1)] = 0.5 - 0.25 * u[2];  // the second block alone
      row[L.PV] = 0.2 + 1e-5 * row[L.PRES];
      // One phase: the phase's density and fractions themselves.
      ADScalar total = 0.0;
      if (P.size() == 1)
        total = row[L.DENSITY + P[0]];
      else
        for (int p : P) total += row[L.DENSITY + p] * row[L.SAT + p];
      std::vector<ADScalar> expected(static_cast<size_t>(L.nc)), moles(expected.size());
      const ADScalar bulk = row[L.PV] * total;
      for (int c = 0; c < L.nc; ++c) {
        ADScalar sum = 0.0;
        for (int p : P) sum += (row[L.SAT + p] * row[L.DENSITY + p]) * row[L.xcp(p, c)];
        expected[c] = P.size() == 1 ? row[L.xcp(P[0], c)] : sum / total;
        moles[c] = bulk * expected[c];
      }
      ADVector alone = row;
      natural.computeOverallComposition(alone.begin, status);
      natural.computeCompositionAndMoles(row.begin, status);
      expectSame(row[L.DENSITY_TOT], total, "total");
      expectSame(alone[L.DENSITY_TOT], total, "total alone");
      for (int c = 0; c < L.nc; ++c) {
        expectSame(row[L.ZC + c], expected[c], "fraction");
        expectSame(alone[L.ZC + c], expected[c], "fraction alone");
        expectSame(row[L.COMP_MOLES + c], moles[c], "moles");
      }
    }
  }
}

// A row of values alone (the Newton update's working rows) takes the overall
// composition without list work: the very values the row with its lists
// gets, in a three-phase and an undersaturated cell.
TEST(NaturalVariableFormulation, OverallCompositionOfValuesAloneKeepsTheValues) {
  ModelRun run(true, {{1000.0, 123.3, 0.33, 0.17}, {1015.0, 181.7, 0.45, 0.0}}, {{0, 1}}, 5.0);
  getGlobalData().grid.pbub = {123.3, 137.3};
  run.initialize();
  run.module->updateProperties(nullptr, run.module->blockCount);
  const PropertyLayout& L = propertyLayout();
  auto& natural = static_cast<NaturalVariableFormulation&>(*run.formulation);
  for (int cell : {0, 1}) {
    ADScalar* row = run.module->cellRow(cell);
    ASSERT_GE(getGlobalData().statusSet.statusPhases[run.statuses[cell]].size(), 2u);
    natural.computeOverallComposition(row, run.statuses[cell]);
    ASSERT_FALSE(row[L.ZC].derivs.empty());
    std::vector<ADScalar> values(row, row + L.total);
    for (ADScalar& x : values) x.derivs.clear();
    natural.computeOverallComposition(values.data(), run.statuses[cell]);
    for (int slot = L.ZC; slot < L.ZC + L.nc; ++slot)
      EXPECT_EQ(values[static_cast<size_t>(slot)].val, row[slot].val) << "cell " << cell << " slot " << slot;
    EXPECT_EQ(values[static_cast<size_t>(L.DENSITY_TOT)].val, row[L.DENSITY_TOT].val) << "cell " << cell;
    for (int slot = L.ZC; slot < L.ZC + L.nc; ++slot) EXPECT_TRUE(values[static_cast<size_t>(slot)].derivs.empty());
  }
}

// The update closes a working row, chops it, checks it and defines its
// status; a closure whose row did not move since is not repeated. Each case
// against the same steps with every closure taken (fresh copies of the row
// between the steps): the same bits in every slot and the same status.
TEST(NaturalVariableFormulation, UpdateStepsKeepTheBitsOfEveryClosure) {
  ModelRun run(true, {{1000.0, 181.7, 0.45, 0.0}}, {});
  run.initialize();
  run.module->updateProperties(nullptr, 1);
  const PropertyLayout& L = propertyLayout();
  NonlinearFormulation& f = *run.formulation;
  const int status = run.statuses[0];
  ASSERT_LT(getGlobalData().statusSet.statusPhases[status].size(), 3u);
  const ADScalar* H = run.module->cellRow(0);
  struct Case {
    const char* name;
    int slot;
    double change;
    bool still;  // the old row is the closed new one: nothing to chop
  };
  const int closedSat = getGlobalData().statusSet.statusPhases[status].back();
  const int freeSat = getGlobalData().statusSet.statusPhases[status].front();
  int absentSat = 0;
  while (absentSat == closedSat || absentSat == freeSat) ++absentSat;
  const Case cases[] = {
      {"small step", L.PRES, -0.5, false},
      {"saturation chopped", L.SAT + freeSat, 0.4, false},
      {"required phase at the floor", L.SAT + freeSat, 1.0 - H[L.SAT + freeSat].val + 1e-3, true},
      {"fraction clamped by the check", L.xcp(closedSat, L.nc - 1), 1e-12 - H[L.xcp(closedSat, L.nc - 1)].val,
       false},
      {"saturation clamped by the check", L.SAT + absentSat, -0.01 - H[L.SAT + absentSat].val, false},
  };
  for (const Case& c : cases) {
    std::vector<ADScalar> taken(H, H + L.totalWorking), every;
    for (ADScalar& x : taken) x = x.val;
    taken[static_cast<size_t>(c.slot)].val += c.change;
    every = taken;
    int s1 = status, s2 = status;
    f.computeSecondaryVariables(taken.data(), s1);
    std::vector<ADScalar> old(H, H + L.totalWorking);
    if (c.still) old = taken;
    const ADScalar* O = old.data();
    f.chopNewtonUpdate(taken.data(), O, s1);
    ASSERT_EQ(f.checkVariables(taken.data()), 0) << c.name;
    f.defineStatus(taken.data(), run.module->flashStateOf(0), 0, s1, run.module->fluid());

    f.computeSecondaryVariables(every.data(), s2);
    std::vector<ADScalar> chopped(every);
    f.chopNewtonUpdate(chopped.data(), O, s2);
    std::vector<ADScalar> checked(chopped);
    ASSERT_EQ(f.checkVariables(checked.data()), 0) << c.name;
    f.defineStatus(checked.data(), run.module->flashStateOf(0), 0, s2, run.module->fluid());
    EXPECT_EQ(s1, s2) << c.name;
    for (int k = 0; k < L.totalWorking; ++k)
      EXPECT_EQ(std::memcmp(&taken[k].val, &checked[k].val, sizeof(double)), 0) << c.name << " slot " << k;
  }
}
