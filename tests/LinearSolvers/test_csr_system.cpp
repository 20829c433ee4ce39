#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "LinearSolvers/CSRLinearSystem.h"
#include "LinearSolvers/CsrMatrix.h"
#include "LinearSolvers/SuperLUSolver.h"
#include "platform/KernelTarget.h"
#include "core/ADScalar.h"
#include "core/ADVector.h"
#include "core/Logger.h"
#include "reservoir/ReservoirModule.h"
#include "model/UnknownSet.h"
#include "support/reservoir_stub.h"
#include "support/test_support.h"

namespace {
// Unknowns x = (1, 2, 3); residual r0 = 4 x0 + x1 - 5, r1 = x0 x1 + x2,
// r2 = x1^2 - x2: values (1, 5, 1), Jacobian [4 1 0; 2 1 1; 0 4 -1].
struct Newton {
  ADScalar x[3];
  ADVector residual;
  explicit Newton(int extraConstants = 0, double scale = 1.0) {
    for (int i = 0; i < 3; ++i) {
      x[i] = ADScalar(i + 1.0);
      x[i].makeIndependent(i);
    }
    residual.resize(3 + extraConstants);
    residual[0] = scale * (4.0 * x[0] + x[1]) - 5.0 * scale;
    residual[1] = x[0] * x[1] + x[2];
    residual[2] = x[1] * x[1] - x[2];
    for (int i = 0; i < extraConstants; ++i) residual[3 + i] = 7.0;
  }
};

// J d = r, by hand.
const double kPlain[3] = {-1.0 / 18, 11.0 / 9, 35.0 / 9};

struct QuietConsole {
  int file = getLogger().fileLevel, console = getLogger().consoleLevel;
  QuietConsole() { getLogger().consoleLevel = 0; }
  ~QuietConsole() {
    getLogger().fileLevel = file;
    getLogger().consoleLevel = console;
  }
};

class CsrCells : public ReservoirModuleStub {
 public:
  explicit CsrCells(int unknowns) { valueCount = unknowns; }
};
}  // namespace

TEST(CSRLinearSystem, EveryDirectChoiceSolvesTheNewtonSystem) {
  QuietConsole quiet;
  // The transposed ids factorise the Jacobian's transpose and solve through
  // it: every id returns the Newton correction (they once returned J^-T r).
  for (int id : {0, 1, 2, 3}) {
    CSRLinearSystem sys(id, 1, 3, 3, "");
    EXPECT_EQ(sys.kind, 0);
    // Two Newton iterations on the same pattern (the second one's row 0
    // scaled): the first exactly, the second against a product.
    Newton first;
    ASSERT_EQ(sys.assemble(1, first.residual, nullptr), 1) << id;
    EXPECT_EQ(sys.matrix->nRows, 3);
    EXPECT_EQ(sys.matrix->nnz, 7);  // zero derivatives inside a block are not stored
    int iterations = -1;
    ASSERT_EQ(sys.solve(&iterations), 1) << id;
    EXPECT_EQ(iterations, 1);
    ASSERT_EQ(sys.rhs.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(sys.rhs[i], kPlain[i], 1e-12) << id << " " << i;

    Newton second(0, 2.0);
    ASSERT_EQ(sys.assemble(1, second.residual, nullptr), 1);
    ASSERT_EQ(sys.solve(&iterations), 1);
    const double* d = sys.rhs.data();
    const double J[3][3] = {{8, 2, 0}, {2, 1, 1}, {0, 4, -1}};
    const double r[3] = {2, 5, 1};
    for (int i = 0; i < 3; ++i) {
      double s = 0.0;
      for (int j = 0; j < 3; ++j) s += J[i][j] * d[j];
      EXPECT_NEAR(s, r[i], 1e-12) << id << " " << i;
    }
  }
}

TEST(CSRLinearSystem, ConstantEntriesAndGivenRightHandSides) {
  QuietConsole quiet;
  CSRLinearSystem sys(2, 1, 3, 3, "");
  Newton n(1);  // entry 3 is a constant: no row, correction 0
  const std::vector<double> given{1, 5, 1, 9, /* second column */ 2, 10, 2, 9};
  ASSERT_EQ(sys.assemble(2, n.residual, given.data()), 1);
  EXPECT_EQ(sys.matrix->nRows, 3);
  EXPECT_EQ(sys.rowMap, (std::vector<int>{0, 1, 2}));
  int iterations = 0;
  ASSERT_EQ(sys.solve(&iterations), 1);
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(sys.rhs[k * 4 + i], (k + 1) * kPlain[i], 1e-12);
    EXPECT_EQ(sys.rhs[k * 4 + 3], 0.0);
  }
}

