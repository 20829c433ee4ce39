#include "LinearSolvers/AMGSolver.h"

#include <algorithm>

#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/MultigridStage.h"
#include "core/CompressedRowMatrix.h"
#include "core/MV_Vector.h"
#include "platform/Amg1r5.h"

namespace {
constexpr int kNodeUnknowns = 3;  // displacements per mechanics node
// Inside a GMRES one V-cycle per application: the outer iteration measures
// its own residual and needs of the mechanics only a fixed approximate
// inverse. On the poroelastic deck of 5,000 cells the outer iterations went
// from 39 (BiCGSTAB-accelerated cycles to 1e-2, about ten cycles and ten
// products an application) to 47, on that of 50,000 cells from 50 to 59,
// each application a tenth of the work. Alone it solves to 1e-12.
constexpr int kOneCycle = 10101;
constexpr int kAcceleratedSolve = 123500;
constexpr double kAloneTolerance = 1e-12;
// Steps of an application to a tolerance: each costs a V-cycle and a
// product with the block.
constexpr int kMaxSteps = 10;
}  // namespace

AMGSolver::AMGSolver(double outerTolerance, const std::vector<double>* nodeCoordinates)
    : nodeCoordinates_(nodeCoordinates) {
  const bool inner = outerTolerance > 0.0;
  inner_ = inner;
  setReal(PARAM_TOLERANCE, inner ? 0.0 : kAloneTolerance);
  setInt(PARAM_MAX_ITERATIONS, inner ? 1 : 500);
  setInt(PARAM_CYCLE_TYPE, 1);
  args.LEVELX = 25;
  args.NCYC = inner ? kOneCycle : kAcceleratedSolve;
  args.EPS = inner ? 0.0 : kAloneTolerance;
  args.MADAPT = 25;
  args.NRD = 121;
  args.NRU = 121;
  args.ECG1 = 0.1;
  args.NTR = 1;
}

// A block that writes its rows diagonal first fills the arguments itself;
// any other is copied to compressed rows first (the copy is kept between
// set-ups: its pages are then not faulted in afresh at every Newton
// iteration). Inside a GMRES it writes them straight into the hierarchy's
// storage instead, which the set-up converts where they lie: the stiffness
// is then laid once, not in the arguments and again in the hierarchy (on
// the 50,000-cell poroelastic deck 110 MB neither touched nor given back).
// Inside a GMRES, a block whose values are those of the last set-up (the
// stiffness of linear elastic mechanics from one Newton iteration to the
// next) keeps its hierarchy as it stands, without being exported, converted
// and compared again. Alone, or after an error, it is set up afresh.
int AMGSolver::setupMatrix(BlockMatrix& A) {
  const uint64_t digest = inner_ ? A.valueDigest() : 0;
  if (digest != 0 && digest == setupDigest_ && &A == setupBlock_ && args.ISWTCH == 3 && args.NNU == A.nRows)
    return 0;
  sizeArguments(A.nRows, A.nnz);
  int* IA = args.IA.data;
  int* JA = args.JA.data;
  double* values = args.A.data;
  int rows = A.nRows, room = A.nnz + A.nRows;
  // The hierarchy's storage is sized to the rows kept, counted first: sized
  // to the bound, its zero-filled tail (37 MB of the 50,000-cell poroelastic
  // deck's stiffness, whose exact zeros are dropped) was faulted in at the
  // set-up's peak and never written.
  const int counted = inner_ ? A.countDiagonalFirst() : -1;
  if (counted >= 0) room = counted;
  if (inner_) AMG1R5_ROWS_IN_PLACE(args.A.data, &rows, &room, &IA, &JA, &values);
  const int kept = A.getDiagonalFirst(IA, JA, values);
  int result;
  if (kept >= 0) {
    rowsInArguments_ = !inner_;
    result = takeDiagonalFirst(A.nRows, kept, IA, values);
  } else {
    int none = 0;
    if (inner_) AMG1R5_ROWS_IN_PLACE(args.A.data, &none, &none, &IA, &JA, &values);
    A.getCSR(copy, true);
    result = setupCSR(copy);
  }
  setupBlock_ = &A;
  setupDigest_ = digest;
  return result;
}

