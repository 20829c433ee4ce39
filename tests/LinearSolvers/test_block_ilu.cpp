#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "LinearSolvers/BILU0.h"
#include "LinearSolvers/BILUK.h"
#include "LinearSolvers/BlockJacobiPre.h"
#include "core/DenseBlockKernels.h"
#include "LinearSolvers/GenWellBILUPre.h"
#include "LinearSolvers/SysMatwrapper_GenWell.h"
#include "cell_block_run.h"
#include "core/Logger.h"
#include "linear_test_support.h"

using namespace blockfixture;

using lineartest::inTempDir;

namespace {
// A reduced reservoir block with blocks of sizes 3, 1 and 2 (or all 3), its
// storage filled: the matrix the ILU kernels factor.
struct StorageRun {
  CellBlockRun run;
  BlockCSRStorage& storage;
  Dense A;
  explicit StorageRun(std::vector<int> levels = {3, 1, 2})
      : run(4, 3, 3, 4, {3, 4}, std::move(levels), false, 9), storage(run.block->storage) {
    EXPECT_EQ(run.assemble(), 1);
    EXPECT_EQ(run.block->reduceImplicitLevel(), 1);
    run.block->buildBlockCsr();
    run.block->fillBlockCsr();
    A = dense(storage.rowPtr, storage.colInd, storage.blocks);
  }
  int n() const { return run.block->nRows; }
  // Dense form of block rows (row pointers, columns, block values) over the storage's sizes.
  Dense dense(const int* rowPtr, const int* cols, double* const* blocks) const {
    Dense D(n(), std::vector<double>(n(), 0.0));
    for (int r = 0; r < storage.nRows; ++r)
      for (int e = rowPtr[r]; e < rowPtr[r + 1]; ++e) {
        const int c = cols[e];
        for (int a = 0; a < storage.blockSizes[r]; ++a)
          for (int b = 0; b < storage.blockSizes[c]; ++b)
            D[storage.rowOffsets[r] + a][storage.rowOffsets[c] + b] = blocks[e][a + b * storage.blockSizes[r]];
      }
    return D;
  }
};

// L (unit lower) times U (upper with the un-inverted diagonal) from factored
// block rows, whose diagonal blocks hold D^-1.
Dense productLU(const StorageRun& s, const int* rowPtr, const int* cols, double* const* blocks) {
  const int n = s.n();
  Dense L(n, std::vector<double>(n, 0.0)), U = L;
  const BlockCSRStorage& st = s.storage;
  for (int r = 0; r < st.nRows; ++r)
    for (int e = rowPtr[r]; e < rowPtr[r + 1]; ++e) {
      const int c = cols[e], sr = st.blockSizes[r], sc = st.blockSizes[c];
      std::vector<double> b(blocks[e], blocks[e] + sr * sc);
      if (c == r) {
        std::vector<int> piv(2 * sr);
        EXPECT_TRUE(invertSmallBlock(sr, b.data(), sr, piv.data()));
      }
      Dense& T = c < r ? L : U;
      for (int a = 0; a < sr; ++a)
        for (int q = 0; q < sc; ++q) T[st.rowOffsets[r] + a][st.rowOffsets[c] + q] = b[a + q * sr];
    }
  for (int i = 0; i < n; ++i) L[i][i] = 1.0;
  Dense P(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k)
      if (L[i][k] != 0.0)
        for (int j = 0; j < n; ++j) P[i][j] += L[i][k] * U[k][j];
  return P;
}

// (L U) equals A at every position of the factor pattern, and apply solves L U x = b.
void expectIncompleteFactorisation(const StorageRun& s, const int* rowPtr, const int* cols, double* const* blocks,
                                   Preconditioner& kernel) {
  const Dense LU = productLU(s, rowPtr, cols, blocks);
  const BlockCSRStorage& st = s.storage;
  for (int r = 0; r < st.nRows; ++r)
    for (int e = rowPtr[r]; e < rowPtr[r + 1]; ++e) {
      const int c = cols[e];
      for (int a = 0; a < st.blockSizes[r]; ++a)
        for (int q = 0; q < st.blockSizes[c]; ++q) {
          const int i = st.rowOffsets[r] + a, j = st.rowOffsets[c] + q;
          EXPECT_NEAR(LU[i][j], s.A[i][j], 1e-10) << r << " " << c;
        }
    }
  std::mt19937 gen(4);
  std::uniform_real_distribution<double> d(-1, 1);
  MV_Vector_double b(s.n()), x;
  for (int i = 0; i < s.n(); ++i) b[i] = d(gen);
  ASSERT_EQ(kernel.apply(b, x), 0);
  ASSERT_EQ(x.size, s.n());
  for (int i = 0; i < s.n(); ++i) {
    double sum = 0;
    for (int j = 0; j < s.n(); ++j) sum += LU[i][j] * x[j];
    EXPECT_NEAR(sum, b[i], 1e-10);
  }
}
}  // namespace

