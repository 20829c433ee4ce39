// The nested matrix and the nested-factorisation pressure stage on small
// grids: the colouring, the product against the pressure matrix it holds
// (stored couplings, lumped entries without a slot, inactive blocks), and
// the inexact solve.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "LinearSolvers/NFPre.h"
#include "LinearSolvers/NestedMatrix.h"
#include "core/CompressedRowMatrix.h"

namespace {
struct Grid {
  int nx, ny, nz;
  std::vector<int> blockToCell;  // -1 inactive
  int cells = 0;
};

Grid makeGrid(int nx, int ny, int nz, std::vector<int> inactive = {}) {
  Grid g{nx, ny, nz, std::vector<int>(static_cast<size_t>(nx) * ny * nz, 0)};
  for (int b : inactive) g.blockToCell[b] = -1;
  for (int& c : g.blockToCell)
    if (c == 0) c = g.cells++;
  return g;
}

// The negated pressure matrix of a 7-point grid (diagonal first, dominant),
// with extra entries that have no slot: two layers apart in the same
// column, between edge-adjacent columns at different layers, and between
// two columns of the same colour.
CompressedRowMatrix pressureMatrix(const Grid& g, bool extras, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.2, 1.0);
  std::vector<std::vector<std::pair<int, double>>> rows(static_cast<size_t>(g.cells));
  auto cellAt = [&](int x, int y, int k) -> int {
    if (x < 0 || y < 0 || k < 0 || x >= g.nx || y >= g.ny || k >= g.nz) return -1;
    return g.blockToCell[x + g.nx * (y + g.ny * k)];
  };
  for (int k = 0; k < g.nz; ++k)
    for (int y = 0; y < g.ny; ++y)
      for (int x = 0; x < g.nx; ++x) {
        const int i = cellAt(x, y, k);
        if (i < 0) continue;
        double sum = 0.0;
        std::vector<int> nb = {cellAt(x - 1, y, k), cellAt(x + 1, y, k), cellAt(x, y - 1, k),
                               cellAt(x, y + 1, k), cellAt(x, y, k - 1), cellAt(x, y, k + 1)};
        if (extras) {
          nb.push_back(cellAt(x, y, k + 2));
          nb.push_back(cellAt(x + 1, y, k + 1));
          nb.push_back(cellAt(x + 6, y, k));
        }
        for (int j : nb)
          if (j >= 0) {
            const double v = -u(rng);
            rows[i].push_back({j, v});
            sum += std::fabs(v);
          }
        rows[i].insert(rows[i].begin(), {i, sum + 0.5});
      }
  int nnz = 0;
  for (const auto& r : rows) nnz += static_cast<int>(r.size());
  CompressedRowMatrix A;
  A.newsize(g.cells, g.cells, nnz);
  int at = 0;
  for (int i = 0; i < g.cells; ++i) {
    A.rowStart.data[i] = at;
    for (const auto& [j, v] : rows[i]) {
      A.colIndex.data[at] = j;
      A.values.data[at++] = v;
    }
  }
  A.rowStart.data[g.cells] = at;
  return A;
}

std::vector<double> multiply(const CompressedRowMatrix& A, const std::vector<double>& x) {
  std::vector<double> y(static_cast<size_t>(A.nRows), 0.0);
  for (int i = 0; i < A.nRows; ++i)
    for (int k = A.rowStart.data[i]; k < A.rowStart.data[i + 1]; ++k) y[i] += A.values.data[k] * x[A.colIndex.data[k]];
  return y;
}

double relativeResidual(const CompressedRowMatrix& A, const std::vector<double>& x, const std::vector<double>& b) {
  const std::vector<double> y = multiply(A, x);
  double r = 0.0, n = 0.0;
  for (size_t i = 0; i < b.size(); ++i) r += (b[i] - y[i]) * (b[i] - y[i]), n += b[i] * b[i];
  return std::sqrt(r / n);
}

std::unique_ptr<NFPre> stage(const Grid& g, const CompressedRowMatrix& A) {
  auto nf = std::make_unique<NFPre>(g.cells, A.nnz);
  nf->setGrid(g.nx, g.ny, g.nz, g.blockToCell.data());
  EXPECT_EQ(nf->setupCSR(A), 1);
  EXPECT_EQ(nf->setupCSR(A), 0);  // built once
  return nf;
}

// The totals the stage prints when destroyed.
std::string destroyedOutput(std::unique_ptr<NFPre>& nf) {
  testing::internal::CaptureStdout();
  nf.reset();
  return testing::internal::GetCapturedStdout();
}
}  // namespace