// Two cells of three rows: cell 0 has two unknowns (its last row is a
// constant), cell 1 three. The unknowns are numbered compactly (0 1 | 2 3 4),
// so unknown 2 belongs to entry 3, not to the constant entry 2: the pairing
// of unknown u with entry u failed here. The correction of each cell's k-th
// unknown comes back at the cell's k-th entry.
TEST(CSRLinearSystem, CellsWithFewerUnknownsThanRowsSolveByTheirRowMap) {
  QuietConsole quiet;
  const double A[5][5] = {{2, 0, 1, 0, 0}, {0, 3, 0, 0, 1}, {1, 0, 4, 1, 0}, {0, 1, 0, 5, 0}, {0, 0, 1, 0, 6}};
  const double value[5] = {1, 2, 3, 4, 5};
  ADScalar u[5];
  for (int j = 0; j < 5; ++j) {
    u[j] = ADScalar(0.0);
    u[j].makeIndependent(j);
  }
  ADVector residual(6, ADScalar(0.0));
  const int entryOfRow[5] = {0, 1, 3, 4, 5};
  for (int r = 0; r < 5; ++r) {
    ADScalar& e = residual[entryOfRow[r]];
    e = ADScalar(value[r]);
    for (int j = 0; j < 5; ++j)
      if (A[r][j] != 0.0) e = e + A[r][j] * u[j];
  }
  residual[2] = ADScalar(7.0);
  CSRLinearSystem sys(2, 2, 3, 3, "");
  CsrCells cells(6);
  UnknownSet unknowns;
  sys.setup(&cells, nullptr, nullptr, nullptr, unknowns);
  ASSERT_EQ(sys.assemble(1, residual, nullptr), 1);
  EXPECT_EQ(sys.rowMap, (std::vector<int>{0, 1, 3, 4, 5}));
  int iterations = 0;
  ASSERT_EQ(sys.solve(&iterations), 1);
  EXPECT_EQ(sys.rhs[2], 0.0);
  double d[5];
  for (int j = 0; j < 5; ++j) d[j] = sys.rhs[entryOfRow[j]];
  for (int r = 0; r < 5; ++r) {
    double lhs = 0.0;
    for (int j = 0; j < 5; ++j) lhs += A[r][j] * d[j];
    EXPECT_NEAR(lhs, value[r], 1e-12) << r;
  }
}

// A fresh system whose residual is all constants has no rows: the empty
// matrix must be allocated before it is filled (it crashed).
TEST(CSRLinearSystem, AllConstantResidualGivesZeroCorrections) {
  QuietConsole quiet;
  CSRLinearSystem sys(2, 1, 2, 2, "");
  ADVector residual(2, ADScalar(3.0));
  ASSERT_EQ(sys.assemble(1, residual, nullptr), 1);
  EXPECT_EQ(sys.matrix->nRows, 0);
  int iterations = -1;
  ASSERT_EQ(sys.solve(&iterations), 1);
  EXPECT_EQ(sys.rhs, (std::vector<double>{0.0, 0.0}));
}

TEST(CSRLinearSystem, FailuresAreReportedNotSolved) {
  QuietConsole quiet;
  const std::string dir = testsupport::makeTempDir("csrfail");
  getLogger().tee.openFile(dir + "/log.txt", false);
  getLogger().fileLevel = 1;
  for (int id : {0, 1, 2, 3}) {
    int iterations = 0;
    {  // singular: r2 = 2 r0 in its derivatives
      CSRLinearSystem sys(id, 1, 3, 3, "");
      Newton n;
      n.residual[2] = 2.0 * (4.0 * n.x[0] + n.x[1]);
      const bool ok = sys.assemble(1, n.residual, nullptr) == 1 && sys.solve(&iterations) == 1;
      EXPECT_FALSE(ok) << id;
    }
    {  // a NaN derivative fails the assembly
      CSRLinearSystem sys(id, 1, 3, 3, "");
      Newton n;
      n.residual[1] = n.x[0] * std::numeric_limits<double>::quiet_NaN() + n.x[2];
      const bool ok = sys.assemble(1, n.residual, nullptr) == 1 && sys.solve(&iterations) == 1;
      EXPECT_FALSE(ok) << id;
    }
  }
  // Rows and unknowns that do not pair up.
  CSRLinearSystem sys(2, 1, 3, 3, "");
  UnknownSet unknowns;
  CsrCells cells(4);
  sys.setup(&cells, nullptr, nullptr, nullptr, unknowns);
  EXPECT_EQ(sys.systemSize, 4);
  Newton three;
  EXPECT_EQ(sys.assemble(1, three.residual, nullptr), CSRLinearSystem::kFailed);
  Newton four(1);
  four.residual[0] = four.residual[0] + 3.0 * four.x[0];  // still fine: unknown 0 has a row
  ASSERT_EQ(sys.assemble(1, four.residual, nullptr), 1);
  ADScalar x3(0.0);
  x3.makeIndependent(3);  // unknown 3 belongs to the constant entry 3
  four.residual[1] = four.residual[1] + x3;
  for (const bool avx2 : {false, true}) {  // both packings bound the columns
    kernelTarget::setAvx2(avx2);
    EXPECT_EQ(sys.assemble(1, four.residual, nullptr), CSRLinearSystem::kFailed) << avx2;
  }
  int iterations = 0;
  EXPECT_EQ(sys.solve(&iterations), CSRLinearSystem::kFailed);  // nothing assembled
  CSRLinearSystem local(2, 1, 3, 3, "");  // no set-up: one unknown per entry
  ADScalar x5(0.0);
  x5.makeIndependent(5);
  three.residual[2] = three.residual[2] + x5;
  EXPECT_EQ(local.assemble(1, three.residual, nullptr), CSRLinearSystem::kFailed);
  getLogger().tee.closeFile();
  const std::string log = testsupport::readFile(dir + "/log.txt");
  // The parameter file is optional: its absence is no message.
  EXPECT_EQ(log.find("Cannot open file"), std::string::npos);
  EXPECT_NE(log.find("the residual has 3 equations but the system 4 unknowns"), std::string::npos);
  EXPECT_NE(log.find("depends on unknown 3, but only 3 equations have derivatives"), std::string::npos);
  EXPECT_NE(log.find("depends on unknown 5"), std::string::npos);
  EXPECT_NE(log.find("equation 1 has a derivative that is not finite"), std::string::npos);
}

