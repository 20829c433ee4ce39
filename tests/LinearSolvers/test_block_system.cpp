#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "LinearSolvers/BlockLinearSystem.h"
#include "LinearSolvers/SeqPrecond.h"
#include "LinearSolvers/CouplingWindows.h"
#include "LinearSolvers/SubCOOBlk.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysFFJwrapper.h"
#include "LinearSolvers/SysFRJwrapper.h"
#include "LinearSolvers/SysMatwrapper_GenWell.h"
#include "LinearSolvers/SysRFJwrapper.h"
#include "LinearSolvers/TrueIMPESPre.h"
#include "block_fixture.h"
#include "block_reference.h"
#include "core/DenseBlockKernels.h"
#include "core/Logger.h"
#include "input/GlobalData.h"
#include "wells/Well.h"
#include "support/reservoir_stub.h"
#include "linear_test_support.h"
#include "simulation/AimController.h"
#include "model/PropertyLayout.h"
#include "support/test_support.h"

using namespace blockfixture;

namespace {
// Silent log for the runs below.
// A 3 x 3 reservoir (two primaries, one secondary in some cells) with three
// wells placed as the well handlers place them: a standard well of two
// cells, a one-cell standard well with a secondary unknown, and a
// multisegment well of three nodes and two segments.
//   groups: 0 reservoir, 1 well A, 2 well B, 3 nodes, 4 segments
struct WellSystem {
  System sys;
  UnknownSet unknowns;
  std::vector<int> levels;
  std::unique_ptr<BlockLinearSystem> ls;
  int facilityRows = 0;
  bool multisegment;

  // Without the multisegment well every row block is a cell block.
  explicit WellSystem(int solverId, std::vector<int> levelCycle = {}, double tolerance = 1e-12,
                      bool multisegment = true)
      : multisegment(multisegment) {
    sys.addGroup(9, 2, 3, gridAdjacency(3, 3), {2, 3, 3, 2});
    sys.addGroup(2, 2, 2, CellAdjacency::fromPairs(2, {{0, 1}}), {2});
    sys.addGroup(1, 2, 3, CellAdjacency::fromPairs(1, {}), {3});
    sys.couplings = {{0, 1, {1, 4}, {0, 1}}, {1, 0, {0, 1}, {1, 4}}, {0, 2, {8}, {0}}, {2, 0, {0}, {8}}};
    if (multisegment) {
      sys.addGroup(3, 2, 2, CellAdjacency::fromPairs(3, {{0, 1}, {1, 2}}), {2});
      sys.addGroup(2, 1, 1, CellAdjacency::fromPairs(2, {}), {1});
      sys.couplings.insert(sys.couplings.end(), {{0, 3, {2, 5}, {0, 2}},
                                                 {3, 0, {0, 2}, {2, 5}},
                                                 {3, 4, {0, 1, 1, 2}, {0, 0, 1, 1}},
                                                 {4, 3, {0, 0, 1, 1}, {0, 1, 1, 2}}});
    }
    sys.fill(5);
    for (size_t g = 1; g < sys.groups.size(); ++g) facilityRows += sys.groups[g].nCells * sys.groups[g].nEquations;
    unknowns.blocks.push_back(sys.groups[0].unknowns);
    for (int i = 0; i < 9; ++i) levels.push_back(levelCycle.empty() ? 2 : levelCycle[i % levelCycle.size()]);
    ls = std::make_unique<BlockLinearSystem>(solverId, 0, 0, 0, tolerance, 200, 30, nullptr);
    if (!levelCycle.empty()) ls->setImplicitLevels(levels.data(), nullptr);
    ls->setupCells(9, 2, 3, sys.groups[0].adjacency, facilityRows, unknowns);
    addWells();
  }

  SubRRBlk* wellBlock(int g, int& reducedAt) {
    const Group& G = sys.groups[g];
    auto* b = new SubRRBlk(G.nCells, G.nPrimary, G.nEquations, nullptr, nullptr, G.adjacency, 0,
                           ls->rhs.data() + G.rowStart, ls->reduced.data() + reducedAt, G.unknowns);
    reducedAt += G.nCells * G.nPrimary;
    return b;
  }
  SubCOOBlk* coupling(int k, SubRRBlk* rows, SubRRBlk* cols) {
    const Coupling& c = sys.couplings[k];
    return new SubCOOBlk(static_cast<int>(c.rowCells.size()), c.rowCells.data(), c.colCells.data(), rows, cols);
  }

  void addWells() {
    SubRRBlk* R = ls->reservoirBlock();
    auto& FF = *static_cast<SysFFJwrapper*>(ls->wrapper->partBlock(FACILITIES));
    auto& RF = *static_cast<SysRFJwrapper*>(ls->wrapper->block(RESERVOIR, FACILITIES));
    auto& FR = *static_cast<SysFRJwrapper*>(ls->wrapper->block(FACILITIES, RESERVOIR));
    int at = 9 * 2;
    for (int w : {1, 2}) {
      SubRRBlk* well = wellBlock(w, at);
      FF.addSubMatrix(well);
      RF.addSubMatrix(coupling(2 * w - 2, R, well));
      FR.addSubMatrix(coupling(2 * w - 1, well, R));
    }
    if (!multisegment) return;
    SubRRBlk* nodes = wellBlock(3, at);
    SubRRBlk* segments = wellBlock(4, at);
    auto* gw = new SysMatwrapper_GenWell(nodes, coupling(6, nodes, segments), coupling(7, segments, nodes), segments);
    FF.addSubMatrix(gw);
    auto* rf = new SysRFJwrapper(R);
    rf->addSubMatrix(coupling(4, R, nodes));
    rf->addSubMatrix(new SubCOOBlk(0, nullptr, nullptr, R, segments));
    RF.addSubMatrix(rf);
    auto* fr = new SysFRJwrapper(gw);
    fr->addSubMatrix(coupling(5, nodes, R));
    fr->addSubMatrix(new SubCOOBlk(0, nullptr, nullptr, segments, R));
    FR.addSubMatrix(fr);
  }