// Blocks of one size take the kernels fixed at that size.
TEST(BILU0, FactorsInPlaceWithoutFillOnUniformBlocks) {
  StorageRun s(std::vector<int>{});
  BILU0 k;
  ASSERT_EQ(k.factorize(s.storage), 0);
  EXPECT_EQ(k.uniformSize, 3);
  expectIncompleteFactorisation(s, s.storage.rowPtr, s.storage.colInd, s.storage.blocks, k);
}

// The reservoir storage's layout is solved by streaming its blocks; the same
// factors behind scattered pointers give the same bits by the general solve.
TEST(BILU0, StreamedSolveMatchesTheSolveThroughBlockPointers) {
  StorageRun s(std::vector<int>{});
  BlockCSRStorage& st = s.storage;
  const int nnz = st.nnzBlocks;
  std::vector<double> saved(st.blocks[0], st.blocks[0] + 9 * nnz);
  BILU0 streamed;
  ASSERT_EQ(streamed.factorize(st), 0);
  ASSERT_NE(streamed.upperBase, nullptr);
  // Same values, each block moved to the mirrored slot of another buffer.
  std::vector<double> scattered(9 * nnz);
  double* const base = st.blocks[0];
  std::vector<double*> kept(st.blocks, st.blocks + nnz);
  for (int e = 0; e < nnz; ++e) {
    const size_t at = static_cast<size_t>(kept[e] - base);
    st.blocks[e] = scattered.data() + 9 * nnz - 9 - at;
    std::copy(saved.begin() + at, saved.begin() + at + 9, st.blocks[e]);
  }
  BILU0 general;
  EXPECT_EQ(general.factorize(st), 0);
  EXPECT_EQ(general.upperBase, nullptr);
  MV_Vector_double b(s.n()), x1, x2;
  for (int i = 0; i < s.n(); ++i) b[i] = std::sin(1.0 + i);
  EXPECT_EQ(streamed.apply(b, x1), 0);
  EXPECT_EQ(general.apply(b, x2), 0);
  std::copy(kept.begin(), kept.end(), st.blocks);  // the storage frees its own buffer
  for (int i = 0; i < s.n(); ++i) EXPECT_EQ(x1[i], x2[i]) << i;
}

TEST(BILU0, FactorsInPlaceWithoutFillOnVariableBlocks) {
  StorageRun s;
  BILU0 k;
  ASSERT_EQ(k.factorize(s.storage), 0);
  EXPECT_EQ(k.rowCount, s.storage.nRows);
  expectIncompleteFactorisation(s, s.storage.rowPtr, s.storage.colInd, s.storage.blocks, k);
  // Factoring again unrefilled factors the factors: callers refill first.
  const Dense once = s.dense(s.storage.rowPtr, s.storage.colInd, s.storage.blocks);
  ASSERT_EQ(k.factorize(s.storage), 0);
  EXPECT_GT(maxDifference(once, s.dense(s.storage.rowPtr, s.storage.colInd, s.storage.blocks)), 1e-6);
}

