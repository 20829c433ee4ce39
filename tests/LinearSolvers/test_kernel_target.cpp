// The block kernels built as the program is and for AVX2 (where the CPU runs
// it; elsewhere both runs take the first build) give the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "LinearSolvers/BILU0.h"
#include "LinearSolvers/SubCOOBlk.h"
#include "LinearSolvers/WideBlockInverse.h"
#include "blackoil_wells.h"
#include "cell_block_run.h"
#include "core/DenseBlockKernels.h"
#include "platform/KernelTarget.h"
#include "linear_test_support.h"

using namespace blockfixture;

namespace {
// The build for a scope, then the CPU's choice again.
struct Build {
  explicit Build(bool avx2) { kernelTarget::setAvx2(avx2); }
  ~Build() { kernelTarget::setAvx2(true); }
};

template <class T>
::testing::AssertionResult sameBits(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " " << b.size();
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0)
      return ::testing::AssertionFailure() << "entry " << i << ": " << a[i] << " " << b[i];
  return ::testing::AssertionSuccess();
}

struct Inverted {
  bool ok;
  std::vector<double> block;
  std::vector<int> pivots;
};

// The fixed-size inversion (a runtime size past 8) in one build, without the
// singular block's dump.
Inverted invertIn(bool avx2, int n, int ld, std::vector<double> a) {
  Build b(avx2);
  Inverted out{false, {}, std::vector<int>(2 * n)};
  blockkernel::withBlockSizes(n, &n, [&](auto size) {
    out.ok = kernelTarget::run([&] {
      return blockkernel::invert<decltype(size(0)), false>(size(0), a.data(), ld, out.pivots.data());
    });
  });
  out.block = std::move(a);
  return out;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The AVX2 build's inversion of blocks of 5 to 8 unknowns (no exchanges moved
// until the end), written back in place.
Inverted invertWide(int n, int ld, std::vector<double> a) {
  Inverted out{false, {}, std::vector<int>(2 * n)};
  blockkernel::withBlockSizes(n, &n, [&](auto size) {
    constexpr int N = blockkernel::fixedValue<decltype(size(0))>();
    if constexpr (N >= 5) out.ok = wideinverse::invert<N, false>(a.data(), ld, a.data(), ld, out.pivots.data());
  });
  out.block = std::move(a);
  return out;
}
#endif
}  // namespace

// Blocks with ties and zeros, a NaN, singular ones (a zero column, all
// zeros, a pivot below the threshold), every fixed size and a runtime one:
// the same success, pivots and bits (NaNs included) in both builds and in
// the AVX2 build's own inversion of the larger blocks.
TEST(KernelTarget, InversionGivesTheSameBitsInBothBuilds) {
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> pick(-4, 4);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  int singular = 0;
  for (int n = 2; n <= 9; ++n)
    for (int trial = 0; trial < 60; ++trial) {
      const int ld = n + trial % 2;
      std::vector<double> a(ld * n, 7.0);
      for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) a[r + c * ld] = trial % 3 == 0 ? pick(gen) * 0.25 : d(gen) * 1e3;
      switch (trial % 10) {
        case 6: a[trial % n + (trial / 7 % n) * ld] = std::nan(""); break;
        case 7:
          for (int r = 0; r < n; ++r) a[r + (trial % n) * ld] = 0.0;
          break;
        case 8:
          for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r) a[r + c * ld] = 0.0;
          break;
        case 9:
          for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r) a[r + c * ld] = r == c ? (r == n - 1 ? 1e-17 : 1.0) : 0.0;
          break;
        default: break;
      }
      const Inverted plain = invertIn(false, n, ld, a), wide = invertIn(true, n, ld, a);
      singular += !plain.ok;
      ASSERT_EQ(plain.ok, wide.ok) << n << " " << trial;
      EXPECT_EQ(plain.pivots, wide.pivots) << n << " " << trial;
      EXPECT_TRUE(sameBits(plain.block, wide.block)) << n << " " << trial;
#if defined(__x86_64__) && defined(__GNUC__)
      if (n >= 5 && n <= 8 && kernelTarget::avx2Supported()) {
        const Inverted inPlace = invertWide(n, ld, a);
        ASSERT_EQ(plain.ok, inPlace.ok) << n << " " << trial;
        EXPECT_EQ(plain.pivots, inPlace.pivots) << n << " " << trial;
        EXPECT_TRUE(sameBits(plain.block, inPlace.block)) << n << " " << trial;
      }
