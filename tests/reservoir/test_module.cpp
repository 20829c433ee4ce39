// Reservoir module: neighbour pattern, initial state with equilibration and
// pseudo-well cells, conservation of closed systems over Newton steps, the
// bubble-point status change, the failure paths of the Newton update and the
// step reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <regex>

#include "module_fixture.h"
#include "support/test_support.h"
#include "simulation/AimController.h"
#include "LinearSolvers/CSRLinearSystem.h"
#include "platform/KernelTarget.h"
#include "LinearSolvers/CsrMatrix.h"

using moduletest::CellSpec;
using moduletest::ModelRun;
using moduletest::expectDenseMatchesSparse;

namespace {
std::vector<double> componentTotals(const ModelRun& run) {
  const PropertyLayout& L = propertyLayout();
  std::vector<double> m(static_cast<size_t>(L.nc), 0.0);
  for (int i = 0; i < run.module->blockCount; ++i)
    for (int c = 0; c < L.nc; ++c) m[c] += run.slot(i, L.COMP_MOLES + c);
  return m;
}
}  // namespace

TEST(ReservoirModuleStencil, PatternAndLinesFollowTheConnections) {
  // A row of three cells: rows 1, 2 and 1 long, maximum 3, average 4/3 + 1.
  std::string out = consoleCapture(2, [] { ModelRun run(false, {{}, {}, {}}, {{0, 1}, {1, 2}}); });
  EXPECT_NE(out.find("****** Maximum stencil = 3, average stencil = 2.33333 ******"), std::string::npos) << out;
  EXPECT_EQ(out.find("WARNING: Repeated"), std::string::npos);
  {
    ModelRun run(false, {{}, {}, {}}, {{0, 1}, {1, 2}});
    const std::vector<int>& rs = run.module->cellAdjacency.rowPtr;
    EXPECT_EQ(rs[1] - rs[0], 1);
    EXPECT_EQ(rs[2] - rs[1], 2);
    EXPECT_EQ(rs[3] - rs[2], 1);
  }
  // The same pair twice and its reverse: one warning each, each pair once.
  out = consoleCapture(2, [] { ModelRun run(false, {{}, {}}, {{0, 1}, {0, 1}, {1, 0}}); });
  EXPECT_NE(out.find("WARNING: Repeated fluxes between cells 0 and 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("WARNING: Repeated fluxes between cells 1 and 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Maximum stencil = 2, average stencil = 2 "), std::string::npos) << out;
}

TEST(ReservoirModuleStencil, FurtherStencilCellsJoinTheMainCellsRowsOnly) {
  ModelRun run(false, {{}, {}, {}, {}}, {});
  ConnectionFluxStencil st;
  st.resize(4);
  for (int k = 0; k < 4; ++k) st.indices[k] = k;
  getGlobalData().grid.connections = {st};
  // Rows 0 (1, 2, 3) and 1 (0, 2, 3): six pairs over four cells.
  const std::string out = consoleCapture(2, [&] { run.module->setup(); });
  EXPECT_NE(out.find("****** Maximum stencil = 4, average stencil = 2.5 ******"), std::string::npos) << out;
}

TEST(ReservoirModuleStencil, AConnectionToACellOutsideTheGridStops) {
  ModelRun run(false, {{}, {}}, {});
  ConnectionFluxStencil st;
  st.resize(3);
  st.indices[0] = 0;
  st.indices[1] = 1;
  st.indices[2] = 5;
  getGlobalData().grid.connections = {st};
  EXPECT_FATAL(run.module->setup(), 1, "SparsePattern: row 5 is outside 0..1");
}

TEST(ReservoirModuleInitialState, EquilibrationGivesTheHydrostaticPressureOfTheCellsMixture) {
  // Datum 1000 m at 180 bar; the second cell 10 m deeper.
  ModelRun run(true, {{1000.0, 0, 0.3, 0.0}, {1010.0, 0, 0.3, 0.0}}, {{0, 1}});
  GridInputData& grid = getGlobalData().grid;
  grid.equilibrium = true;
  grid.depth_in = 1000.0;
  grid.pressure.assign(2, 180.0);
  run.initialize();
  const PropertyLayout& L = propertyLayout();
  EXPECT_EQ(run.slot(0, L.PRES), 180.0);
  double mix = 0.0;
  for (int p = 0; p < L.np; ++p) mix += run.slot(1, L.SAT + p) * run.slot(1, L.MASS_DENSITY + p);
  EXPECT_GT(mix, 100.0);
  EXPECT_NEAR(run.slot(1, L.PRES), 180.0 + 10.0 * getGlobalData().fluid.grav * mix, 1e-9);
  for (const CellFlashState& f : run.module->flashStates) EXPECT_FALSE(f.isFresh);
}

TEST(ReservoirModuleInitialState, PseudoWellCellKeepsItsStateAndAVolumeThatARepeatDoesNotGrow) {
  ModelRun run(true, {{1000.0}, {1010.0}, {1020.0}}, {{0, 1}, {1, 2}});
  GlobalData& g = getGlobalData();
  g.grid.equilibrium = true;
  g.grid.depth_in = 1000.0;
  PseudoWellCell held;
  held.pressure = 150.0;
  held.temperature = 320.0;
  held.composition = {0.0, 0.5, 0.5};
  held.cellIndex = 2;
  PseudoWellCell outside = held;
  outside.cellIndex = 3;  // beyond the grid: skipped
  PseudoWellCell negative = held;
  negative.cellIndex = -1;
  g.wells.pseudoWellCells = {held, outside, negative};
  run.initialize();
  const PropertyLayout& L = propertyLayout();
  EXPECT_EQ(run.slot(2, L.PRES), 150.0);  // one pass: no hydrostatic reset
  EXPECT_EQ(g.grid.volume[2], 1e6 * 2000.0);
  run.module->reinitializeCells();
  EXPECT_EQ(g.grid.volume[2], 1e6 * 2000.0);
  EXPECT_EQ(g.grid.volume.size(), 3u);
}

TEST(ReservoirModuleNewton, ClosedBoxWithoutGravityDifferencesStaysUnchanged) {
  ModelRun run(true, {{}, {}, {}}, {{0, 1}, {1, 2}});
  run.initialize();
  const PropertyLayout& L = propertyLayout();
  std::vector<double> before;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < L.totalWorking; ++k) before.push_back(run.slot(i, k));
  run.assemble(1.0);
  EXPECT_EQ(run.residualNorm(), 0.0);
  EXPECT_EQ(run.newtonIteration(1.0), 0);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < L.totalWorking; ++k)
      EXPECT_EQ(run.slot(i, k), before[static_cast<size_t>(i) * L.totalWorking + k]) << L.slotName(k);
}