TEST(BILU0, OneRowZeroRowsAndBreakdown) {
  // One block row: the factor is the inverse of its block.
  BlockCSRStorage one;
  one.reset(1, 1, 2);
  double blk[4] = {4, 1, 2, 3};  // [4 2; 1 3]
  int sizes[1] = {2}, offs[1] = {0};
  one.ownsValues = false;
  one.blocks[0] = blk;
  one.rowPtr[1] = 1;
  one.blockSizes = sizes;
  one.rowOffsets = offs;
  BILU0 k;
  ASSERT_EQ(k.factorize(one), 0);
  MV_Vector_double b(2), x;
  b[0] = 6, b[1] = 4;
  k.apply(b, x);
  EXPECT_NEAR(x[0], 1.0, 1e-14);
  EXPECT_NEAR(x[1], 1.0, 1e-14);
  one.blocks[0] = nullptr;

  BlockCSRStorage none;
  none.reset(0, 0, 2);
  BILU0 z;
  EXPECT_EQ(z.factorize(none), 0);
  MV_Vector_double e(0), out;
  EXPECT_EQ(z.apply(e, out), 0);
  EXPECT_EQ(out.size, 0);

  // In place, and from borrowed blocks into single-precision factors.
  for (const bool borrowed : {false, true})
    inTempDir("bilu0", [borrowed] {
      StorageRun s(borrowed ? std::vector<int>{} : std::vector<int>{3, 1, 2});
      // Row 5 up to its diagonal becomes zero, so its pivot block stays zero;
      // rows after it keep their values.
      BlockCSRStorage& st = s.storage;
      for (int e = st.rowPtr[5]; e < st.rowPtr[6] && st.colInd[e] <= 5; ++e)
        std::fill(st.blocks[e], st.blocks[e] + st.blockSizes[5] * st.blockSizes[st.colInd[e]], 0.0);
      const double later = st.blocks[st.rowPtr[7]][0];
      st.borrowedValues = borrowed;
      Logger& lg = getLogger();
      const int console = lg.consoleLevel;
      lg.consoleLevel = 3;
      testing::internal::CaptureStdout();
      BILU0 k;
      EXPECT_EQ(k.factorize(s.storage), 1) << borrowed;
      EXPECT_NE(testing::internal::GetCapturedStdout().find("Breakdown in bilu0_c() cell : 5\n"), std::string::npos);
      lg.consoleLevel = console;
      EXPECT_EQ(st.blocks[st.rowPtr[7]][0], later);
    });
}

namespace {
// The matrix of borrowed blocks in a storage of its own, in double.
struct OwnCopy {
  BlockCSRStorage storage;
  std::vector<double> values;
  explicit OwnCopy(const BlockCSRStorage& from) {
    const int area = from.blockSize * from.blockSize;
    storage.reset(from.nRows, from.nnzBlocks, from.blockSize);
    std::copy(from.rowPtr, from.rowPtr + from.nRows + 1, storage.rowPtr);
    std::copy(from.colInd, from.colInd + from.nnzBlocks, storage.colInd);
    values.resize(static_cast<size_t>(from.nnzBlocks) * area);
    for (int r = 0; r < from.nRows; ++r)
      for (int e = from.rowPtr[r]; e < from.rowPtr[r + 1]; ++e) {
        storage.blocks[e] = values.data() + static_cast<size_t>(e) * area;
        std::copy(from.blockAt(r, e), from.blockAt(r, e) + area, storage.blocks[e]);
      }
    storage.ownsValues = false;
    storage.rowOffsets = from.rowOffsets;
    storage.blockSizes = from.blockSizes;
  }
};

// The single-precision solve against the double one: rounded, but close.
void expectRoundedAlike(Preconditioner& exact, Preconditioner& compact, int rows) {
  MV_Vector_double b(rows), x1, x2;
  for (int i = 0; i < rows; ++i) b[i] = std::sin(0.3 * i);
  ASSERT_EQ(exact.apply(b, x1), 0);
  ASSERT_EQ(compact.apply(b, x2), 0);
  double diff = 0, size = 0;
  for (int i = 0; i < rows; ++i) {
    diff = std::max(diff, std::fabs(x1[i] - x2[i]));
    size = std::max(size, std::fabs(x1[i]));
  }
  EXPECT_GT(diff, 0.0);  // the factors were rounded
  EXPECT_LT(diff, 1e-5 * size);
}
}  // namespace


