// Compositional cells through the reservoir module, with the molar and the
// natural formulations over the compositional fluid (closed-form phases in
// place of the equation of state): residual derivatives against
// differences, conservation of every component in a closed column, and the
// two formulations' agreement on the same step.
#include <gtest/gtest.h>

#include <cmath>

#include "../fluid/compositional_fixture.h"
#include "module_fixture.h"
#include "reservoir/MolarVariableFormulation.h"

using moduletest::ModelRun;

namespace {

// The closed-form phases with constant viscosities, so that mobilities exist.
class ViscousClosedForm : public fluidtest::ClosedFormPhases {
 public:
  using ClosedFormPhases::ClosedFormPhases;
  void viscosity(const ADScalar*, int phase, ADScalar* out) override { *out = phase == gasPhaseIndex ? 0.02 : 0.8; }
  void viscosityOf(const ADScalar*, int phase, double* out) override { *out = phase == gasPhaseIndex ? 0.02 : 0.8; }
};

using Cell = moduletest::CompositionCell;  // methane and n-butane; n-decane closes

struct CompositionalRun : ModelRun {
  CompositionalRun(bool molar, const std::vector<Cell>& cells, const std::vector<std::pair<int, int>>& pairs,
                   double T = 1.0) {
    initScratchPools();
    const int nb = static_cast<int>(cells.size());
    fluidtest::installCompositional(0, nb);
    moduletest::installCompositionColumn(cells, pairs, T);
    if (molar)
      build(nb, std::make_unique<MolarVariableFormulation>());
    else
      build(nb);
    auto& fluid = static_cast<CompositionalFluid&>(module->fluid());
    fluid.models[static_cast<size_t>(propertyLayout().np + 1)] = std::make_unique<ViscousClosedForm>(fluid.eos.get());
    initialize();
  }
};

// Three two-phase cells, one above the other.
const std::vector<Cell> kColumn = {
    {1000.0, 60.0, 0.5, 0.2}, {1010.0, 62.0, 0.45, 0.22}, {1020.0, 64.0, 0.4, 0.25}};

TEST(CompositionalCells, MolarResidualDerivativesMatchDifferences) {
  CompositionalRun run(true, kColumn, {{0, 1}, {1, 2}}, 5.0);
  ASSERT_EQ(run.statuses[0], 2);
  ASSERT_EQ(run.statuses[1], 2);
  ASSERT_EQ(run.statuses[2], 2);
  const PropertyLayout& L = propertyLayout();
  // The flash results follow the moved unknown as in a Newton update.
  run.expectDerivativesMatchDifferences({L.PRES, L.ZC, L.ZC + 1}, {1e-4, 1e-7, 1e-7}, 2.0, [&](int cell) {
    int status = run.statuses[cell];
    run.formulation->defineStatus(run.module->cellRow(cell), run.module->flashStates[cell], cell, status,
                                  run.module->fluid());
    EXPECT_EQ(status, run.statuses[cell]);
    run.module->updateProperties(nullptr, 3);
  });
}

// The molar cells' fluxes through the module's dense path, into the rows'
// lists and into the dense blocks, are the formulation's own (a pair joined
// twice: its blocks take both faces).
TEST(CompositionalCells, MolarDenseFluxesAreTheFormulationsOwn) {
  CompositionalRun run(true, kColumn, {{0, 1}, {1, 2}, {0, 2}, {2, 1}}, 5.0);
  ASSERT_TRUE(run.module->canAssembleFluxValues());  // the dense path
  moduletest::expectDenseMatchesSparse(run, 4, 9);
}

// Gravity and the pressure differences move gas up and oil down; the fluxes
// cancel in pairs, so every converged step keeps each component's total.
TEST(CompositionalCells, ClosedColumnKeepsEveryComponent) {
  for (bool molar : {true, false}) {
    SCOPED_TRACE(molar ? "molar" : "natural");
    CompositionalRun run(molar, kColumn, {{0, 1}, {1, 2}}, 5.0);
    double start[3];
    for (int c = 0; c < 3; ++c) start[c] = run.moles(c);
    for (int step = 0; step < 4; ++step) {
      ASSERT_GE(run.solveStep(5.0, 1e-9), 0) << "step " << step;
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(run.moles(c) / start[c], 1.0, 1e-11) << "component " << c;
      run.stepStart.save(run.unknowns);
    }
    EXPECT_GT(std::fabs(run.slot(0, propertyLayout().PRES) - 60.0), 1e-3);  // something moved
  }
}

// The same step in both formulations moves the cell contents alike. The
// natural formulation takes its overall composition from the initial split,
// so its start differs from the molar one by the flash's precision: the
// changes over the step are compared.
TEST(CompositionalCells, NaturalAndMolarAgreeOnAStep) {
  auto changes = [](bool molar, std::vector<int>& statuses) {
    CompositionalRun run(molar, kColumn, {{0, 1}, {1, 2}}, 5.0);
    std::vector<double> d;
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c) d.push_back(-run.slot(i, propertyLayout().COMP_MOLES + c));
    EXPECT_GE(run.solveStep(5.0, 1e-10), 0);
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c) d[static_cast<size_t>(3 * i + c)] += run.slot(i, propertyLayout().COMP_MOLES + c);
    statuses = run.statuses;
    return d;
  };
  std::vector<int> molarStatuses, naturalStatuses;
  const std::vector<double> molar = changes(true, molarStatuses), natural = changes(false, naturalStatuses);
  EXPECT_EQ(naturalStatuses, molarStatuses);
  double largest = 0.0;
  for (double d : molar) largest = std::max(largest, std::fabs(d));
  EXPECT_GT(largest, 0.1);  // the step moved something
  for (size_t k = 0; k < molar.size(); ++k) EXPECT_NEAR(natural[k], molar[k], 1e-6 * largest) << "cell " << k / 3 << " component " << k % 3;
}

}  // namespace
