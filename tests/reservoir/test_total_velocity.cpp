// Total-velocity formulations over a dead-oil column with gravity: one
// velocity unknown and one equation per connection, the residual's
// derivatives against central differences (the velocity's among them), a
// step against the natural formulation, the halves' rows and well rates.
#include <gtest/gtest.h>

#include <cmath>

#include "module_fixture.h"
#include "reservoir/DeadOilFormulation.h"
#include "reservoir/TotalVelocityFormulation.h"

using moduletest::CellSpec;
using moduletest::ModelRun;

namespace {
// Water saturations between the nodes of the relative permeability table.
const std::vector<CellSpec> kVelocityColumn = {{1000.0, 200.0, 0.7}, {1010.0, 200.4, 0.45}, {1020.0, 200.8, 0.3}};
const std::vector<std::pair<int, int>> kPairs = {{0, 1}, {1, 2}};

// The harness with the connections' block kind: one velocity per connection
// after the cells' unknowns, one equation per connection after their rows.
struct VelocityRun : ModelRun {
  explicit VelocityRun(const std::string& className) {
    initScratchPools();
    const int nb = static_cast<int>(kVelocityColumn.size());
    fluidtest::installDeadOil(nb);
    moduletest::installGrid(kVelocityColumn, kPairs);
    getGlobalData().control.fluidModel = 2;
    getGlobalData().control.thermal = false;
    getGlobalData().reactions.rxnModel = 0;  // a reactive test before may have set it
    build(nb, className == "NaturalVariableFormulation" ? std::make_unique<NaturalVariableFormulation>()
                                                        : createFormulationNamed(className));
    links = module->extraUnknownCount();
    const PropertyLayout& L = propertyLayout();
    std::vector<int> second;
    const int S2 = formulation->fillSecondStatusTable(second);
    StatusTable t;
    t.fill(links, S2, L.statusPhaseSlots, second.data());
    unknowns.addBlockKind(t);
    unknowns.resizeBlocks({static_cast<size_t>(nb), static_cast<size_t>(links)});
    unknowns.addRange(0, 0, static_cast<size_t>(nb));
    unknowns.addRange(1, 0, static_cast<size_t>(links));
    unknowns.blocks[0].status = statuses;
    module->initializeCells();
    unknowns.finalizeLayout({statuses, std::vector<int>(static_cast<size_t>(links), 0)});
    module->updateProperties(nullptr, nb);
    stepStart.allocate(unknowns);
    stepStart.save(unknowns);
  }
  int rows() const { return module->blockCount * E() + links; }
  void assembleAll(double dt) {
    residual.resize(static_cast<size_t>(rows()));
    scale.assign(static_cast<size_t>(rows()), 0.0);
    module->assembleCellTerms(residual, scale);
    module->assembleConnectionFluxes(residual, scale, dt);
  }
  // Newton over every row (cells and connections) with a dense solve.
  int solveAll(double dt, double tol = 1e-9) {
    const int N = rows();
    for (int it = 0; it < 20; ++it) {
      assembleAll(dt);
      double norm = 0.0;
      for (int r = 0; r < N; ++r) norm = std::max(norm, std::fabs(residual[r].val));
      if (norm < tol) return it;
      std::vector<double> A(static_cast<size_t>(N) * N), x(static_cast<size_t>(N));
      for (int r = 0; r < N; ++r) {
        for (int c = 0; c < N; ++c) A[static_cast<size_t>(r) * N + c] = residual[r].derivative(c);
        x[r] = residual[r].val;
      }
      solveDense(A, x, N);
      if (module->applyNewtonUpdate(x.data()) < 0) return -1;
      module->updateProperties(nullptr, module->blockCount);
    }
    return -1;
  }
  ADScalar& velocity(int b) { return NaturalVariableFormulationTotalVelocity::velocity(*module, b); }
  int links = 0;
};

// Every derivative of every row against central differences in the cells'
// pressure and water saturation and in the connections' velocities.
void expectDerivativesMatchDifferences(VelocityRun& run, double dt) {
  const PropertyLayout& L = propertyLayout();
  const int nb = run.module->blockCount, N = run.rows();
  run.assembleAll(dt);
  const ADVector base = run.residual;
  auto values = [&] {
    run.assembleAll(dt);
    std::vector<double> v(static_cast<size_t>(N));
    for (int r = 0; r < N; ++r) v[r] = run.residual[r].val;
    return v;
  };
  auto column = [&](double& x, double h, int64_t unknown, const char* what, int at) {
    const double keep = x;
    x = keep + h;
    run.module->updateProperties(nullptr, nb);
    const std::vector<double> up = values();
    x = keep - h;
    run.module->updateProperties(nullptr, nb);
    const std::vector<double> down = values();
    x = keep;
    run.module->updateProperties(nullptr, nb);
    for (int r = 0; r < N; ++r) {
      const double fd = (up[r] - down[r]) / (2.0 * h);
      // 3e-4: the natural cell properties' own pressure derivative of the
      // water moles in the first cell is 1.6e-4 off its difference (the
      // natural formulation alone shows it too).
      EXPECT_NEAR(base[r].derivative(unknown), fd, 3e-4 * std::max(1.0, std::fabs(fd)))
          << "row " << r << ", " << what << " of " << at;
    }
  };
  const UnknownBlock& cells = run.unknowns.blocks[0];
  for (int i = 0; i < nb; ++i) {
    const int64_t first = static_cast<int64_t>(cells.firstUnknown[i]);
    const std::vector<int> slots = run.unknownSlots(run.statuses[i]);
    for (size_t u = 0; u < slots.size(); ++u)
      column(run.module->cellRow(i)[slots[u]].val, slots[u] == L.PRES ? 1e-4 : 1e-7, first + static_cast<int64_t>(u),
             propertyLayout().slotName(slots[u]).c_str(), i);
  }
  const UnknownBlock& links = run.unknowns.blocks[1];
  for (int b = 0; b < run.links; ++b)
    column(run.velocity(b).val, 1e-6, static_cast<int64_t>(links.firstUnknown[b]), "velocity", b);
}
}  // namespace