// Pins the single-precision factors of a large reservoir block: its storage
// is the block's own Jacobian (no copy of the values), factoring leaves that
// Jacobian as it was, and the solve agrees with the double factors to
// single precision.
TEST(BILU0, LargeBlockFactorsItsOwnBlocksInSinglePrecision) {
  CellBlockRun run(60, 60, 3, 4, {3, 4}, {}, false, 5);  // 10,800 rows
  ASSERT_EQ(run.assemble(), 1);
  ASSERT_EQ(run.block->reduceImplicitLevel(), 1);
  SubRRBlk& cells = *run.block;
  ASSERT_GE(cells.nRows, kLargeSystemRows);
  cells.lendsBlocks = true;  // as the block system's reservoir block
  cells.buildBlockCsr();
  cells.fillBlockCsr();
  BlockCSRStorage& st = cells.storage;
  ASSERT_TRUE(st.borrowedValues);
  EXPECT_EQ(cells.valueBufferSize, 0u);
  EXPECT_EQ(st.blocks, nullptr);  // nor a pointer per block
  EXPECT_EQ(st.blockAt(7, cells.storagePositions[7]), cells.diagonal(7));
  for (int k = cells.adjacency.rowPtr[7]; k < cells.adjacency.rowPtr[8]; ++k)  // neighbours below and above
    EXPECT_EQ(st.blockAt(7, cells.storagePositions[cells.nCells + k]), cells.offDiagonal(k));
  // The same matrix in a storage of its own, factored in double in place.
  OwnCopy copy(st);
  BILU0 exact, compact;
  ASSERT_EQ(exact.factorize(copy.storage), 0);
  const std::vector<double> diag = cells.diag, off = cells.offDiag;
  ASSERT_EQ(compact.factorize(st), 0);
  EXPECT_EQ(cells.diag, diag);
  EXPECT_EQ(cells.offDiag, off);
  EXPECT_TRUE(compact.factorBlocks.empty());
  EXPECT_EQ(compact.compactUpper.size() + compact.compactLower.size(), copy.values.size());
  expectRoundedAlike(exact, compact, cells.nRows);
  // The solve into an output of the input's length (which its forward sweep
  // fills from the input, every row, without a copy first) and in place
  // give the bits of the solve into an empty one.
  const int n = cells.nRows;
  MV_Vector_double b(n), fresh, sized(n), inPlace(n);
  for (int i = 0; i < n; ++i) {
    b[i] = inPlace[i] = std::cos(0.7 * i);
    sized[i] = 1e300;
  }
  ASSERT_EQ(compact.apply(b, fresh), 0);
  ASSERT_EQ(compact.apply(b, sized), 0);
  ASSERT_EQ(compact.apply(inPlace, inPlace), 0);
  ASSERT_EQ(fresh.size, n);
  EXPECT_TRUE(std::equal(fresh.data, fresh.data + n, sized.data));
  EXPECT_TRUE(std::equal(fresh.data, fresh.data + n, inPlace.data));
}