#endif
    }
  EXPECT_GE(singular, 3 * 8);
}

// Blocks of six, three and one unknowns per cell (single-precision factors of
// their own blocks), and one at mixed implicit levels (factors in place):
// the factors, the solve and the product in both builds.
TEST(KernelTarget, BlockIluAndProductGiveTheSameBitsInBothBuilds) {
  lineartest::LevelGuard quiet(0, 0);
  struct Out {
    std::vector<float> upper, lower;
    std::vector<double> factors, solved, product;
  };
  auto run = [](bool avx2, int unknowns, const std::vector<int>& levels) {
    Build b(avx2);
    // past 10,000 rows, where the factors are the kernel's own
    const int side = unknowns == 3 ? 60 : unknowns == 1 ? 101 : 42;
    CellBlockRun run(side, side, unknowns, unknowns, {unknowns}, levels, false, 7);
    EXPECT_TRUE(run.lend());
    SubRRBlk& cells = *run.block;
    EXPECT_EQ(cells.storage.borrowedValues, levels.empty());
    BILU0 k;
    EXPECT_EQ(k.factorize(cells.storage), 0);
    // Of the upper stream, each row's inverted diagonal: the AVX2 build of
    // blocks of six reads the upper blocks from the matrix instead.
    Out out{{}, k.compactLower, {}, {}, {}};
    const size_t area = static_cast<size_t>(unknowns) * unknowns;
    for (const size_t at : k.upperOffsets)
      out.upper.insert(out.upper.end(), k.compactUpper.begin() + at, k.compactUpper.begin() + at + area);
    for (int r = 0; r < cells.storage.nRows; ++r)
      for (int e = cells.storage.rowPtr[r]; e < cells.storage.rowPtr[r + 1]; ++e) {
        const double* B = cells.storage.blockAt(r, e);
        const int area = cells.storage.blockSizes[r] * cells.storage.blockSizes[cells.storage.colInd[e]];
        out.factors.insert(out.factors.end(), B, B + area);
      }
    MV_Vector_double x(cells.nRows), z, y(cells.nRows);
    for (int i = 0; i < cells.nRows; ++i) x[i] = std::sin(0.7 * i) * (1 + i % 5);
    EXPECT_EQ(k.apply(x, z), 0);
    for (int i = 0; i < cells.nRows; ++i) y[i] = 0.5;
    cells.multiply(x, y);
    out.solved.assign(z.data, z.data + z.size);
    out.product.assign(y.data, y.data + y.size);
    return out;
  };
  // three unknowns: the AVX2 build's own 3 x 3 kernels; one: a sequential half's
  const std::vector<std::pair<int, std::vector<int>>> cases = {{6, {}}, {6, {6, 4, 6, 5, 1}}, {3, {}}, {1, {}}};
  for (const auto& [unknowns, levels] : cases) {
    SCOPED_TRACE(unknowns);
    SCOPED_TRACE(levels.size());
    const Out plain = run(false, unknowns, levels), wide = run(true, unknowns, levels);
    EXPECT_FALSE(plain.solved.empty());
    EXPECT_TRUE(sameBits(plain.upper, wide.upper));
    EXPECT_TRUE(sameBits(plain.lower, wide.lower));
    EXPECT_TRUE(sameBits(plain.factors, wide.factors));
    EXPECT_TRUE(sameBits(plain.solved, wide.solved));
    EXPECT_TRUE(sameBits(plain.product, wide.product));
  }
}