TEST(TotalVelocityFormulations, OneVelocityAndOneEquationPerConnection) {
  struct Case {
    const char* name;
    int rows;  // per cell
    std::vector<const char*> cellUnknowns;
    int links;
  };
  const Case cases[] = {
      {"NaturalVariableFormulationTotalVelocity", 2, {"PRES", "SAT"}, 2},
      {"TotalVelocityFormulationFT", 2, {"PRES", "SAT"}, 2},
      {"TotalVelocityFormulationFlow", 1, {"PRES"}, 0},
      {"TotalVelocityFormulationTransport", 2, {"PRES", "SAT"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelocityRun run(c.name);
    const PropertyLayout& L = propertyLayout();
    EXPECT_EQ(run.formulation->name, c.name);
    EXPECT_EQ(run.formulation->cellRows, c.rows);
    EXPECT_EQ(run.formulation->conservationRows, c.rows);
    std::vector<int> expected;
    for (const char* u : c.cellUnknowns) expected.push_back(std::string(u) == "PRES" ? L.PRES : L.SAT);
    EXPECT_EQ(run.unknownSlots(2), expected);
    EXPECT_EQ(run.links, c.links);
    EXPECT_EQ(run.formulation->connectionUnknowns(), c.links > 0 ? 1 : 0);
  }
}

// The initial velocity is the pressure drop of the first two cells (times
// phase 0's molar density in the molar form), a value only: the unknown
// keeps its own derivative. Equal pressures give 0.
TEST(TotalVelocityFormulations, InitialVelocityIsThePressureDrop) {
  const PropertyLayout& L = propertyLayout();
  for (const char* name : {"NaturalVariableFormulationTotalVelocity", "TotalVelocityFormulationFT"}) {
    SCOPED_TRACE(name);
    VelocityRun run(name);
    const bool molar = std::string(name) == "TotalVelocityFormulationFT";
    for (int b = 0; b < 2; ++b) {
      const ADScalar* A = run.module->cellRow(b);
      const ADScalar* B = run.module->cellRow(b + 1);
      const double drop = A[L.PRES].val - B[L.PRES].val;
      EXPECT_NEAR(run.velocity(b).val, molar ? A[L.DENSITY].val * drop : drop, 1e-9);
      EXPECT_EQ(run.velocity(b).derivative(static_cast<int64_t>(run.unknowns.blocks[1].firstUnknown[b])), 1.0);
    }
    run.module->cellRow(1)[L.PRES].val = run.module->cellRow(0)[L.PRES].val;
    run.formulation->computeConnectionPressureDrop(*run.module, 0);
    EXPECT_EQ(run.velocity(0).val, 0.0);
  }
}

// Both sequential pairs (total velocity, dead oil) over the column, the
// dead-oil halves' fluxes on the dense two-point path among them. A
// transport half takes the velocities of a flow step: its rows follow the
// saturations only, the velocities are numbers.
TEST(TotalVelocityFormulations, ResidualDerivativesMatchDifferences) {
  for (const char* name : {"NaturalVariableFormulationTotalVelocity", "TotalVelocityFormulationFT",
                           "TotalVelocityFormulationFlow", "DeadOilFormulation", "DeadOilFormulationFlow"}) {
    SCOPED_TRACE(name);
    VelocityRun run(name);
    expectDerivativesMatchDifferences(run, 2.0);
  }
  for (const bool deadOil : {false, true}) {
    SCOPED_TRACE(deadOil ? "DeadOilFormulationTransport" : "TotalVelocityFormulationTransport");
    VelocityRun flow(deadOil ? "DeadOilFormulationFlow" : "TotalVelocityFormulationFlow");
    ASSERT_GE(flow.solveAll(2.0), 1);
    VelocityRun transport(deadOil ? "DeadOilFormulationTransport" : "TotalVelocityFormulationTransport");
    const std::vector<double>* velocities = nullptr;
    if (deadOil) {
      auto& split = static_cast<DeadOilFormulationTransport&>(*transport.formulation);
      split.takeVelocities(*flow.module, *flow.formulation);
      velocities = &split.velocities;
    } else {
      auto& split = static_cast<TotalVelocityFormulationTransport&>(*transport.formulation);
      split.takeVelocities(*flow.module, *flow.formulation);
      velocities = &split.velocities;
    }
    ASSERT_EQ(velocities->size(), 2u);
    EXPECT_NE((*velocities)[0], 0.0);
    expectDerivativesMatchDifferences(transport, 2.0);
  }
}

// The velocity form is the natural formulation's equations rearranged: a
// compressible step with gravity reaches the same state, and the velocity is
// the sum of the phases' upstream mobility x potential.
TEST(TotalVelocityFormulations, StepMatchesTheNaturalFormulation) {
  const PropertyLayout& L = propertyLayout();
  VelocityRun natural("NaturalVariableFormulation");
  ASSERT_GE(natural.solveAll(5.0), 1);
  for (const char* name : {"NaturalVariableFormulationTotalVelocity", "TotalVelocityFormulationFT"}) {
    SCOPED_TRACE(name);
    VelocityRun run(name);
    ASSERT_GE(run.solveAll(5.0), 1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(run.slot(i, L.PRES), natural.slot(i, L.PRES), 1e-7) << "cell " << i;
      EXPECT_NEAR(run.slot(i, L.SAT), natural.slot(i, L.SAT), 1e-9) << "cell " << i;
    }
  }
}

// A perforation's rates (water 3, oil 5 over dt 2) reach each class's rows:
// the molar form's total row and component rows, the flow half's one total
// row, the transport half's component rows; the next cell's row stays.
TEST(TotalVelocityFormulations, WellRatesReachTheirRows) {
  struct Case {
    const char* name;
    std::vector<double> rows;
  };
  const Case cases[] = {
      {"NaturalVariableFormulationTotalVelocity", {-6.0, -10.0, 7.0}},
      {"TotalVelocityFormulationFT", {-16.0, -10.0, 7.0}},
      {"TotalVelocityFormulationFlow", {-16.0, 0.0, 7.0}},
      {"TotalVelocityFormulationTransport", {-6.0, -10.0, 7.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelocityRun run(c.name);
    ADScalar rates[2] = {3.0, 5.0};
    ADScalar rows[3] = {0.0, 0.0, 7.0};
    run.formulation->addPerforationSources(rows, rates, 2, 2.0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rows[k].val, c.rows[k]) << "row " << k;
  }
}

// The dead-oil halves' fluxes on the module's dense path, in the rows' lists
// and in the dense blocks, are the formulation's own per-connection ones (the
// transport's with velocities handed to it).
TEST(TotalVelocityFormulations, DeadOilHalvesDenseFluxesAreTheirOwn) {
  for (const char* name : {"DeadOilFormulationFlow", "DeadOilFormulationTransport"}) {
    SCOPED_TRACE(name);
    VelocityRun run(name);
    if (auto* split = dynamic_cast<DeadOilFormulationTransport*>(run.formulation.get()))
      split->velocities = {0.37, -0.21};
    moduletest::expectDenseMatchesSparse(run, 2, 3);
  }
}

// A Newton check that may end the loop assembles the fluxes' values alone:
// they are the full assembly's to the last bit, for the natural form and
// both sequential pairs' halves (the transports with velocities handed to them).
TEST(TotalVelocityFormulations, FluxValuesAloneAreTheFullAssemblys) {
  for (const char* name : {"NaturalVariableFormulation", "TotalVelocityFormulationFlow",
                           "TotalVelocityFormulationTransport", "DeadOilFormulationFlow",
                           "DeadOilFormulationTransport"}) {
    SCOPED_TRACE(name);
    VelocityRun run(name);
    if (auto* split = dynamic_cast<TotalVelocityFormulationTransport*>(run.formulation.get()))
      split->velocities = {0.37, -0.21};
    if (auto* split = dynamic_cast<DeadOilFormulationTransport*>(run.formulation.get()))
      split->velocities = {0.37, -0.21};
    run.assembleAll(5.0);
    const ADVector full = run.residual;
    const std::vector<double> fullScale = run.scale;
    for (size_t r = 0; r < run.residual.size(); ++r) run.residual[r].val = 1e30;
    run.module->assembleCellTerms(run.residual, run.scale);
    ASSERT_TRUE(run.module->canAssembleFluxValues());
    ASSERT_TRUE(run.module->assembleConnectionFluxValues(run.residual, run.scale, 5.0));
    double moved = 0.0;
    for (int r = 0; r < run.module->blockCount * run.E(); ++r) {
      EXPECT_EQ(run.residual[r].val, full[r].val) << "row " << r;
      EXPECT_EQ(run.scale[r], fullScale[r]) << "row " << r;
      moved = std::max(moved, std::fabs(full[r].val));
    }
    EXPECT_GT(moved, 0.0);
  }
}