// Level one of borrowed blocks: single-precision factors with the first fill,
// against the double factors of the same matrix in a storage of its own; a
// second factorisation reuses the pattern and follows new values.
TEST(BILUK, LargeBlockFactorsWithFillInSinglePrecision) {
  CellBlockRun run(60, 60, 3, 4, {3, 4}, {}, false, 5);  // 10,800 rows
  ASSERT_TRUE(run.lend());
  SubRRBlk& cells = *run.block;
  const BlockCSRStorage& st = cells.storage;
  ASSERT_TRUE(st.borrowedValues);
  BILUK compact(1);
  for (const double scale : {1.0, 0.5}) {
    SCOPED_TRACE(testing::Message() << "diagonal blocks times " << scale);
    for (int i = 0; i < cells.nCells; ++i)
      for (int v = 0; v < 9; ++v) cells.diagonal(i)[v] *= scale;
    OwnCopy copy(st);
    BILUK exact(1);
    ASSERT_EQ(exact.factorize(copy.storage), 0);
    ASSERT_EQ(compact.factorize(cells.storage), 0);
    ASSERT_NE(compact.compact, nullptr);
    const BILU0& factors = *compact.compact;
    EXPECT_EQ(factors.factorPtr, std::vector<int>(exact.factorRowPtr));  // one block per row moved, none added
    EXPECT_EQ(factors.compactUpper.size() + factors.compactLower.size(),
              static_cast<size_t>(exact.factorRowPtr[st.nRows]) * 9);
    EXPECT_GT(exact.factorRowPtr[st.nRows], st.nnzBlocks);
    expectRoundedAlike(exact, compact, cells.nRows);
  }
}

TEST(BILUK, LevelOneAddsExactlyTheFirstFillAndLeavesTheMatrix) {
  StorageRun s;
  const BlockCSRStorage& st = s.storage;
  // Expected pattern: the matrix's, plus (i, c) for some j < i with (i, j) and (j, c), c > j.
  std::vector<std::set<int>> rows(st.nRows);
  for (int r = 0; r < st.nRows; ++r)
    for (int e = st.rowPtr[r]; e < st.rowPtr[r + 1]; ++e) rows[r].insert(st.colInd[e]);
  std::vector<std::set<int>> expected = rows;
  for (int i = 0; i < st.nRows; ++i)
    for (int j : rows[i])
      if (j < i)
        for (int c : rows[j])
          if (c > j) expected[i].insert(c);
  BILUK k(1);
  ASSERT_EQ(k.factorize(s.storage), 0);
  for (int i = 0; i < st.nRows; ++i) {
    std::vector<int> got(k.factorCols.begin() + k.factorRowPtr[i], k.factorCols.begin() + k.factorRowPtr[i + 1]);
    EXPECT_EQ(got.front(), i);  // diagonal first, then lower, then upper, each ascending
    EXPECT_TRUE(std::is_sorted(got.begin() + 1, got.end()));
    EXPECT_EQ(std::set<int>(got.begin(), got.end()), expected[i]) << i;
  }
  EXPECT_GT(k.factorRowPtr[st.nRows], st.nnzBlocks);
  expectIncompleteFactorisation(s, k.factor->rowPtr, k.factor->colInd, k.factor->blocks, k);
  EXPECT_EQ(maxDifference(s.A, s.dense(st.rowPtr, st.colInd, st.blocks)), 0.0);  // matrix untouched
  // Same counts: pattern reused, same factors.
  const Dense first = productLU(s, k.factor->rowPtr, k.factor->colInd, k.factor->blocks);
  ASSERT_EQ(k.factorize(s.storage), 0);
  EXPECT_EQ(maxDifference(first, productLU(s, k.factor->rowPtr, k.factor->colInd, k.factor->blocks)), 0.0);

  BILUK zero(0);
  ASSERT_EQ(zero.factorize(s.storage), 0);
  EXPECT_EQ(zero.factorRowPtr[st.nRows], st.nnzBlocks);
}

