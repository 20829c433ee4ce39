#include "LinearSolvers/AMGPre.h"

#include <algorithm>

#include "LinearSolvers/LinearSolver.h"
#include "LinearSolvers/MultigridStage.h"
#include "core/CompressedRowMatrix.h"
#include "core/MV_Vector.h"
#include "core/Statistics.h"
#include "platform/Amg1r5.h"

namespace {
// The timer registry keeps the counters' addresses: one set for all instances.
int64_t setupTicks = 0;
int64_t firstSolveTicks = 0;
int64_t otherSolveTicks = 0;
// Pressure rows from which a step keeps its coarsening (below: set up afresh).
constexpr int kKeptCoarseningRows = 2000;
}  // namespace

AMGPre::AMGPre(int estimatedRows, int estimatedNonZeros) {
  setReal(PARAM_TOLERANCE, 0.0);
  setInt(PARAM_MAX_ITERATIONS, 1);
  setInt(PARAM_CYCLE_TYPE, 1);
  setFlag(PARAM_DETECT_MATRIX_TYPE, false);
  args.allocate(std::max(1, estimatedRows), std::max(1, estimatedNonZeros), 10, 20);
  Statistics::instance().registerTimer(&setupTicks, "  AMG prec. setup");
  Statistics::instance().registerTimer(&firstSolveTicks, "  AMG first solve");
  Statistics::instance().registerTimer(&otherSolveTicks, "  AMG other solve");
}

int AMGPre::setupMatrix(BlockMatrix& A) { return setupFromCSRCopy(*this, A); }

int AMGPre::cycleCode() const {
  return 10000 * getInt(PARAM_CYCLE_TYPE) + 100 * (getReal(PARAM_TOLERANCE) > 0.0 ? 2 : 1) +
         getInt(PARAM_MAX_ITERATIONS);
}

size_t AMGPre::bytes() const { return args.bytes(); }

int AMGPre::setupCSR(const CompressedRowMatrix& csr) {
  const int n = csr.nRows, nnz = csr.rowStart[n];
  // Well rows beyond the cell-based estimate: grow to the system
  const bool grown = grownInPlace || !args.fits(n, nnz);
  if (!args.fits(n, nnz)) args.allocate(std::max(n, args.sizedRows), std::max(nnz, args.sizedNnz), 10, 20);
  grownInPlace = false;
  formedInPlace = csr.values.data == args.A.data;
  startTimer(setupTicks);
  // The routine holds a hierarchy of this pattern: the arrays kept, no first
  // set-up nor an error since the last (ISWTCH 0), the same rows and columns.
  bool samePattern = !grown && args.ISWTCH != 0 && args.NNU == n && args.nonZeros == nnz;
  for (int i = 0; samePattern && i <= n; ++i) samePattern = args.IA[i] - 1 == csr.rowStart[i];
  for (int k = 0; samePattern && k < nnz; ++k) samePattern = args.JA[k] - 1 == csr.colIndex[k];
  args.NNU = n;
  args.nonZeros = nnz;
  copyOneBased(csr, args.IA.data, args.JA.data, args.A.data);
  args.ISWTCH = 4;
  // Later Newton iterations of a step keep the step's coarsening: the
  // couplings change little within a step, and the splitting and
  // interpolation are most of the set-up. They keep its coarse operators
  // too while the solves they serve take few more applications than the
  // one after the operators were last computed; the Krylov solve reaches
  // its tolerance either way. The later passes of a sequential step keep
  // them as well: each pass solves the same step again. Small systems are
  // set up afresh: their set-up costs little, and a fresh one keeps their
  // runs' results. A pressure system of a few thousand rows is not small in
  // that sense: on a 9,026-row field deck the fresh set-ups were 13 % of the
  // run (its block system, three unknowns a cell, is large).
  int keep = 0;
  const Statistics& stats = Statistics::instance();
  if ((stats.newtonIterations > 1 || stats.sequentialPasses > 0) && n >= kKeptCoarseningRows && samePattern) {
    if (keptLevel != 2) referenceApplications = applications;
    keep = applications <= referenceApplications + 1 + referenceApplications / 4 ? 2 : 1;
  }
  keptLevel = keep;
  applications = 0;
  AMG1R5_KEEP_COARSENING(args.A.data, &keep);
  args.flippedCount = flipRows(n, args.IA.data, args.A.data, true, args.flippedRows.data);
  for (int k = args.IA[0] - 1; k < args.IA[1] - 1; ++k) args.A[k] *= 2.0;
  if (auto it = parameters.find(PARAM_DETECT_MATRIX_TYPE); it != parameters.end() && it->second.flag)
    args.MATRIX = detectMatrixCode(n, args.IA.data, args.JA.data, args.A.data);
  stopTimer(setupTicks);
  return 0;
}

// A row the caller leaves as it stands (a breakdown in its formation) keeps
// the values it had before the row signs and the doubling of row 0.
double* AMGPre::valuesInPlace(int n, int nnz) {
  if (!args.fits(n, nnz)) {
    args.allocate(std::max(n, args.sizedRows), std::max(nnz, args.sizedNnz), 10, 20);
    grownInPlace = true;
  } else if (formedInPlace) {
    for (int k = args.IA[0] - 1; k < args.IA[1] - 1; ++k) args.A[k] *= 0.5;
    for (int f = 0; f < args.flippedCount; ++f) {
      const int i = args.flippedRows[f];
      for (int k = args.IA[i] - 1; k < args.IA[i + 1] - 1; ++k) args.A[k] = -args.A[k];
    }
  }
  formedInPlace = false;
  return args.A.data;
}

int AMGPre::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  if (!out.isReference) out.newsize(args.NNU);
  args.EPS = getReal(PARAM_TOLERANCE);
  args.NCYC = cycleCode();
  ++applications;
  int64_t& timer = args.ISWTCH == 4 ? firstSolveTicks : otherSolveTicks;
  startTimer(timer);
  args.solve(in.data, out.data, std::min(args.NNU, out.size), true);
  stopTimer(timer);
  return 0;
}