TEST(ReservoirModuleNewton, GravitySegregationConservesEveryComponentPerStep) {
  // A dead-oil column of three cells, water over oil everywhere at the start.
  ModelRun run(false, {{1000.0, 180, 0.5}, {1010.0, 180, 0.5}, {1020.0, 180, 0.5}}, {{0, 1}, {1, 2}}, 50.0);
  run.initialize();
  const PropertyLayout& L = propertyLayout();
  const std::vector<double> start = componentTotals(run);
  for (int step = 0; step < 3; ++step) {
    const std::vector<double> old = componentTotals(run);
    ASSERT_GE(run.solveStep(5.0, 1e-7), 1) << step;
    const std::vector<double> now = componentTotals(run);
    for (int c = 0; c < L.nc; ++c) EXPECT_NEAR(now[c], old[c], 1e-11 * old[c]) << "step " << step;
    run.stepStart.save(run.unknowns);
  }
  // The water has moved down.
  EXPECT_GT(run.slot(2, L.SAT + 0), 0.5);
  EXPECT_LT(run.slot(0, L.SAT + 0), 0.5);
  EXPECT_GT(start[0], 0.0);
}

TEST(ReservoirModuleNewton, BlackOilColumnConservesEveryComponentThroughStatusChanges) {
  // Gas in the middle cell rises into undersaturated oil above it.
  ModelRun run(true, {{1000.0, 170.0, 0.3, 0.0}, {1010.0, 171.0, 0.3, 0.3}, {1020.0, 172.0, 0.6, 0.0}},
               {{0, 1}, {1, 2}}, 20.0);
  getGlobalData().grid.pbub.assign(3, 120.0);
  run.initialize();
  const PropertyLayout& L = propertyLayout();
  ASSERT_EQ(run.statuses, (std::vector<int>{5, 6, 5}));
  for (int step = 0; step < 4; ++step) {
    const std::vector<double> old = componentTotals(run);
    ASSERT_GE(run.solveStep(2.0, 1e-7), 1) << step;
    const std::vector<double> now = componentTotals(run);
    for (int c = 0; c < L.nc; ++c) EXPECT_NEAR(now[c], old[c], 1e-11 * old[c]) << "step " << step << " component " << c;
    for (int i = 0; i < 3; ++i)
      for (int p = 0; p < L.np; ++p) EXPECT_EQ(run.slot(i, L.PC_COEF + p), 1.0);
    run.stepStart.save(run.unknowns);
  }
  EXPECT_EQ(run.statuses[0], 6);  // the gas has reached the top cell
}