TEST(NestedMatrix, ColoursRepeatAlongTheDiagonalsAndWidthsFitTheNeighbours) {
  std::vector<int> strip;
  for (int x = 0; x < 6; ++x) strip.push_back(NestedMatrixImpl::getColor(x, 0));
  EXPECT_EQ(strip, (std::vector<int>{0, 1, 2, 3, 2, 1}));
  EXPECT_EQ(NestedMatrixImpl::getColor(2, 3), NestedMatrixImpl::getColor(5, 0));
  EXPECT_EQ(NestedMatrixImpl::getEllWidth(0, 1), 4);
  EXPECT_EQ(NestedMatrixImpl::getEllWidth(1, 0), 2);
  EXPECT_EQ(NestedMatrixImpl::getEllWidth(2, 3), 2);
  EXPECT_EQ(NestedMatrixImpl::getEllWidth(3, 2), 4);
}

// The product in the nested numbering is the pressure matrix's, whatever
// has a slot; inactive blocks are identity rows that stay out of it.
TEST(NestedMatrix, ProductReproducesThePressureMatrix) {
  struct Case {
    const char* name;
    Grid grid;
    bool extras;
  };
  const Case cases[] = {
      {"3 x 4 x 5", makeGrid(3, 4, 5), false},
      {"one layer", makeGrid(7, 3, 1), false},
      {"inactive blocks", makeGrid(4, 3, 3, {0, 5, 13, 30}), false},
      {"entries without a slot", makeGrid(8, 2, 4, {9}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Grid& g = c.grid;
    const CompressedRowMatrix A = pressureMatrix(g, c.extras, 7);
    NestedMatrixImpl m(4, g.cells, A.nnz);
    m.nx = g.nx, m.ny = g.ny, m.nz = g.nz;
    m.blockToCell = g.blockToCell.data();
    m.buildRequested = true;
    ASSERT_EQ(m.build(A), 1);
    m.loadValues(A);
    std::vector<double> x(static_cast<size_t>(g.cells));
    for (int i = 0; i < g.cells; ++i) x[i] = std::sin(1.0 + i);
    MV_Vector_double xn(m.rowCount()), yn(m.rowCount());
    for (int r = 0; r < m.rowCount(); ++r) xn.data[r] = 0.0, yn.data[r] = 0.0;
    for (int i = 0; i < g.cells; ++i) xn.data[m.nestedIndex(i)] = x[i];
    m.multiply(xn, yn);
    const std::vector<double> y = multiply(A, x);
    for (int i = 0; i < g.cells; ++i) EXPECT_NEAR(yn.data[m.nestedIndex(i)], y[i], 1e-12) << "cell " << i;
    double outside = 0.0;
    for (int r = 0; r < m.rowCount(); ++r) outside += std::fabs(yn.data[r]);
    for (int i = 0; i < g.cells; ++i) outside -= std::fabs(yn.data[m.nestedIndex(i)]);
    EXPECT_NEAR(outside, 0.0, 1e-12);
  }
}

// One column: the factorisation is the exact tridiagonal solve, so the
// first half step meets the tolerance and counts one iteration; a zero
// right-hand side counts none.
TEST(NFPre, SingleColumnSolvesExactlyInOneIteration) {
  const Grid g = makeGrid(1, 1, 9);
  const CompressedRowMatrix A = pressureMatrix(g, false, 3);
  std::unique_ptr<NFPre> nf = stage(g, A);
  std::vector<double> xTrue(9);
  for (int i = 0; i < 9; ++i) xTrue[i] = 1.0 + 0.1 * i;
  const std::vector<double> b = multiply(A, xTrue);
  MV_Vector_double in(b.data(), 9), out(9), zero(9);
  ASSERT_EQ(nf->apply(in, out), 0);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.data[i], xTrue[i], 1e-12);
  EXPECT_EQ(nf->totalIterations, 1);
  for (int i = 0; i < 9; ++i) zero.data[i] = 0.0;
  ASSERT_EQ(nf->apply(zero, out), 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out.data[i], 0.0);
  EXPECT_EQ(destroyedOutput(nf).rfind("Total NF iterations = 1\nTotal RHS/solution vector copy time = ", 0), 0u);
}

// A 3-D grid with inactive blocks and entries without a slot: every
// application reaches the stage's relative residual of 0.2.
TEST(NFPre, GridSystemsReachTheStageTolerance) {
  const Grid g = makeGrid(9, 7, 6, {3, 40, 41, 200});
  const CompressedRowMatrix A = pressureMatrix(g, true, 11);
  std::unique_ptr<NFPre> nf = stage(g, A);
  for (int trial = 0; trial < 3; ++trial) {
    std::vector<double> b(static_cast<size_t>(g.cells));
    for (int i = 0; i < g.cells; ++i) b[i] = std::cos(0.3 * i * (trial + 1));
    MV_Vector_double in(b.data(), g.cells), out;
    ASSERT_EQ(nf->apply(in, out), 0);
    ASSERT_EQ(out.size, g.cells);
    EXPECT_LT(relativeResidual(A, std::vector<double>(out.data, out.data + g.cells), b), 0.2);
  }
  EXPECT_GT(nf->totalIterations, 0);
  EXPECT_LE(nf->totalIterations, 3 * 48);
  const std::string text = destroyedOutput(nf);
  EXPECT_NE(text.find("Total nested matrix copy time = "), std::string::npos);
}