  std::vector<CellLayout> layouts() const {
    std::vector<CellLayout> L;
    for (size_t g = 0; g < sys.groups.size(); ++g)
      L.push_back(layoutOf(sys.groups[g], g == 0 ? levels : std::vector<int>{}, nullptr));
    return L;
  }
};
}  // namespace

// GMRES with the block ILU of the whole system, the facility sweep and the
// multisegment well's segment elimination, against the dense solve; the
// reduced system of the root wrapper against the dense Schur complement.
TEST(BlockLinearSystem, SolvesReservoirWithWellsLikeTheDenseSystem) {
  lineartest::QuietLog quiet;
  struct Case {
    const char* name;
    int id;
    std::vector<int> levels;
    bool multisegment = true;
  };
  // Without the multisegment well and at the full level, the packed
  // right-hand side is read in place; the other cases copy it.
  const Case cases[] = {{"GMRES_BILU0", 4, {}},
                        {"GMRES_BILU1", 7, {}},
                        {"GMRES_BILU0, levels 1 and 2", 4, {2, 1, 1, 2}},
                        {"GMRES_BILU0, standard wells only", 4, {}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WellSystem w(c.id, c.levels, 1e-12, c.multisegment);
    BlockLinearSystem& ls = *w.ls;
    ASSERT_EQ(ls.assemble(1, w.sys.residual, nullptr), 1);
    int iterations = -1;
    ASSERT_EQ(ls.solve(&iterations), 1);
    EXPECT_GT(iterations, 0);
    EXPECT_LT(iterations, 40);
    EXPECT_EQ(ls.partChanged, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(ls.gmresRhs.isReference != 0, !c.multisegment);
    const Reference ref = referenceOf(w.sys, w.layouts());
    for (const Group& g : w.sys.groups)
      for (int i = 0; i < g.nCells; ++i)
        for (int k = 0; k < g.active[i]; ++k)
          EXPECT_NEAR(ls.rhs[g.rowStart + i * g.nEquations + k], ref.solution[g.first[i] + k], 1e-9);

    CompressedRowMatrix csr;
    ls.wrapper->getCSR(csr, true);
    EXPECT_EQ(csr.nnz, ls.wrapper->nnz);
    EXPECT_LT(maxDifference(denseOf(csr), ref.reduced), 1e-10);
  }
}

// The facility Newton's road: the FACILITIES block alone, with the block ILU
// facility solver and with SuperLU, against the dense facility block.
TEST(BlockLinearSystem, FacilityBlockSolvedAlone) {
  lineartest::QuietLog quiet;
  for (int id : {4, 7, 2}) {
    SCOPED_TRACE(id);
    WellSystem w(4);
    BlockLinearSystem& ls = *w.ls;
    ls.addBlockSolver(FACILITIES, id);
    ASSERT_EQ(ls.assembleBlock(FACILITIES, w.sys.residual), 1);
    int iterations = -1;
    ASSERT_EQ(ls.solveBlock(FACILITIES, &iterations), 1);
    EXPECT_FALSE(ls.partChanged[FACILITIES]);
    EXPECT_TRUE(ls.partChanged[RESERVOIR]);
    const Dense J = w.sys.denseJacobian();
    const std::vector<double> R = w.sys.denseRhs();
    const long long first = w.sys.groups[1].first[0];
    const long long n = w.sys.unknownCount - first;
    Dense JF(n, std::vector<double>(n));
    std::vector<double> RF(n);
    for (long long r = 0; r < n; ++r) {
      RF[r] = R[first + r];
      for (long long c = 0; c < n; ++c) JF[r][c] = J[first + r][first + c];
    }
    const std::vector<double> d = solveDense(JF, RF);
    for (size_t g = 1; g < w.sys.groups.size(); ++g) {
      const Group& G = w.sys.groups[g];
      for (int i = 0; i < G.nCells; ++i)
        for (int k = 0; k < G.active[i]; ++k)
          EXPECT_NEAR(ls.rhs[G.rowStart + i * G.nEquations + k], d[G.first[i] + k - first], 1e-8);
    }
  }
}

// A residual that is not a number fails the solve with 32, reports no
// iterations and keeps the structure flags set for the retried step.
TEST(BlockLinearSystem, NonFiniteResidualFailsTheSolve) {
  lineartest::QuietLog quiet;
  WellSystem w(4);
  w.sys.residual[0].val = std::numeric_limits<double>::quiet_NaN();
  ASSERT_EQ(w.ls->assemble(1, w.sys.residual, nullptr), 1);
  int iterations = 7;
  EXPECT_EQ(w.ls->solve(&iterations), 32);
  EXPECT_EQ(iterations, 0);
  EXPECT_EQ(w.ls->partChanged, (std::vector<bool>{true, true, true}));
}

TEST(BlockLinearSystem, RefusedChoices) {
  struct Case {
    const char* name;
    int id;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"id 100", 100, -1, "Incompatible solver for Block Linear System!"},
      {"id 116", 116, -1, "Incompatible solver for Block Linear System!"},
      {"GMRES_CPRCNF", 11, 1, "Illegal first-stage preconditioner choice in TrueIMPESPre"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FATAL(BlockLinearSystem(c.id, 1, 1, 1, 1e-4, 10, 10, nullptr), c.status, c.message);
  }
  EXPECT_FATAL(BlkGMRESSolverMP(4, 10, 1e-4, 10, 10, nullptr), 1, "Wrong preconditioner choice for BlockGMRESSolver");
  EXPECT_FATAL(BlkGMRESSolverMP(4, 1, 1e-4, 10, 0, nullptr), 1, "restart length must be at least 1");
  WellSystem w(4);
  EXPECT_FATAL(w.ls->addBlockSolver(RESERVOIR, 4), 1, "Unsupported block solver!");
  EXPECT_FATAL(w.ls->addBlockSolver(FACILITIES, 3), 1, "Unsupported block solver!");
  // The nested factorisation needs every cell at a block of the grid.
  GlobalData g;
  g.grid.nx = 3;  // three blocks for two cells
  const CellAdjacency pair = CellAdjacency::fromPairs(2, {{0, 1}});
  EXPECT_FATAL(TrueIMPESPre(2, 1, pair, &g, 3, 0, true), 1, "GMRES_CPRNF needs every cell at a block of the DIMENS grid");
  EXPECT_FATAL(TrueIMPESPre(2, 1, pair, nullptr, 3, 0, true), 1, "GMRES_CPRNF needs the run's grid");
}

namespace {
// A part that reports a fixed assembly result.
class Reporting : public BlockMatrix {
 public:
  explicit Reporting(int r) : BlockMatrix(SUBRRJ), result(r) {}
  void multiply(const MV_Vector_double&, MV_Vector_double&) override {}
  int assemble(const ADVector&) override {
    ++calls;
    return result;
  }
  int result;
  int calls = 0;
};
}  // namespace

TEST(FacilityWrappers, EmptyListsAndCombinedResults) {
  SysFFJwrapper none;
  none.updateSize();
  CompressedRowMatrix csr;
  none.getCSR(csr, true);
  EXPECT_EQ(none.nRows + none.nCols + none.nnz, 0);
  EXPECT_EQ(csr.rowStart[0], 0);

  WellSystem w(4);
  SysRFJwrapper side(w.ls->reservoirBlock());
  w.ls->wrapper->updateSize();
  side.updateSize();
  EXPECT_EQ(side.nRows, w.ls->reservoirBlock()->nRows);
  EXPECT_EQ(side.nCols, 0);
  side.getCSR(csr, true);
  for (int r = 0; r <= side.nRows; ++r) EXPECT_EQ(csr.rowStart[r], 0);

  // Every part is assembled; the later failure is the one reported.
  SysFFJwrapper ff;
  auto *a = new Reporting(16), *b = new Reporting(1), *c = new Reporting(1024), *d = new Reporting(1);
  for (BlockMatrix* p : {static_cast<BlockMatrix*>(a), static_cast<BlockMatrix*>(b), static_cast<BlockMatrix*>(c),
                         static_cast<BlockMatrix*>(d)})
    ff.addSubMatrix(p);
  EXPECT_EQ(ff.assemble(w.sys.residual), 1024);
  EXPECT_EQ(a->calls + b->calls + c->calls + d->calls, 4);
  // The root stops at the first failing block.
  BlockMatrixWrapper root(2, false);
  auto *r0 = new Reporting(16), *r1 = new Reporting(1);
  root.setBlock(0, 0, r0);
  root.setBlock(1, 1, r1);
  EXPECT_EQ(root.assemble(w.sys.residual), 16);
  EXPECT_EQ(r1->calls, 0);
}

// A reference-mode view of two parts reports the sizes of the system's first
// two block rows and leaves the borrowed blocks alive.
TEST(BlockMatrixWrapper, ReferenceModeBorrowsBlocks) {
  lineartest::QuietLog quiet;
  WellSystem w(4);
  BlockMatrixWrapper& sys = *w.ls->wrapper;
  sys.updateSize();
  {
    BlockMatrixWrapper view(2, true);
    view.referTo(sys, {RESERVOIR, FACILITIES});
    EXPECT_EQ(view.nRows, sys.nRows);
    EXPECT_EQ(view.blockOffsets, sys.blockOffsets);
    EXPECT_EQ(view.partBlock(FACILITIES), sys.partBlock(FACILITIES));
    EXPECT_EQ(view.partIndex[GEOMECHANICS], -1);
  }
  EXPECT_EQ(sys.partBlock(RESERVOIR)->getMatType(), SUBRRJ);  // still alive
  BlockMatrixWrapper owning(2, false);
  getLogger().consoleLevel = 1;  // written from console level 1
  EXPECT_FATAL(owning.referTo(sys, {RESERVOIR, FACILITIES}), 1, "BlockMatrix must be in reference mode!");
}

using Cells = ReservoirModuleStub;

// The main road: the factory makes the block kind from GMRES_BILU0 and the
// set-up reads the reservoir module's counts and adjacency.
namespace {
// A 4 x 3 grid of cells with three primaries and one secondary, as a
// reservoir module hands them to setup.
struct TwelveCells {
  TwelveCells() {
    sys.addGroup(12, 3, 4, gridAdjacency(4, 3), {3, 4});
    sys.fill(8);
    cells.blockCount = 12;
    cells.primaryPerBlock = 3;
    cells.valuesPerBlock = 4;
    cells.cellAdjacency = sys.groups[0].adjacency;
    unknowns.blocks.push_back(sys.groups[0].unknowns);
  }
  System sys;
  Cells cells;
  UnknownSet unknowns;
};
}  // namespace

TEST(BlockLinearSystem, FromTheFactoryAndTheReservoirModule) {
  lineartest::QuietLog quiet;
  TwelveCells t;
  System& sys = t.sys;
  Cells& cells = t.cells;
  UnknownSet& unknowns = t.unknowns;
  std::unique_ptr<LinearSystem> ls = createLinearSystem(4, 1e-12, 100, 10, "", nullptr);
  ASSERT_EQ(ls->kind, 1);
  ls->setup(&cells, nullptr, nullptr, nullptr, unknowns);
  EXPECT_EQ(ls->systemSize, 48);
  EXPECT_EQ(ls->reducedSize, 36);
  ASSERT_EQ(ls->assemble(1, sys.residual, nullptr), 1);
  int iterations = 0;
  ASSERT_EQ(ls->solve(&iterations), 1);
  EXPECT_LT(sys.relativeResidual(ls->rhs), 1e-10);
  EXPECT_FATAL(ls->setup(nullptr, nullptr, nullptr, nullptr, unknowns), 1, "GEOMECHANICS model takes PARDISO");
  cells.cellAdjacency = CellAdjacency{};  // a module that never filled its adjacency
  EXPECT_FATAL(ls->setup(&cells, nullptr, nullptr, nullptr, unknowns), 1, "cell adjacency has 0 cells, not 12");
}

namespace {
// A controller whose per-variable flags are given: a cell of level 2 keeps
// its third primary implicit, not its second.
struct FlaggingAim : AimController {
  using AimController::AimController;
  const uint8_t* implicitVariableFlags(int nPrimary) override {
    ++calls;
    flags.assign(levels.size() * nPrimary, 1);
    for (size_t i = 0; i < levels.size(); ++i)
      if (levels[i] == 2) flags[i * nPrimary + 1] = 0;
    return flags.data();
  }
  std::vector<uint8_t> flags;
  int calls = 0;
};
}  // namespace

// The adaptive-implicit levels reach the reservoir block through setup: the
// reduced system has one row per implicit unknown, and new levels of the
// next step resize it and reach the solver. FAIM levels come with the
// controller's per-variable flags, read again at every assembly, which put
// a cell's implicit unknowns first; without them the order is the identity
// again.
TEST(BlockLinearSystem, AimLevelsSizeTheReducedSystem) {
  lineartest::QuietLog quiet;
  PropertyLayout savedLayout = propertyLayout();
  propertyLayout().ncUnknowns = 3;
  TwelveCells t;
  System& sys = t.sys;
  Cells& cells = t.cells;
  UnknownSet& unknowns = t.unknowns;
  FlaggingAim aim(&unknowns, nullptr, nullptr);
  aim.aim = true;
  aim.levels = {3, 1, 1, 3, 1, 1, 1, 1, 3, 3, 1, 1};
  std::unique_ptr<LinearSystem> ls = createLinearSystem(4, 1e-12, 100, 10, "", nullptr);
  auto& block = static_cast<BlockLinearSystem&>(*ls);
  ls->setup(&cells, nullptr, nullptr, &aim, unknowns);
  int iterations = 0;
  ASSERT_EQ(ls->assemble(1, sys.residual, nullptr), 1);
  EXPECT_EQ(block.wrapper->nRows, 4 * 3 + 8);
  ASSERT_EQ(ls->solve(&iterations), 1);
  EXPECT_GT(iterations, 0);
  aim.levels = {3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1};
  ASSERT_EQ(ls->assemble(1, sys.residual, nullptr), 1);
  EXPECT_EQ(block.wrapper->nRows, 6 * 3 + 6);
  ASSERT_EQ(ls->solve(&iterations), 1);
  EXPECT_EQ(block.gmresSolution.size, 24);
  EXPECT_EQ(aim.calls, 0);
  aim.aim = false;
  aim.faim = true;
  aim.levels = {3, 2, 1, 2, 3, 3, 1, 1, 1, 1, 1, 2};
  ASSERT_EQ(ls->assemble(1, sys.residual, nullptr), 1);
  EXPECT_EQ(block.wrapper->nRows, 3 * 3 + 3 * 2 + 6);
  EXPECT_EQ(aim.calls, 1);
  const SubRRBlk& cellBlock = *block.reservoirBlock();
  auto order = [&](int i) { return std::vector<int>(&cellBlock.varOrder[i * 4], &cellBlock.varOrder[i * 4 + 4]); };
  EXPECT_EQ(order(1), (std::vector<int>{0, 2, 1, 3}));
  EXPECT_EQ(order(0), (std::vector<int>{0, 1, 2, 3}));
  ASSERT_EQ(ls->solve(&iterations), 1);
  EXPECT_EQ(block.gmresSolution.size, 21);
  aim.faim = false;
  ASSERT_EQ(ls->assemble(1, sys.residual, nullptr), 1);
  EXPECT_EQ(order(1), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(aim.calls, 1);
  propertyLayout() = savedLayout;
}

// A coupled flow-mechanics choice on a system without mechanics: the
// warning, then the flow part's solver preconditions the whole system (with
// the direct flow solver, GMRES converges at once).
TEST(BlockLinearSystem, CoupledChoiceWithoutMechanicsWarnsAndSolvesTheFlow) {
  lineartest::LevelGuard levels(0, 1);
  TwelveCells t;
  for (int id : {101, 102, 110}) {
    SCOPED_TRACE(id);
    std::unique_ptr<LinearSystem> ls = createLinearSystem(id, 1e-10, 100, 10, "", nullptr);
    ls->setup(&t.cells, nullptr, nullptr, nullptr, t.unknowns);
    ASSERT_EQ(ls->assemble(1, t.sys.residual, nullptr), 1);
    int iterations = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(ls->solve(&iterations), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Selected linear solver only valid with coupled geomechanics\n"), std::string::npos) << out;
    EXPECT_LT(t.sys.relativeResidual(ls->rhs), 1e-8);
    if (id == 101) {
      EXPECT_EQ(iterations, 1);
    }
  }
}

// A 30 x 30 grid of cells with secondaries: both ILU levels reach the
// tolerance on the full Newton system, level 1 in no more iterations.
TEST(BlockLinearSystem, MediumGridReachesTheTolerance) {
  lineartest::QuietLog quiet;
  System sys;
  sys.addGroup(900, 3, 4, gridAdjacency(30, 30), {3, 4, 4});
  sys.fill(12, 1.5);
  Cells cells;
  cells.blockCount = 900;
  cells.primaryPerBlock = 3;
  cells.valuesPerBlock = 4;
  cells.cellAdjacency = sys.groups[0].adjacency;
  UnknownSet unknowns;
  unknowns.blocks.push_back(sys.groups[0].unknowns);
  int its[2] = {0, 0};
  for (int level : {0, 1}) {
    BlockLinearSystem ls(level == 0 ? 4 : 7, 0, 0, 0, 1e-8, 200, 20, nullptr);
    ls.setup(&cells, nullptr, nullptr, nullptr, unknowns);
    ASSERT_EQ(ls.assemble(1, sys.residual, nullptr), 1);
    ASSERT_EQ(ls.solve(&its[level]), 1);
    EXPECT_LT(sys.relativeResidual(ls.rhs), 1e-7);
  }
  EXPECT_GT(its[0], 3);
  EXPECT_LE(its[1], its[0]);
}

// The compressed-row copy of a coupling does not depend on the order of its
// block list; an empty coupling has the row block's rows, all empty.
TEST(SubCOOBlk, OrderOfTheListAndEmptyCouplings) {
  lineartest::QuietLog quiet;
  WellSystem w(4);
  ASSERT_EQ(w.ls->assemble(1, w.sys.residual, nullptr), 1);
  auto& RF = *static_cast<SysRFJwrapper*>(w.ls->wrapper->block(RESERVOIR, FACILITIES));
  auto& listed = *static_cast<SubCOOBlk*>(static_cast<SysRFJwrapper*>(RF.part(2))->part(0));  // perforations of the nodes
  const std::vector<int> rows(listed.rowCells, listed.rowCells + listed.nBlocks);
  const std::vector<int> cols(listed.colCells, listed.colCells + listed.nBlocks);
  const std::vector<int> reversedRows(rows.rbegin(), rows.rend()), reversedCols(cols.rbegin(), cols.rend());
  SubCOOBlk reversed(listed.nBlocks, reversedRows.data(), reversedCols.data(), listed.rowBlock, listed.colBlock);
  for (int k = 0; k < listed.nBlocks; ++k)
    std::copy(listed.block(k), listed.block(k) + listed.blockArea, reversed.block(listed.nBlocks - 1 - k));
  reversed.updateSize();
  CompressedRowMatrix a, b;
  listed.getCSR(a, true);
  reversed.getCSR(b, true);
  ASSERT_EQ(a.nnz, b.nnz);
  for (int e = 0; e < a.nnz; ++e) {
    EXPECT_EQ(a.colIndex[e], b.colIndex[e]);
    EXPECT_EQ(a.values[e], b.values[e]);
  }
  for (int r = 0; r <= a.nRows; ++r) EXPECT_EQ(a.rowStart[r], b.rowStart[r]);

  SubCOOBlk empty(0, nullptr, nullptr, listed.rowBlock, listed.colBlock);
  empty.updateSize();
  empty.getCSR(a, true);
  EXPECT_EQ(a.nRows, listed.rowBlock->nRows);
  for (int r = 0; r <= a.nRows; ++r) EXPECT_EQ(a.rowStart[r], 0);
  MV_Vector_double wrongSize(1);
  EXPECT_EQ(&empty.apply(wrongSize), &empty.work);
}

namespace {
// The wrapper assembled from the system's residual (full its right-hand
// side) and reduced to its implicit levels, as compressed rows.
bool assembleReduced(BlockMatrixWrapper& root, System& sys, std::vector<double>& full, CompressedRowMatrix& csr) {
  ResidualView& v = residualView();
  v.residual = &sys.residual[0];
  v.fullVectorBase = full.data();
  if (root.assemble(sys.residual) != 1 || root.reduceImplicitLevel() != 1) return false;
  root.getCSR(csr, true);
  return true;
}
}  // namespace

// Flow-mechanics couplings (2 x 3 and 3 x 2 blocks) gather their own column
// windows: column cells out of order within a row cell, a row cell's blocks
// spread through the list (visited in the list's order or by rows), and
// column cells with a secondary to eliminate; the reduced matrix is the
// dense elimination's.
TEST(SubCOOBlk, FlowMechanicsCouplingsInAnyOrder) {
  for (const bool byRows : {false, true}) {
    System sys;
    sys.addGroup(4, 2, 3, gridAdjacency(2, 2), {2, 3});
    sys.addGroup(6, 3, 3, CellAdjacency::fromPairs(6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}), {3});
    const std::vector<int> cells{0, 0, 0, 1, 1, 1, 2, 2, 3, 3}, nodes{4, 1, 2, 5, 0, 3, 1, 0, 5, 2};
    sys.couplings = {{0, 1, cells, nodes}, {1, 0, nodes, cells}};
    sys.fill(23);
    std::vector<double> full(sys.rows), reduced(4 * 2 + 6 * 3);
    auto cellBlock = [&](int g, int reducedAt) {
      const Group& G = sys.groups[g];
      return new SubRRBlk(G.nCells, G.nPrimary, G.nEquations, nullptr, nullptr, G.adjacency, 0,
                          full.data() + G.rowStart, reduced.data() + reducedAt, G.unknowns);
    };
    SubRRBlk* R = cellBlock(0, 0);
    SubRRBlk* M = cellBlock(1, 8);
    auto* nodeRows = new SubCOOBlk(static_cast<int>(nodes.size()), nodes.data(), cells.data(), M, R);
    if (byRows) nodeRows->orderProductByRows();
    BlockMatrixWrapper root(2, false);
    root.setBlock(0, 0, R);
    root.setBlock(1, 1, M);
    root.setBlock(0, 1, new SubCOOBlk(static_cast<int>(cells.size()), cells.data(), nodes.data(), R, M));
    root.setBlock(1, 0, nodeRows);
    for (int i = 0; i < 2; ++i) root.blockPart[i] = root.partIndex[i] = i;
    root.updateSize();
    CompressedRowMatrix csr;
    ASSERT_TRUE(assembleReduced(root, sys, full, csr));
    const Reference ref =
        referenceOf(sys, {layoutOf(sys.groups[0], {}, nullptr), layoutOf(sys.groups[1], {}, nullptr)});
    EXPECT_LT(maxDifference(denseOf(csr), ref.reduced), 1e-10) << (byRows ? "by rows" : "in list order");
    // Read from the windows the rows' owner writes (each pair's rows over
    // its column cell's unknowns), the node rows' blocks are those drawn
    // from the lists, bit for bit, the eliminated secondaries' too.
    const UnknownBlock& cellUnknowns = sys.groups[0].unknowns;
    CouplingWindows windows;
    windows.rows = windows.width = 3;
    windows.values.assign(nodes.size() * 9, 0.0);
    for (size_t k = 0; k < nodes.size(); ++k) {
      const int g = cells[k], o = cellUnknowns.unknownCount[cellUnknowns.status[g]];
      for (int j = 0; j < 3; ++j) {
        double w[3] = {};
        size_t cursor = 0;
        sys.residual[sys.groups[1].rowStart + 3 * nodes[k] + j].derivs.gatherWindow(
            w, static_cast<int64_t>(cellUnknowns.firstUnknown[g]), o, cursor);
        for (int u = 0; u < o; ++u) windows.block(k)[j + 3 * u] = w[u];
      }
    }
    windows.active = true;
    CompressedRowMatrix fromLists, fromWindows;
    ASSERT_TRUE(assembleReduced(root, sys, full, fromLists));
    nodeRows->windows = &windows;
    ASSERT_TRUE(assembleReduced(root, sys, full, fromWindows));
    ASSERT_EQ(fromLists.nnz, fromWindows.nnz);
    for (int e = 0; e < fromLists.nnz; ++e) {
      EXPECT_EQ(fromLists.colIndex[e], fromWindows.colIndex[e]);
      EXPECT_EQ(std::memcmp(&fromLists.values[e], &fromWindows.values[e], sizeof(double)), 0) << e;
    }
    // Active with width 0, every block is zero.
    windows.width = 0;
    CompressedRowMatrix zero;
    ASSERT_TRUE(assembleReduced(root, sys, full, zero));
    nodeRows->windows = nullptr;
    int couplings = 0;
    for (int row = 8; row < 8 + nodeRows->nRows; ++row)  // the node rows follow the cells' 8
      for (int e = zero.rowStart[row]; e < zero.rowStart[row + 1]; ++e) {
        if (zero.colIndex[e] >= 8) continue;
        EXPECT_EQ(zero.values[e], 0.0) << row;
        ++couplings;
      }
    EXPECT_GT(couplings, 0);
    // The node rows' product written over whatever they held is the product
    // added to zeros, bit for bit; a list that misses a node (node 5 here)
    // still writes its rows.
    MV_Vector_double x(nodeRows->nCols), added(nodeRows->nRows), written(nodeRows->nRows);
    for (int i = 0; i < x.size; ++i) x[i] = 0.3 + 0.7 * std::sin(1.3 * i);
    for (int i = 0; i < added.size; ++i) added[i] = 0.0, written[i] = std::nan("");
    nodeRows->multiply(x, added);
    nodeRows->multiplyAssign(x, written);
    for (int i = 0; i < added.size; ++i) EXPECT_EQ(std::memcmp(&added[i], &written[i], sizeof(double)), 0) << i;
    // A copy takes the blocks' order with them: the same product, bit for bit.
    SubCOOBlk copied;
    copied.copyFrom(*nodeRows);
    MV_Vector_double fromCopy(nodeRows->nRows);
    for (int i = 0; i < fromCopy.size; ++i) fromCopy[i] = std::nan("");
    copied.multiplyAssign(x, fromCopy);
    for (int i = 0; i < added.size; ++i) EXPECT_EQ(std::memcmp(&added[i], &fromCopy[i], sizeof(double)), 0) << i;
    std::vector<int> someNodes, someCells;
    for (size_t k = 0; k < nodes.size(); ++k)
      if (nodes[k] != 5) someNodes.push_back(nodes[k]), someCells.push_back(cells[k]);
    SubCOOBlk partial(static_cast<int>(someNodes.size()), someNodes.data(), someCells.data(), M, R);
    if (byRows) partial.orderProductByRows();
    partial.updateSize();
    for (int i = 0; i < written.size; ++i) written[i] = std::nan("");
    partial.multiplyAssign(x, written);
    for (int i = 0; i < written.size; ++i) EXPECT_EQ(written[i], 0.0) << i;
    // Flow rows over no node (the mechanics' terms left out, as while the
    // flow is frozen; an entry shared with a cell's unknowns keeps zeros
    // there) give zero blocks over what they held; one term left over a
    // node is placed as before.
    const auto* flowRows = static_cast<SubCOOBlk*>(root.block(0, 1));
    EXPECT_NE(*std::max_element(flowRows->values.begin(), flowRows->values.end()), 0.0);
    const int64_t nodesFrom = sys.groups[1].first[0];
    for (int r = 0; r < sys.groups[1].rowStart; ++r)
      for (DerivEntry* e = sys.residual[r].derivs.begin; e != sys.residual[r].derivs.end(); ++e)
        for (int i = 0; i < 4; ++i)
          if (4 * e->block + i >= nodesFrom) e->d[i] = 0.0;
    CompressedRowMatrix unused;
    ASSERT_TRUE(assembleReduced(root, sys, full, unused));
    for (double v : flowRows->values) EXPECT_EQ(v, 0.0);
    const int64_t column = sys.groups[1].first[1];  // node 1's first unknown, coupled with cell 2 (pair 6)
    ADScalar& row = sys.residual[sys.groups[0].rowStart + 2 * 3];
    for (DerivEntry* e = row.derivs.begin; e != row.derivs.end(); ++e)
      if (e->block == column >> 2) e->d[column & 3] = 0.25;
    ASSERT_TRUE(assembleReduced(root, sys, full, unused));
    EXPECT_EQ(flowRows->block(6)[0], 0.25);
    double sum = 0.0;
    for (double v : flowRows->values) sum += std::fabs(v);
    EXPECT_EQ(sum, 0.25);
  }
}

// A three-part system as coupled mechanics will build it: the mechanics
// rows and columns follow the reservoir and facility ones, and the absent
// facility-mechanics blocks leave no entries.
TEST(BlockMatrixWrapper, ThreePartSystemPlacesTheMechanicsLast) {
  System sys;
  sys.addGroup(4, 2, 3, gridAdjacency(2, 2), {2, 3});
  sys.addGroup(1, 2, 2, CellAdjacency::fromPairs(1, {}), {2});
  sys.addGroup(3, 2, 2, CellAdjacency::fromPairs(3, {{0, 1}, {1, 2}}), {2});
  sys.couplings = {{0, 1, {3}, {0}}, {1, 0, {0}, {3}}, {0, 2, {0, 1, 2}, {0, 1, 2}}, {2, 0, {0, 1, 2}, {0, 1, 2}}};
  sys.fill(17);
  std::vector<double> full(sys.rows), reduced(8 + 2 + 6);
  auto cellBlock = [&](int g, int reducedAt) {
    const Group& G = sys.groups[g];
    return new SubRRBlk(G.nCells, G.nPrimary, G.nEquations, nullptr, nullptr, G.adjacency, 0,
                        full.data() + G.rowStart, reduced.data() + reducedAt, G.unknowns);
  };
  auto coupling = [&](int k, SubRRBlk* r, SubRRBlk* c) {
    const Coupling& q = sys.couplings[k];
    return new SubCOOBlk(static_cast<int>(q.rowCells.size()), q.rowCells.data(), q.colCells.data(), r, c);
  };
  SubRRBlk* R = cellBlock(0, 0);
  SubRRBlk* well = cellBlock(1, 8);
  SubRRBlk* M = cellBlock(2, 10);
  auto* FF = new SysFFJwrapper();
  FF->addSubMatrix(well);
  auto* RF = new SysRFJwrapper(R);
  RF->addSubMatrix(coupling(0, R, well));
  auto* FR = new SysFRJwrapper(FF);
  FR->addSubMatrix(coupling(1, well, R));
  BlockMatrixWrapper root(3, false);
  root.setBlock(0, 0, R);
  root.setBlock(1, 1, FF);
  root.setBlock(0, 1, RF);
  root.setBlock(1, 0, FR);
  root.setBlock(2, 2, M);
  root.setBlock(0, 2, coupling(2, R, M));
  root.setBlock(2, 0, coupling(3, M, R));
  for (int i = 0; i < 3; ++i) root.blockPart[i] = root.partIndex[i] = i;
  root.updateSize();
  EXPECT_EQ(root.blockOffsets, (std::vector<int>{0, 8, 10}));
  CompressedRowMatrix csr;
  ASSERT_TRUE(assembleReduced(root, sys, full, csr));
  const Reference ref = referenceOf(sys, {layoutOf(sys.groups[0], {}, nullptr), layoutOf(sys.groups[1], {}, nullptr),
                                          layoutOf(sys.groups[2], {}, nullptr)});
  const Dense A = denseOf(csr);
  EXPECT_LT(maxDifference(A, ref.reduced), 1e-10);
  for (int r = 8; r < 10; ++r)
    for (int c = 10; c < 16; ++c) EXPECT_EQ(A[r][c], 0.0);

  // The coupled preconditioner with direct solvers on both parts is the
  // exact block lower-triangular solve: the flow rows hold with the flow
  // columns alone, the mechanics rows with every column.
  lineartest::LevelGuard quiet(0, 0);
  SeqPrecond seq(101, R->nCells, R->nPrimary, R->adjacency, nullptr);
  ASSERT_EQ(seq.setup(root, {true, true, true}), 0);
  MV_Vector_double in(16), out;
  for (int i = 0; i < 16; ++i) in.data[i] = std::sin(1.0 + i);
  ASSERT_EQ(seq.apply(in, out), 0);
  ASSERT_EQ(out.size, 16);
  for (int r = 0; r < 16; ++r) {
    double lhs = 0.0;
    for (int c = 0; c < (r < 10 ? 10 : 16); ++c) lhs += A[r][c] * out.data[c];
    EXPECT_NEAR(lhs, in.data[r], 1e-10) << "row " << r;
  }

  // Two sweeps: the second adds the same solve of the first's residual over
  // the whole system (a block Gauss-Seidel step), not replaces the first.
  MV_Vector_double residual(16), correction, twice;
  for (int r = 0; r < 16; ++r) {
    double ax = 0.0;
    for (int c = 0; c < 16; ++c) ax += A[r][c] * out.data[c];
    residual.data[r] = in.data[r] - ax;
  }
  ASSERT_EQ(seq.apply(residual, correction), 0);
  seq.root.sweeps = 2;
  ASSERT_EQ(seq.apply(in, twice), 0);
  for (int r = 0; r < 16; ++r) {
    const double expected = out.data[r] + correction.data[r];
    EXPECT_NEAR(twice.data[r], expected, 1e-9 * (1.0 + std::fabs(expected))) << "row " << r;
  }
}

// The GEOMECHANICS part after the cells: a chain of four nodes with three
// unknowns each, coupled both ways with cells that have secondaries. The
// coupled preconditioner (direct and AMG mechanics, CPR and BILU flow) and a
// flow id (its preconditioner on the flow part, the nodes solved directly)
// give the dense solution, with the nodes' rows after the cells' rows.
TEST(BlockLinearSystem, MechanicsRowsSolveLikeTheDenseSystem) {
  lineartest::QuietLog quiet;
  GlobalData& global = getGlobalData();
  const bool coupled = global.coupledGeomechanics;
  global.coupledGeomechanics = true;
  for (int id : {101, 104, 110, 5}) {
    SCOPED_TRACE(id);
    System sys;
    sys.addGroup(9, 2, 3, gridAdjacency(3, 3), {2, 3, 3, 2});
    sys.addGroup(4, 3, 3, CellAdjacency::fromPairs(4, {{0, 1}, {1, 2}, {2, 3}}), {3});
    const std::vector<int> cells = {0, 1, 1, 4, 5, 8}, nodes = {0, 0, 1, 2, 3, 3};
    sys.couplings = {{0, 1, cells, nodes}, {1, 0, nodes, cells}};
    std::vector<std::pair<int, int>> byNode(cells.size());
    for (size_t k = 0; k < cells.size(); ++k) byNode[k] = {nodes[k], cells[k]};
    std::sort(byNode.begin(), byNode.end());
    for (size_t k = 0; k < byNode.size(); ++k)
      std::tie(sys.couplings[1].rowCells[k], sys.couplings[1].colCells[k]) = byNode[k];
    sys.fill(7);
    UnknownSet unknowns;
    unknowns.blocks.push_back(sys.groups[0].unknowns);
    BlockLinearSystem ls(id, 0, 0, 0, 1e-12, 200, 30, &global);
    ls.setupCells(9, 2, 3, sys.groups[0].adjacency, 0, unknowns, 12);
    ls.setupMechanics(4, 3, sys.groups[1].adjacency, &sys.groups[1].unknowns, 0, 0, cells, nodes);
    ASSERT_EQ(ls.wrapper->nBlocks, 3);
    EXPECT_EQ(ls.partOffsets[GEOMECHANICS], sys.groups[1].rowStart);
    ASSERT_EQ(ls.assemble(1, sys.residual, nullptr), 1);
    // The couplings' products (a row cell's blocks summed together) give the
    // bits of one block at a time.
    for (auto [p, q] : {std::pair{RESERVOIR, GEOMECHANICS}, std::pair{GEOMECHANICS, RESERVOIR}}) {
      auto& C = *static_cast<SubCOOBlk*>(ls.wrapper->block(p, q));
      MV_Vector_double x(C.nCols), y(C.nRows);
      for (int i = 0; i < C.nCols; ++i) x.data[i] = std::sin(0.3 + i);
      for (int i = 0; i < C.nRows; ++i) y.data[i] = std::cos(0.7 * i);
      std::vector<double> expected(y.data, y.data + C.nRows);
      for (int k = 0; k < C.nBlocks; ++k)
        blockMatVecAdd(C.blockRows, C.blockCols, &expected[C.rowBlock->rowOffsets[C.rowCells[k]]], C.block(k),
                       C.blockRows, x.data + C.colBlock->rowOffsets[C.colCells[k]]);
      C.multiply(x, y);
      for (int i = 0; i < C.nRows; ++i) EXPECT_EQ(y.data[i], expected[i]) << "row " << i;
    }
    {
      // The whole product stored (the mechanics rows' first block a coupling)
      // has the bits of the product added to a cleared vector.
      BlockMatrixWrapper& W = *ls.wrapper;
      MV_Vector_double x(W.nCols), added(W.nRows), stored(W.nRows);
      for (int i = 0; i < W.nCols; ++i) x.data[i] = std::sin(0.3 + i);
      for (int i = 0; i < W.nRows; ++i) added.data[i] = 0.0, stored.data[i] = std::nan("");
      W.multiply(x, added);
      W.multiplyAssign(x, stored);
      for (int i = 0; i < W.nRows; ++i) EXPECT_EQ(stored.data[i], added.data[i]) << "row " << i;
    }
    int iterations = -1;
    ASSERT_EQ(ls.solve(&iterations), 1);
    EXPECT_GT(iterations, 0);
    const Reference ref =
        referenceOf(sys, {layoutOf(sys.groups[0], {}, nullptr), layoutOf(sys.groups[1], {}, nullptr)});
    for (const Group& g : sys.groups)
      for (int i = 0; i < g.nCells; ++i)
        for (int k = 0; k < g.active[i]; ++k)
          EXPECT_NEAR(ls.rhs[g.rowStart + i * g.nEquations + k], ref.solution[g.first[i] + k], 1e-8);
  }
  global.coupledGeomechanics = coupled;
}