TEST(ReservoirModuleNewton, GasAppearsBelowTheBubblePointWithTheStatusLine) {
  // Undersaturated oil and water; the update lowers the pressure below the
  // bubble point of the dissolved gas.
  ModelRun run(true, {{1000.0, 180.0, 0.3, 0.0}}, {});
  getGlobalData().grid.pbub = {120.0};
  run.initialize();
  ASSERT_EQ(run.statuses[0], 5);
  const PropertyLayout& L = propertyLayout();
  std::vector<double> dx(static_cast<size_t>(run.E()), 0.0);
  dx[0] = 100.0;  // P: 180 -> 80
  int result = 0;
  const std::string out = consoleCapture(3, [&] { result = run.module->applyNewtonUpdate(dx.data()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(run.statuses[0], 6);
  EXPECT_TRUE(std::regex_search(out, std::regex("   Status changed at cell \\[  0\\] 5 -> 6 at p = 80; t = 350; "
                                                "double zc\\[\\]=\\{ [0-9.e-]+, [0-9.e-]+, [0-9.e-]+\\};\n")))
      << out;
  EXPECT_GT(run.slot(0, L.SAT + 0), 0.0);
  EXPECT_NEAR(run.slot(0, L.SAT) + run.slot(0, L.SAT + 1) + run.slot(0, L.SAT + 2), 1.0, 1e-12);
  // Raising the pressure again: the gas saturation falls below 1e-12 and the
  // gas leaves the status.
  run.unknowns.applyStatusChanges({run.statuses});
  run.module->updateProperties(nullptr, 1);
  std::fill(dx.begin(), dx.end(), 0.0);
  const int* T = run.unknowns.blocks[0].table.data() + static_cast<size_t>(6) * L.totalWorking;
  dx[T[L.SAT]] = run.slot(0, L.SAT);  // gas saturation to 0
  EXPECT_EQ(run.module->applyNewtonUpdate(dx.data()), 0);
  EXPECT_EQ(run.statuses[0], 5);
}

namespace {
// The natural formulation with a status definition that fails for one cell.
class FailingStatus : public NaturalVariableFormulation {
 public:
  double defineStatus(ADScalar* row, CellFlashState& f, int cell, int& status, Fluid& fluid) override {
    if (cell == failing) {
      status = -1;
      return -1.0;
    }
    return NaturalVariableFormulation::defineStatus(row, f, cell, status, fluid);
  }
  int failing = -1;
};
}  // namespace

TEST(ReservoirModuleNewton, FailingCellsKeepTheirValuesAndFailTheUpdate) {
  ModelRun run(false, {{}, {}, {}}, {{0, 1}, {1, 2}});
  run.initialize();
  const PropertyLayout& L = propertyLayout();
  const int E = run.E();
  const double p0 = run.slot(0, L.PRES), p2 = run.slot(2, L.PRES);
  std::vector<double> dx(static_cast<size_t>(3) * E, 0.0);
  dx[0] = 500.0;                               // cell 0: negative pressure
  dx[static_cast<size_t>(1) * E] = 1.0;        // cell 1: fine
  dx[static_cast<size_t>(2) * E] = NAN;        // cell 2: not a number
  int result = 0;
  const std::string log = consoleCapture(2, [&] { result = run.module->applyNewtonUpdate(dx.data()); });
  EXPECT_EQ(result, -1);
  EXPECT_NE(log.find("   P[0] = -320 and T[0] = 350\n"), std::string::npos) << log;
  EXPECT_NE(log.find("vars[0] = nan\n"), std::string::npos) << log;
  EXPECT_NE(log.find("   P[2] = nan and T[2] = 350\n"), std::string::npos) << log;
  EXPECT_EQ(run.slot(0, L.PRES), p0);
  EXPECT_EQ(run.slot(1, L.PRES), 179.0);  // the loop went on
  EXPECT_EQ(run.slot(2, L.PRES), p2);

  // A failed status definition: the line, -1, the old values and status.
  auto failing = std::make_unique<FailingStatus>();
  failing->failing = 1;
  run.module->formulation = failing.get();
  std::fill(dx.begin(), dx.end(), 0.0);
  dx[static_cast<size_t>(1) * E] = 1.0;
  const std::string status = consoleCapture(3, [&] { result = run.module->applyNewtonUpdate(dx.data()); });
  EXPECT_EQ(result, -1);
  EXPECT_NE(status.find("   Status changed at cell [  1] 2 -> -1 at p = 178"), std::string::npos) << status;
  EXPECT_NE(status.find("FAIL to define status for cell 1, pres = 178, temp = 350\n"), std::string::npos) << status;
  EXPECT_LT(status.find("Status changed"), status.find("FAIL"));
  EXPECT_EQ(run.slot(1, L.PRES), 179.0);
  EXPECT_EQ(run.statuses[1], 2);
}

TEST(ReservoirModuleReports, LargestChangesAndInterfaceThroughputs) {
  ModelRun run(false, {{1000.0, 180, 0.5}, {1000.0, 170, 0.5}}, {{0, 1}}, 10.0);
  run.initialize();
  const PropertyLayout& L = propertyLayout();
  ASSERT_GE(run.solveStep(1.0), 1);
  const std::string out = consoleCapture(2, [&] { run.module->reportLargestChanges(); });
  EXPECT_EQ(out.rfind("-- Max(dP) =  ", 0), 0u) << out;
  EXPECT_NE(out.find(", Max(dT) = 0, Max(dS) = "), std::string::npos) << out;
  double dp = 0.0;
  for (int i = 0; i < 2; ++i) dp = std::max(dp, std::fabs(run.slot(i, L.PRES) - (i ? 170.0 : 180.0)));
  EXPECT_EQ(run.module->maxPressureChange, dp);
  EXPECT_GT(run.module->maxSaturationChange, 0.0);
  // Cell 0 (higher pressure) is upstream of cell 1 for both phases.
  const int np = L.np, nc = L.nc, width = 2 * nc + 2 * np;
  std::vector<double> record(static_cast<size_t>(2) * width, -1.0);
  run.module->reportInterfaceValues(record.data(), width, 1.0);
  for (int p = 0; p < np; ++p) {
    EXPECT_GT(record[width + nc + p], 0.0);                          // phase inflow of cell 1
    EXPECT_EQ(record[width + nc + p], record[2 * nc + np + p]);       // phase outflow of cell 0
    EXPECT_EQ(record[nc + p], 0.0);
  }
  for (int k = 0; k < nc; ++k) EXPECT_EQ(record[width + k], record[nc + np + k]);
}

TEST(ReservoirModuleFluid, ModulesShareTheLastFluidAndFreeTheirOwn) {
  ModelRun first(false, {{}}, {});
  Fluid* a = currentFluid();
  ASSERT_NE(a, nullptr);
  {
    auto second = std::make_unique<FlowReservoirModule>(&first.unknowns, &first.stepStart, first.formulation.get());
    EXPECT_NE(currentFluid(), a);
    EXPECT_EQ(&second->fluid(), currentFluid());
    EXPECT_EQ(&first.module->fluid(), currentFluid());  // the run uses the last fluid made
  }
  EXPECT_EQ(currentFluid(), nullptr);
  first.module.reset();
}

// Cells with and without gas (five and three unknowns) at different depths:
// faces of every pair of widths (5-3, 3-5, 5-5, 3-3), and a pair joined
// twice (its blocks take both faces).
const std::vector<CellSpec> kMixedCells = {
    {1000.0, 123.3, 0.33, 0.17}, {1012.0, 141.7, 0.45, 0.0}, {1006.0, 130.0, 0.3, 0.1}, {1015.0, 144.2, 0.4, 0.0}};
const std::vector<std::pair<int, int>> kMixedPairs = {{0, 1}, {1, 2}, {0, 2}, {3, 1}, {2, 1}};

TEST(ReservoirModuleFluxes, DenseLocalPathGivesTheFormulationsFluxes) {
  ModelRun run(true, kMixedCells, kMixedPairs, 3.0);
  getGlobalData().grid.pbub.assign(4, 120.0);
  run.initialize();
  ASSERT_EQ(run.statuses[1], 5);
  ASSERT_EQ(run.statuses[0], 6);
  ASSERT_EQ(run.statuses[3], 5);
  expectDenseMatchesSparse(run, 5, 16);
}

// The compressed-row system reads the cells' dense blocks beside the rows'
// lists (here a well's term over a cell's own unknowns and a neighbour's,
// added after the fluxes): its matrix must be, bit for bit, the one
// the lists alone give; a value not finite in a block fails the assembly.
TEST(ReservoirModuleFluxes, CompressedRowsFromTheDenseBlocksAreTheListsOwn) {
  ModelRun run(true, kMixedCells, kMixedPairs, 3.0);
  getGlobalData().grid.pbub.assign(4, 120.0);
  run.initialize();
  const int64_t own = static_cast<int64_t>(run.unknowns.blocks[0].firstUnknown[2]);
  struct Packed {
    std::vector<int> rowPtr, colInd;
    std::vector<double> values, rhs;
  };
  auto pack = [&](bool blocks, bool spoil) {
    CSRLinearSystem csr(2, 4, propertyLayout().conservationRowCount, run.E(), "");
    run.module->valuesPerBlock = run.E();  // as the flow model numbers its rows
    run.module->valueCount = 4 * run.E();
    csr.setup(run.module.get(), nullptr, nullptr, nullptr, run.unknowns);
    run.module->residualBlocks.requested = blocks;
    run.assemble(2.0);
    EXPECT_EQ(run.module->residualBlocks.active, blocks);
    const int64_t columns[] = {0, own, own + 1};
    const double values[] = {2.0, 0.37, -1.5e-3};
    DerivList well;
    well.fromSparseRow(columns, values, 3);
    run.residual[static_cast<size_t>(2) * run.E()].derivs.addScaled(1.0, well);
    if (spoil) run.module->residualBlocks.offDiagonal(1)[0] = std::nan("");
    Packed p;
    if (csr.assemble(1, run.residual, nullptr) != 1) return p;
    const CsrMatrix& m = *csr.matrix;
    p.rowPtr.assign(m.rowPtr, m.rowPtr + m.nRows + 1);
    p.colInd.assign(m.colInd, m.colInd + m.nnz);
    p.values.assign(m.values, m.values + m.nnz);
    p.rhs = csr.rhs;
    return p;
  };
  const Packed lists = pack(false, false), blocks = pack(true, false);
  ASSERT_GT(lists.values.size(), 40u);
  EXPECT_EQ(blocks.rowPtr, lists.rowPtr);
  EXPECT_EQ(blocks.colInd, lists.colInd);
  EXPECT_EQ(blocks.rhs, lists.rhs);
  ASSERT_EQ(blocks.values.size(), lists.values.size());
  for (size_t k = 0; k < lists.values.size(); ++k)
    EXPECT_EQ(std::bit_cast<uint64_t>(blocks.values[k]), std::bit_cast<uint64_t>(lists.values[k])) << k;
  for (const bool avx2 : {false, true}) {  // both gathers probe what they read
    kernelTarget::setAvx2(avx2);
    EXPECT_TRUE(pack(true, true).rowPtr.empty()) << avx2;
  }
}

TEST(ReservoirModuleFluxes, DenseLocalPathGivesTheFormulationsFluxesWhenEveryBlockIsFull) {
  // Dead oil: every cell has as many unknowns as rows, the blocks' full kernel.
  ModelRun run(false, {{1000.0, 180.0, 0.3}, {1010.0, 195.0, 0.6}, {1004.0, 170.0, 0.45}},
               {{0, 1}, {1, 2}, {2, 0}, {1, 2}}, 3.0);
  run.initialize();
  expectDenseMatchesSparse(run, 4, 6);
}

TEST(ReservoirModuleFluxes, DensePathRegathersCellsOfAnUnorderedConnectionList) {
  // A chain listed from its far end: the gathered window (four cells for
  // spans of one) has passed the lower cells when their connections come.
  std::vector<CellSpec> cells;
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < 8; ++i) cells.push_back({1000.0 + 2.0 * i, 130.0 + 1.5 * i, 0.3, i % 3 == 0 ? 0.1 : 0.0});
  for (int i = 6; i >= 0; --i) pairs.push_back({i, i + 1});
  ModelRun run(true, cells, pairs, 3.0);
  getGlobalData().grid.pbub.assign(8, 120.0);
  run.initialize();
  int unknownTotal = 0;
  for (int i = 0; i < 8; ++i) unknownTotal += run.statuses[i] == 6 ? 5 : 3;
  expectDenseMatchesSparse(run, 7, unknownTotal);
}

TEST(ReservoirModuleFluxes, DensePathKeepsEachRowsFluxOrderOverDirectionByDirectionLists) {
  // A 4 x 3 x 3 grid listed as a grid is, x then y then z faces: the dense
  // path takes the three runs interleaved, and every row must still sum its
  // fluxes in the list's order (values equal to the last bit).
  const int nx = 4, ny = 3, nz = 3, n = nx * ny * nz;
  std::vector<CellSpec> cells;
  for (int c = 0; c < n; ++c)
    cells.push_back({1000.0 + 3.0 * (c / (nx * ny)) + 0.1 * (c % 5), 130.0 + 1.7 * ((c * 7) % 11) + 0.3 * c, 0.3,
                     c % 4 == 1 ? 0.12 : 0.0});
  std::vector<std::pair<int, int>> pairs;
  for (int c = 0; c < n; ++c)
    if (c % nx + 1 < nx) pairs.push_back({c, c + 1});
  for (int c = 0; c < n; ++c)
    if (c / nx % ny + 1 < ny) pairs.push_back({c, c + nx});
  for (int c = 0; c + nx * ny < n; ++c) pairs.push_back({c, c + nx * ny});
  ModelRun run(true, cells, pairs, 3.0);
  getGlobalData().grid.pbub.assign(n, 120.0);
  run.initialize();
  int unknownTotal = 0;
  for (int i = 0; i < n; ++i) unknownTotal += run.statuses[i] == 6 ? 5 : 3;
  expectDenseMatchesSparse(run, static_cast<int>(pairs.size()), unknownTotal);
}

TEST(ReservoirModuleFluxes, DiffusionPlacesEachConnectionAgain) {
  ModelRun run(true, {{1000.0, 123.3, 0.33, 0.17}, {1000.0, 141.7, 0.45, 0.12}}, {{0, 1}}, 3.0);
  run.initialize();
  GlobalData& g = getGlobalData();
  g.control.diffusion = true;
  g.fluid.diffusionCoefficients.assign(9, 0.0);
  g.fluid.diffusionCoefficients[0 * 3 + 1] = 1e-3;  // oil component in the gas
  g.fluid.diffusionCoefficients[1 * 3 + 0] = 2e-3;  // gas component in the oil
  run.assemble(2.0);
  // Cell terms, then the advective and the diffusive flux, each placed.
  ADVector expected(run.residual.size(), ADScalar(0.0));
  std::vector<double> scale(run.residual.size(), 0.0);
  run.module->assembleCellTerms(expected, scale);
  ADVector flux(static_cast<size_t>(propertyLayout().conservationRowCount), ADScalar(0.0));
  run.formulation->computeAdvectiveFlux(*run.module, flux.begin, 0, 2.0, expected.begin, scale.data());
  run.module->addConnectionFlux(flux.begin, 0, expected, true, true);
  run.formulation->computeDiffusionFlux(*run.module, flux.begin, 0, 2.0);
  EXPECT_NE(flux[0].val, 0.0);
  run.module->addConnectionFlux(flux.begin, 0, expected, true, true);
  for (size_t r = 0; r < expected.size(); ++r) EXPECT_EQ(run.residual[r].val, expected[r].val) << r;
  g.control.diffusion = false;
}

TEST(ReservoirModuleProperties, CellsBelowTheFullLevelKeepTheirMobilitiesUntilConverged) {
  ModelRun run(false, {{1000.0, 180.0, 0.5}, {1000.0, 180.0, 0.5}}, {{0, 1}});
  run.initialize();
  const PropertyLayout& L = propertyLayout();
  AimController aim(&run.unknowns, &run.stepStart, run.formulation.get());
  aim.levels = {AimController::fullLevel(), 1};
  const double kept = run.slot(1, L.MOBILITY);
  for (int i = 0; i < 2; ++i) run.module->cellRow(i)[L.SAT].val = 0.6;
  run.module->updateProperties(&aim, 2);
  EXPECT_NE(run.slot(0, L.MOBILITY), kept);
  EXPECT_EQ(run.slot(1, L.MOBILITY), kept);
  run.module->updateExplicitCellProperties(&aim);
  EXPECT_EQ(run.slot(1, L.MOBILITY), run.slot(0, L.MOBILITY));
}
