#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "LinearSolvers/ResidualBlocks.h"
#include "LinearSolvers/SubRRBlk.h"
#include "block_fixture.h"
#include "block_reference.h"
#include "cell_block_run.h"
#include "core/Logger.h"
#include "linear_test_support.h"

using namespace blockfixture;

using lineartest::inTempDir;
using lineartest::LevelGuard;

// The whole road of one cell block against the dense Schur complement:
// secondaries eliminated, explicit primaries reduced (with the neighbours'
// explicit columns dropped), the compressed-row copy, the product, the
// right-hand side, and recovery of every unknown from the reduced solution.
TEST(SubRRBlk, ReductionAndRecoveryMatchDenseElimination) {
  struct Case {
    const char* name;
    int nx, ny, nP, nEq;
    std::vector<int> actives, levels;
    bool flags;
  };
  const Case cases[] = {
      {"fully implicit, secondaries in some cells", 3, 2, 2, 3, {2, 3, 3}, {}, false},
      {"every cell at the full level of three", 3, 3, 3, 4, {3, 4}, {}, false},
      {"no secondaries, mixed levels", 3, 3, 3, 3, {3}, {1, 3, 2}, false},
      {"secondaries and levels below the primary count", 4, 3, 3, 5, {3, 5, 4}, {3, 1, 2, 3, 2}, false},
      {"flagged implicit variables reordered", 4, 3, 3, 4, {3, 4}, {2, 3, 2, 1}, true},
      {"one cell, no neighbours", 1, 1, 2, 4, {4}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellBlockRun run(c.nx, c.ny, c.nP, c.nEq, c.actives, c.levels, c.flags);
    ASSERT_EQ(run.assemble(), 1);
    ASSERT_EQ(run.block->reduceImplicitLevel(), 1);
    const Reference ref = run.reference();
    SubRRBlk& B = *run.block;
    ASSERT_EQ(B.nRows, static_cast<int>(ref.reduced.size()));

    CompressedRowMatrix csr;
    B.getCSR(csr, true);
    EXPECT_EQ(csr.rowStart[csr.nRows], B.nnz);
    for (int r = 0; r < csr.nRows; ++r)
      for (int e = csr.rowStart[r] + 1; e < csr.rowStart[r + 1]; ++e) EXPECT_LT(csr.colIndex[e - 1], csr.colIndex[e]);
    EXPECT_LT(maxDifference(denseOf(csr), ref.reduced), 1e-10);

    std::vector<double> rhs(B.nRows);
    B.getRHS(rhs.data());
    for (int r = 0; r < B.nRows; ++r) EXPECT_NEAR(rhs[r], ref.reducedRhs[r], 1e-10);

    // multiply adds A x to y; the CSR product is the reference.
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> d(-1, 1);
    MV_Vector_double x(B.nRows), y(B.nRows);
    for (int r = 0; r < B.nRows; ++r) x[r] = d(gen), y[r] = 1.0;
    B.multiply(x, y);
    for (int r = 0; r < B.nRows; ++r) {
      double s = 1.0;
      for (int e = csr.rowStart[r]; e < csr.rowStart[r + 1]; ++e) s += csr.values[e] * x[csr.colIndex[e]];
      EXPECT_NEAR(y[r], s, 1e-12);
    }
    // multiplyAssign stores every row (y's old values never read) with the
    // bits multiply adds to a cleared y.
    MV_Vector_double added(B.nRows), stored(B.nRows);
    for (int r = 0; r < B.nRows; ++r) added[r] = 0.0, stored[r] = std::nan("");
    B.multiply(x, added);
    B.multiplyAssign(x, stored);
    for (int r = 0; r < B.nRows; ++r) EXPECT_EQ(stored[r], added[r]) << "row " << r;

    // Solve the reduced system densely, hand it back and rebuild everything.
    const std::vector<double> xr = solveDense(ref.reduced, ref.reducedRhs);
    B.setSolution(xr.data());
    std::vector<double> again(B.nRows);
    B.getRHS(again.data());  // getRHS after setSolution reads the same array back
    for (int r = 0; r < B.nRows; ++r) EXPECT_EQ(again[r], xr[r]);
    B.recoverExplicit();
    B.expandSolution();
    const Group& g = run.sys.groups[0];
    for (int i = 0; i < g.nCells; ++i)
      for (int k = 0; k < g.active[i]; ++k)
        EXPECT_NEAR(run.full[i * g.nEquations + k], ref.solution[g.first[i] + k], 1e-9) << i << " " << k;
  }
}

// Explicit levels change sizes: rows, nnz and the CSR shape follow updateSize.
TEST(SubRRBlk, LevelOneNextToFullyImplicitCell) {
  CellBlockRun run(2, 1, 3, 3, {3}, {1, 3}, false);
  ASSERT_EQ(run.assemble(), 1);
  ASSERT_EQ(run.block->reduceImplicitLevel(), 1);
  EXPECT_EQ(run.block->nRows, 4);
  EXPECT_EQ(run.block->nnz, 1 + 9 + 3 + 3);  // 1x1 and 3x3 diagonals, 1x3 and 3x1 connections
  EXPECT_EQ(run.block->rowOffsets, (std::vector<int>{0, 1, 4}));
}

namespace {
// Zeroes the derivatives of cell i's secondary rows with respect to its own
// unknowns at the local indices `which`.
void dropLocalColumns(CellBlockRun& run, int i, std::initializer_list<int> which) {
  const Group& g = run.sys.groups[0];
  for (int j = g.nPrimary; j < g.active[i]; ++j) {
    ADScalar& r = run.sys.residual[i * g.nEquations + j];
    for (int k : which) {
      const int64_t u = g.first[i] + k;
      for (DerivEntry* e = r.derivs.begin; e != r.derivs.end(); ++e)
        if (e->block == u / 4) e->d[u % 4] = 0.0;
    }
  }
}
}  // namespace

// A secondary unknown that no local equation holds (a saturation in some
// three-phase statuses) left S singular and failed the linear solve; the
// local rows now pick a primary to eliminate in its place, and the update
// still solves the whole system exactly.
TEST(SubRRBlk, SingularSecondaryBlockEliminatesAnotherUnknown) {
  struct Case {
    const char* name;
    int nx, nP, nEq;
    std::vector<int> levels;
    bool flags;
    std::vector<int> singularCells;
  };
  const Case cases[] = {
      {"fully implicit row of cells", 4, 2, 4, {}, false, {1, 2}},
      {"a lone cell reduced to level one", 1, 3, 5, {1}, false, {0}},
      {"a lone cell with flagged implicit primaries", 1, 3, 5, {2}, true, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellBlockRun run(c.nx, 1, c.nP, c.nEq, {c.nEq}, c.levels, c.flags);
    for (int i : c.singularCells) dropLocalColumns(run, i, {c.nP});
    ASSERT_EQ(run.assemble(), 1);
    ASSERT_EQ(run.block->reduceImplicitLevel(), 1);
    SubRRBlk& B = *run.block;
    for (int i : c.singularCells) EXPECT_EQ(B.pivoted[i], 1);
    CompressedRowMatrix csr;
    B.getCSR(csr, true);
    std::vector<double> rhs(B.nRows);
    B.getRHS(rhs.data());
    const std::vector<double> x = solveDense(denseOf(csr), rhs);
    B.setSolution(x.data());
    B.recoverExplicit();
    B.expandSolution();
    EXPECT_LT(run.sys.relativeResidual(run.full), 1e-10);
    // The next assembly starts again from the default order.
    ASSERT_EQ(run.assemble(), 1);
  }
}

TEST(SubRRBlk, SingularSecondaryBlockFailsAssemblyAndNamesTheCell) {
  LevelGuard guard;
  inTempDir("shur", [] {
    CellBlockRun healthy(3, 1, 2, 3, {3}, {}, false);
    CellBlockRun broken(3, 1, 2, 3, {3}, {}, false);
    // Cell 1's secondary equation holds only the pressure, which never
    // leaves the primaries: no choice of secondaries is regular.
    dropLocalColumns(broken, 1, {1, 2});
    getLogger().consoleLevel = 2;
    ASSERT_EQ(healthy.assemble(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(broken.assemble(), 16);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Problem in shur for block 1\n"), std::string::npos);
    for (int i : {0, 2})  // the other cells' diagonal blocks are still formed
      for (int k = 0; k < 4; ++k) EXPECT_EQ(broken.block->diagonal(i)[k], healthy.block->diagonal(i)[k]);
  });
}

TEST(SubRRBlk, SingularExplicitBlockBreaksDownThatCellOnly) {
  inTempDir("explicit", [] {
    CellBlockRun run(3, 1, 2, 2, {2}, {1, 1, 1}, false);
    // Cell 1's second equation loses d/d(second unknown): its explicit block is 0.
    ADScalar& r = run.sys.residual[1 * 2 + 1];
    const int64_t u = run.sys.groups[0].first[1] + 1;
    for (DerivEntry* e = r.derivs.begin; e != r.derivs.end(); ++e)
      if (e->block == u / 4) e->d[u % 4] = 0.0;
    ASSERT_EQ(run.assemble(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run.block->reduceImplicitLevel(), 1024);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Breakdown in reduceImplicitLevel() cell : 1\n");
  });
}

// The block storage holds the reduced blocks: its dense form is getCSR's,
// with mixed levels and with every cell at the full level (a refill of its
// own).
TEST(SubRRBlk, BlockStorageHoldsTheReducedBlocks) {
  for (const std::vector<int>& levels : {std::vector<int>{3, 1, 2}, std::vector<int>{}}) {
    SCOPED_TRACE(levels.size());
    CellBlockRun run(3, 3, 3, 4, {3, 4}, levels, false);
    ASSERT_EQ(run.assemble(), 1);
    ASSERT_EQ(run.block->reduceImplicitLevel(), 1);
    SubRRBlk& B = *run.block;
    B.buildBlockCsr();
    B.fillBlockCsr();
    CompressedRowMatrix csr;
    B.getCSR(csr, true);
    const Dense A = denseOf(csr);
    const BlockCSRStorage& s = B.storage;
    Dense fromStorage(B.nRows, std::vector<double>(B.nCols, 0.0));
    for (int r = 0; r < s.nRows; ++r)
      for (int e = s.rowPtr[r]; e < s.rowPtr[r + 1]; ++e) {
        const int c = s.colInd[e];
        if (e > s.rowPtr[r]) {
          EXPECT_LT(s.colInd[e - 1], c);
        }
        for (int a = 0; a < s.blockSizes[r]; ++a)
          for (int b = 0; b < s.blockSizes[c]; ++b)
            fromStorage[s.rowOffsets[r] + a][s.rowOffsets[c] + b] = s.blocks[e][a + b * s.blockSizes[r]];
      }
    EXPECT_EQ(maxDifference(A, fromStorage), 0.0);
  }
}

// A residual whose cell derivatives are split between the dense blocks and
// the rows' lists (half each: the sums are exact) loads the same blocks as
// the lists alone, also where the dense blocks lend their diagonal blocks to
// the cell block; blocks left inactive are not read. So do blocks that hold
// the primary rows whole, their lists emptied, with the cells' unknowns in
// their own order (no implicit flags) or not.
TEST(SubRRBlk, DenseResidualBlocksAddToTheRowsLists) {
  for (int mode : {0, 1, 2, 3, 4}) {
    const bool active = mode != 2, lend = mode == 1, whole = mode >= 3, flagged = mode != 4;
    SCOPED_TRACE(mode == 0   ? "blocks active"
                 : mode == 1 ? "blocks active, diagonals lent"
                 : mode == 2 ? "blocks inactive"
                 : mode == 3 ? "primary rows whole in the blocks"
                             : "primary rows whole in the blocks, no implicit flags");
    CellBlockRun lists(4, 3, 3, 5, {3, 5, 4}, {3, 1, 2, 3, 2}, flagged);
    CellBlockRun split(4, 3, 3, 5, {3, 5, 4}, {3, 1, 2, 3, 2}, flagged);
    const Group& g = split.sys.groups[0];
    const int E = g.nEquations;
    ResidualBlocks blocks;
    blocks.lendsDiagonals = lend;
    blocks.start(g.nCells, E, g.nPrimary, g.adjacency, true, &g.unknowns);
    // One half of a row's window of a cell's unknowns into a block row: a
    // diagonal row (k < 0), or row j of neighbour entry k, by its columns.
    auto halfWindow = [&](const ADScalar& r, int cell, int k, int j) {
      size_t cursor = 0;
      double row[8] = {};
      r.derivs.gatherWindow(row, g.first[cell], g.active[cell], cursor);
      const double share = whole && j < g.nPrimary ? 1.0 : active ? 0.5 : 1e3;
      for (int u = 0; u < g.active[cell]; ++u)
        (k < 0 ? blocks.diagonal(cell)[j * blocks.diagonalRows(cell) + u] : blocks.offColumn(k, u)[j]) =
            row[u] * share;
    };
    for (int i = 0; i < g.nCells; ++i)
      for (int j = 0; j < E; ++j) {
        ADScalar& r = split.sys.residual[i * E + j];
        if (j < blocks.diagonalRows(i)) halfWindow(r, i, -1, j);  // the rows past are read by none
        if (j < g.nPrimary)
          for (int k = g.adjacency.rowPtr[i]; k < g.adjacency.rowPtr[i + 1]; ++k)
            halfWindow(r, g.adjacency.cols[k], k, j);
        if (whole && j < g.nPrimary)
          r.derivs.clear();
        else if (active)
          for (DerivEntry* e = r.derivs.begin; e != r.derivs.end(); ++e)
            for (double& d : e->d) d *= 0.5;
      }
    blocks.active = active;
    split.block->blocks = &blocks;
    ASSERT_EQ(lists.assemble(), 1);
    ASSERT_EQ(split.assemble(), 1);
    const size_t area = static_cast<size_t>(g.nCells) * g.nPrimary * g.nPrimary;
    EXPECT_EQ(std::vector<double>(lists.block->diagonal(0), lists.block->diagonal(0) + area),
              std::vector<double>(split.block->diagonal(0), split.block->diagonal(0) + area));
    EXPECT_EQ(split.block->diagonal(0) == blocks.primaryDiagonals(), lend);
    // Active, the cell block's connection blocks are the residual's own;
    // only the columns of the neighbour's implicit level are read.
    EXPECT_EQ(split.block->connections == blocks.offDiagonal(0), active);
    for (int i = 0; i < g.nCells; ++i)
      for (int k = g.adjacency.rowPtr[i]; k < g.adjacency.rowPtr[i + 1]; ++k) {
        const size_t n = static_cast<size_t>(g.nPrimary) * split.block->level(g.adjacency.cols[k]);
        EXPECT_EQ(std::vector<double>(lists.block->offDiagonal(k), lists.block->offDiagonal(k) + n),
                  std::vector<double>(split.block->offDiagonal(k), split.block->offDiagonal(k) + n))
            << "connection " << k;
      }
    EXPECT_EQ(lists.full, split.full);
  }
}

// Formed from residual blocks whose writer tells they stay (a stiffness kept
// from one Newton iteration to the next) and the same rows written from the
// lists, the block keeps the digest of its connection blocks without reading
// them again; a new count from the writer, a changed entry that a list adds
// to a connection block, or a changed diagonal block gives the digest taken
// afresh.
TEST(SubRRBlk, ValueDigestHeldWhileTheResidualBlocksStay) {
  CellBlockRun run(3, 3, 3, 3, {3}, {}, false);
  const Group& g = run.sys.groups[0];
  ResidualBlocks blocks;
  blocks.start(g.nCells, 3, 3, g.adjacency, true, &g.unknowns);
  blocks.active = true;
  blocks.valuesVersion = 0;
  run.block->blocks = &blocks;
  SubRRBlk& B = *run.block;
  // The writer lays the blocks before each assembly (the connection blocks
  // take the lists' entries in place).
  double shift = 0.0;
  auto assemble = [&] {
    blocks.zeroValues();
    for (int i = 0; i < g.nCells; ++i)
      for (int u = 0; u < 9; ++u) blocks.diagonal(i)[u] = 0.25 * (i + u);
    blocks.offDiagonal(2)[1] = shift;
    EXPECT_EQ(run.assemble(), 1);
  };
  auto afresh = [&] {
    const int64_t told = blocks.valuesVersion;
    blocks.valuesVersion = -1;  // a writer that does not tell
    assemble();
    const uint64_t d = B.valueDigest();
    blocks.valuesVersion = told;
    return d;
  };
  assemble();
  const uint64_t first = B.valueDigest();
  EXPECT_EQ(first, afresh());
  assemble();
  assemble();
  EXPECT_EQ(B.valueDigest(), first);
  shift = 1.0;
  ++blocks.valuesVersion;
  assemble();
  const uint64_t changed = B.valueDigest();
  EXPECT_NE(changed, first);
  EXPECT_EQ(changed, afresh());
  assemble();
  assemble();
  EXPECT_EQ(B.valueDigest(), changed);
  // An entry of cell 4's first row in its neighbour 5's columns.
  DerivList& list = run.sys.residual[4 * 3].derivs;
  const long long c = g.first[5];
  DerivEntry* e = list.begin;
  while (e != list.end() && 4 * e->block + 3 < c) ++e;
  ASSERT_TRUE(e != list.end() && 4 * e->block < c + 3);
  e->d[std::max<long long>(c - 4 * e->block, 0)] += 1.0;
  assemble();
  const uint64_t added = B.valueDigest();
  EXPECT_NE(added, changed);
  EXPECT_EQ(added, afresh());
  // The diagonal blocks are read at every digest.
  B.diagonal(7)[4] += 1.0;
  EXPECT_NE(B.valueDigest(), added);
}

// The blocks count the writes of others than their writer's assembly: a
// new start over the same layout that keeps the values leaves the count, as
// does a cell block assembled from rows whose lists add nothing to the
// connection blocks; a start that clears, a row cleared, values filled or
// copied, and a cell block that writes a list's entry into a connection
// block advance it.
TEST(SubRRBlk, ResidualBlocksCountTheWritesOfOthers) {
  CellBlockRun run(3, 3, 3, 3, {3}, {}, false);
  const Group& g = run.sys.groups[0];
  ResidualBlocks blocks, other;
  blocks.start(g.nCells, 3, 3, g.adjacency, true, &g.unknowns);
  other.start(g.nCells, 3, 3, g.adjacency, true, &g.unknowns);
  blocks.active = true;
  run.block->blocks = &blocks;
  for (size_t q = 0; q < run.sys.residual.size(); ++q) run.sys.residual[q].derivs.clear();
  for (int i = 0; i < g.nCells; ++i)
    for (int u = 0; u < 9; ++u) blocks.diagonal(i)[u] = u % 4 == 0 ? 2.0 + i : 0.0;
  int64_t count = blocks.writes();
  auto advanced = [&] {
    const bool more = blocks.writes() != count;
    count = blocks.writes();
    return more;
  };
  blocks.start(g.nCells, 3, 3, g.adjacency, false, &g.unknowns);
  EXPECT_FALSE(advanced());
  ASSERT_EQ(run.assemble(), 1);
  EXPECT_FALSE(advanced());
  // An entry of cell 4's first row in its neighbour 5's columns: a zero
  // written over the block's zero leaves the bits (counted only where the
  // writer tells its changes, its rows are compared), a one does not.
  DerivList& list = run.sys.residual[4 * 3].derivs;
  const int64_t c = g.first[5];
  for (const int64_t version : {int64_t{-1}, int64_t{0}}) {
    SCOPED_TRACE(version);
    blocks.valuesVersion = version;
    blocks.zeroValues();
    for (int i = 0; i < g.nCells; ++i)
      for (int u = 0; u < 9; ++u) blocks.diagonal(i)[u] = u % 4 == 0 ? 2.0 + i : 0.0;
    advanced();
    for (const double v : {0.0, 1.0}) {
      list.fromSparseRow(&c, &v, 1);
      ASSERT_EQ(run.assemble(), 1);
      EXPECT_EQ(advanced(), v != 0.0 || version < 0) << v;
    }
  }
  const std::pair<const char*, std::function<void()>> writes[] = {
      {"start clearing", [&] { blocks.start(g.nCells, 3, 3, g.adjacency, true, &g.unknowns); }},
      {"row cleared", [&] { blocks.clearRow(1, 0, g.adjacency); }},
      {"values filled", [&] { blocks.zeroValues(); }},
      {"values copied", [&] { EXPECT_TRUE(blocks.copyValuesFrom(other)); }},
      {"noted", [&] { blocks.noteWritten(); }},
  };
  for (const auto& [what, write] : writes) {
    write();
    EXPECT_TRUE(advanced()) << what;
  }
}