TEST(CSRLinearSystem, SelectionAndUnknownIds) {
  QuietConsole quiet;
  auto sys = createLinearSystem(3, 1e-4, 100, 100, "", nullptr);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->kind, 0);
  CSRLinearSystem none(12, 1, 3, 3, "");
  EXPECT_EQ(none.librarySolver, nullptr);
  Newton n;
  EXPECT_EQ(none.assemble(1, n.residual, nullptr), 1);
  int iterations = 0;
  EXPECT_EQ(none.solve(&iterations), CSRLinearSystem::kFailed);
  EXPECT_FATAL(CSRLinearSystem(4, 1, 3, 3, ""), -1, "Incompatible solver for CSR Linear System!");
}

// SuperLU factorises at the residual's size, a constant entry's row being
// identity there: a cell that gains or loses an unknown between Newton
// iterations keeps the column ordering (it was redone at nearly every
// status change), and each system still solves exactly.
TEST(CSRLinearSystem, SuperLUKeepsItsOrderingWhenCellsChangeTheirUnknowns) {
  QuietConsole quiet;
  CSRLinearSystem sys(2, 2, 3, 3, "");
  CsrCells cells(6);
  UnknownSet unknowns;
  sys.setup(&cells, nullptr, nullptr, nullptr, unknowns);
  auto* superlu = dynamic_cast<SuperLUSolver*>(sys.librarySolver);
  ASSERT_NE(superlu, nullptr);
  // Entry 2 constant (five unknowns), then every entry live (six), then five again.
  int analysesAtSix = 0;
  for (int pass = 0; pass < 3; ++pass) {
    const int live = pass == 1 ? 6 : 5;
    std::vector<int> entryOfRow;
    for (int e = 0; e < 6; ++e)
      if (live == 6 || e != 2) entryOfRow.push_back(e);
    ADScalar u[6];
    for (int j = 0; j < live; ++j) {
      u[j] = ADScalar(0.0);
      u[j].makeIndependent(j);
    }
    ADVector residual(6, ADScalar(7.0));
    std::vector<std::vector<double>> A(live, std::vector<double>(live, 0.0));
    for (int r = 0; r < live; ++r) {
      A[r][r] = 4.0 + r + pass;
      if (r + 1 < live) A[r][r + 1] = 1.0;
      if (r > 0) A[r][r - 1] = -1.0 - pass;
      ADScalar& e = residual[entryOfRow[r]];
      e = ADScalar(r + 1.0);
      for (int j = 0; j < live; ++j)
        if (A[r][j] != 0.0) e = e + A[r][j] * u[j];
    }
    ASSERT_EQ(sys.assemble(1, residual, nullptr), 1) << pass;
    int iterations = 0;
    ASSERT_EQ(sys.solve(&iterations), 1) << pass;
    if (live == 5) {
      EXPECT_EQ(sys.rhs[2], 0.0);
    }
    for (int r = 0; r < live; ++r) {
      double lhs = 0.0;
      for (int j = 0; j < live; ++j) lhs += A[r][j] * sys.rhs[entryOfRow[j]];
      EXPECT_NEAR(lhs, r + 1.0, 1e-12) << pass << " " << r;
    }
    if (pass == 1) analysesAtSix = superlu->analyses;
  }
  EXPECT_EQ(superlu->analyses, analysesAtSix);  // back to five rows: the kept ordering serves
  EXPECT_LE(superlu->analyses, 2);
}