// a row without a stored diagonal gets one slot more
void AMGSolver::sizeArguments(int n, int nnz) {
  if (!args.fits(n, nnz + n)) args.allocate(std::max(n, args.sizedRows), std::max(nnz + n, args.sizedNnz), 10, 4);
}

int AMGSolver::setupCSR(const CompressedRowMatrix& csr) {
  setupBlock_ = nullptr;
  setupDigest_ = 0;
  const int n = csr.nRows;
  sizeArguments(n, csr.rowStart[n]);
  rowsInArguments_ = true;
  return takeDiagonalFirst(n, convertDiagonalFirst(csr, args.IA.data, args.JA.data, args.A.data), args.IA.data,
                           args.A.data);
}

int AMGSolver::takeDiagonalFirst(int n, int kept, const int* IA, double* values) {
  args.NNU = n;
  args.nonZeros = kept;
  args.ISWTCH = 4;
  int nsys = kNodeUnknowns;
  AMG1R5_SYSTEM_UNKNOWNS(args.A.data, &nsys);
  // The nodes' places keep the rigid rotations on the first coarse level: on
  // the 50,000-cell poroelastic deck 75 outer iterations became 65 (18 to
  // 13 in the mechanics initialisation, 57 to 52 in the step).
  const bool placed = nodeCoordinates_ && nodeCoordinates_->size() == static_cast<size_t>(n);
  int nodes = placed ? n / kNodeUnknowns : 0;
  AMG1R5_NODE_COORDINATES(args.A.data, &nodes, placed ? nodeCoordinates_->data() : nullptr);
  // Inside a GMRES every application is one cycle from zero: the hierarchy
  // keeps the finest level's node blocks alone, not its rows as well.
  int cyclesOnly = inner_ ? 1 : 0;
  AMG1R5_CYCLES_ONLY(args.A.data, &cyclesOnly);
  args.flippedCount = flipRows(n, IA, values, false, args.flippedRows.data);
  for (int k = IA[0] - 1; k < IA[1] - 1; ++k) values[k] *= 2.0;
  return 0;
}

int AMGSolver::OneCycle::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  if (!out.isReference) out.newsize(args.NNU);
  args.solve(in.data, out.data, std::min(args.NNU, out.size), false);
  return 0;
}

// The hierarchy imports the matrix at its set-up and keeps its own copy:
// after the first (a linear stiffness is set up once) the arguments' copy,
// when they hold one, gives its pages back (117 MB on the 50,000-cell
// poroelastic deck). A matrix set up again keeps them for the next.
// Every entry of out is written (rows past the matrix's made zero), so the
// caller clears none first.
int AMGSolver::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  if (!out.isReference) out.newsize(args.NNU);
  const bool setUp = args.ISWTCH == 4;
  const int n = std::max(0, std::min(args.NNU, out.size));
  double tolerance = inner_ ? getReal(PARAM_TOLERANCE) : 0.0;
  const bool stepped = tolerance > 0.0 && setupBlock_ && setupBlock_->nRows == args.NNU && n == args.NNU &&
                       in.size >= n && args.ISWTCH != 0;
  if (stepped) {
    // The steps' solution is written to out's first rows (the block's).
    rows_.view(out.data, n);
    const MV_Vector_double rhs(in.data, n, mvReference);
    int steps = kMaxSteps;
    // A step not finite: the one V-cycle's answer instead.
    if (flexibleGmres(*setupBlock_, rows_, rhs, oneCycle_, steps_, kMaxSteps, steps, tolerance) ==
        GMRES_NOT_FINITE)
      args.solve(in.data, out.data, n, false);
    // Only the geomechanical initialisation takes steps as a rule: nothing
    // of them is held through the time steps.
    steps_.releaseBasis();
    steps_.w.newsize(0);
    steps_.r.newsize(0);
  } else {
    args.solve(in.data, out.data, n, false);
  }
  std::fill(out.data + n, out.data + out.size, 0.0);
  if (setUp && args.IERR == 0 && ++setups_ == 1 && rowsInArguments_) args.dropMatrixPages();
  return 0;
}