// The products of cell blocks of every size the four-wide sums take (a
// triple, a pair and a triple past a quad) and of the sizes beside them, and
// of flow-mechanics couplings (three rows by two columns, listed by row cell
// and out of order): the same bits in both builds.
TEST(KernelTarget, BlockProductsGiveTheSameBitsInBothBuilds) {
  auto input = [](int n) {
    MV_Vector_double v(n);
    for (int i = 0; i < n; ++i) v[i] = std::sin(0.7 * i) * (1 + i % 5);
    return v;
  };
  for (const int n : {2, 3, 5, 6, 7}) {
    SCOPED_TRACE(n);
    CellBlockRun run(9, 7, n, n, {n}, {}, false, 11);
    ASSERT_EQ(run.assemble(), 1);
    std::vector<double> out[2];
    for (int avx2 = 0; avx2 < 2; ++avx2) {
      Build b(avx2 != 0);
      const MV_Vector_double x = input(run.block->nRows);
      MV_Vector_double y(run.block->nRows);
      for (int i = 0; i < y.size; ++i) y[i] = 0.25 * i;
      run.block->multiply(x, y);
      out[avx2].assign(y.data, y.data + y.size);
    }
    EXPECT_TRUE(sameBits(out[0], out[1]));
  }
  CellBlockRun nodes(4, 5, 3, 3, {3}, {}, false, 12), cells(3, 4, 2, 2, {2}, {}, false, 13);
  // Row cells with one to four blocks each, the last one's column the last cell.
  std::vector<int> rowCells, colCells;
  for (int a = 0; a < 20; ++a)
    for (int t = 0; t <= a % 4; ++t) {
      rowCells.push_back(a);
      colCells.push_back((5 * a + 3 * t) % 12);
    }
  colCells.back() = 11;
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (const bool byRows : {false, true}) {
    SCOPED_TRACE(byRows);
    std::vector<int> rows = rowCells, cols = colCells;
    if (byRows) {  // listed by column cell, summed by row cell
      std::vector<int> order(rows.size());
      std::iota(order.begin(), order.end(), 0);
      std::stable_sort(order.begin(), order.end(), [&](int p, int q) { return colCells[p] < colCells[q]; });
      for (size_t k = 0; k < order.size(); ++k) {
        rows[k] = rowCells[order[k]];
        cols[k] = colCells[order[k]];
      }
    }
    SubCOOBlk coupling(static_cast<int>(rows.size()), rows.data(), cols.data(), nodes.block.get(), cells.block.get());
    for (double& v : coupling.values) v = d(gen);
    const std::vector<double> listed = coupling.values;  // block k at k
    coupling.updateSize();
    if (byRows) coupling.orderProductByRows();
    ASSERT_EQ(coupling.productOrder() != nullptr, byRows);
    // Laid in product order, every block still reads as its list position's.
    const int area = coupling.blockArea;
    for (int k = 0; k < coupling.nBlocks; ++k)
      ASSERT_TRUE(std::equal(listed.begin() + k * area, listed.begin() + (k + 1) * area, coupling.block(k)));
    const MV_Vector_double x = input(coupling.nCols);
    std::vector<double> expected(coupling.nRows);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = 0.25 * static_cast<double>(i);
    for (int k = 0; k < coupling.nBlocks; ++k)
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c)
          expected[3 * rows[k] + r] += listed[k * area + r + 3 * c] * x[2 * cols[k] + c];
    std::vector<double> out[2];
    for (int avx2 = 0; avx2 < 2; ++avx2) {
      Build b(avx2 != 0);
      MV_Vector_double y(coupling.nRows);
      for (int i = 0; i < y.size; ++i) y[i] = 0.25 * i;
      coupling.multiply(x, y);
      out[avx2].assign(y.data, y.data + y.size);
    }
    EXPECT_TRUE(sameBits(out[0], out[1]));
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(out[0][i], expected[i], 1e-12);
  }
}

// Whole CPR solves with wells (the pressure stage's cell rows, the block ILU,
// the GMRES products and orthogonalisation), every cell implicit and at mixed
// levels, and a system large enough for the GMRES basis in single precision
// at a loose tolerance: the same solution bits and iterations in both
// builds, and the solution right (against a dense solve where one fits).
TEST(KernelTarget, CprSolveGivesTheSameBitsInBothBuilds) {
  lineartest::LevelGuard quiet(0, 0);
  struct Case {
    std::vector<int> levels;
    int nx, ny;
    double tolerance, error;  // error 0: no dense solve
  };
  const Case cases[] = {{{}, 12, 10, 1e-10, 1e-7}, {{3, 1, 3, 2}, 12, 10, 1e-10, 1e-7}, {{}, 60, 60, 1e-4, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nx * c.ny * 10 + static_cast<int>(c.levels.size()));
    std::vector<double> solution[2];
    int iterations[2];
    for (int avx2 = 0; avx2 < 2; ++avx2) {
      Build b(avx2 != 0);
      BlackOilWells w(5, c.nx, c.ny, {{0}, {60, 61, 119}}, true, c.levels, c.tolerance);
      ASSERT_EQ(w.ls->assemble(1, w.sys.residual, nullptr), 1);
      ASSERT_EQ(w.ls->solve(&iterations[avx2]), 1);
      if (c.error > 0.0) {
        EXPECT_LT(w.solutionError(), c.error);
      }
      solution[avx2] = w.ls->rhs;
    }
    EXPECT_EQ(iterations[0], iterations[1]);
    EXPECT_TRUE(sameBits(solution[0], solution[1]));
  }
}