TEST(BILUK, HeapPopRemovesEveryCopyAndBreakdownNamesTheRow) {
  std::vector<int> heap = {2, 2, 5, 2, 7, 9};  // a valid min-heap
  BILUK::heapPop(heap);
  ASSERT_FALSE(heap.empty());
  EXPECT_EQ(heap[0], 5);
  EXPECT_EQ(heap.size(), 3u);
  inTempDir("biluk", [] {
    StorageRun s;
    const BlockCSRStorage& st = s.storage;
    std::fill(st.blocks[st.rowPtr[0]], st.blocks[st.rowPtr[0]] + 9, 0.0);  // row 0's diagonal (size 3)
    BILUK k(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(k.factorize(s.storage), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Breakdown in numericalFact() cell : 0\n");
  });
}

TEST(BlockJacobiPre, LevelZeroFactorsTheStorageLevelOneLeavesIt) {
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    StorageRun s;
    BlockJacobiPre pre(level);
    ASSERT_EQ(pre.setup(*s.run.block, {true, true, true}), 0);
    const double change = maxDifference(s.A, s.dense(s.storage.rowPtr, s.storage.colInd, s.storage.blocks));
    if (level == 0) {
      EXPECT_GT(change, 0.0);
    } else {
      EXPECT_EQ(change, 0.0);
    }
    // The same as the kernel alone, into an owning vector of another length.
    MV_Vector_double b(s.n()), out(3), direct;
    for (int i = 0; i < s.n(); ++i) b[i] = 1.0 + i;
    ASSERT_EQ(pre.apply(b, out), 0);
    ASSERT_EQ(out.size, s.n());
    pre.kernels[0]->apply(b, direct);
    for (int i = 0; i < s.n(); ++i) EXPECT_EQ(out[i], direct[i]);
  }
}

// A multisegment well whose segment couplings stay inside the node pattern
// (nodes in a chain, each segment between two neighbours): the segment
// elimination is exact and so is level-1 ILU of the node chain. A segment
// whose equation holds only its nodes' pressures (no friction) is eliminated
// nodes first, exactly too: divided by a floored diagonal instead, the
// node blocks became the coupling's outer product and the factorisation
// broke down.
TEST(GenWellBILUPre, ExactOnAChainWithAndWithoutASegmentDiagonal) {
  for (bool zeroSegment : {false, true}) {
    SCOPED_TRACE(zeroSegment);
    System sys;
    sys.addGroup(3, 2, 2, CellAdjacency::fromPairs(3, {{0, 1}, {1, 2}}), {2});
    sys.addGroup(2, 1, 1, CellAdjacency::fromPairs(2, {}), {1});
    sys.couplings = {{0, 1, {0, 1, 1, 2}, {0, 0, 1, 1}}, {1, 0, {0, 0, 1, 1}, {0, 1, 1, 2}}};
    sys.fill(21);
    if (zeroSegment) {  // segment 1 depends only on its nodes
      ADScalar& r = sys.residual[6 + 1];
      const int64_t u = sys.groups[1].first[1];
      for (DerivEntry* e = r.derivs.begin; e != r.derivs.end(); ++e)
        if (e->block == u / 4) e->d[u % 4] = 0.0;
    }
    std::vector<double> full(sys.rows), reduced(8);
    const Group &N = sys.groups[0], &S = sys.groups[1];
    auto* nodes = new SubRRBlk(3, 2, 2, nullptr, nullptr, N.adjacency, 0, full.data(), reduced.data(), N.unknowns);
    auto* segs = new SubRRBlk(2, 1, 1, nullptr, nullptr, S.adjacency, 0, full.data() + 6, reduced.data() + 6, S.unknowns);
    const Coupling &c0 = sys.couplings[0], &c1 = sys.couplings[1];
    SysMatwrapper_GenWell gw(nodes, new SubCOOBlk(4, c0.rowCells.data(), c0.colCells.data(), nodes, segs),
                             new SubCOOBlk(4, c1.rowCells.data(), c1.colCells.data(), segs, nodes), segs);
    gw.updateSize();
    ResidualView& v = residualView();
    v.residual = &sys.residual[0];
    v.fullVectorBase = full.data();
    ASSERT_EQ(gw.assemble(sys.residual), 1);
    ASSERT_EQ(gw.reduceImplicitLevel(), 1);
    nodes->buildBlockCsr();
    GenWellBILUPre pre;
    ASSERT_EQ(pre.setupMatrix(gw), 0);
    MV_Vector_double b(8), x, Ax(8);
    for (int i = 0; i < 8; ++i) b[i] = 0.5 - i, Ax[i] = 0.0;
    ASSERT_EQ(pre.apply(b, x), 0);
    gw.multiply(x, Ax);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(Ax[i], b[i], 1e-10);
  }
}
