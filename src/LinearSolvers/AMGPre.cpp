#include "LinearSolvers/AMGPre.h"

#include <algorithm>

#include "LinearSolvers/LinearSolver.h"
#include "LinearSolvers/MultigridStage.h"
#include "core/CompressedRowMatrix.h"
#include "core/MV_Vector.h"
#include "core/Statistics.h"
#include "platform/Amg1r5.h"
#include "platform/LargePages.h"

namespace {
// The timer registry keeps the counters' addresses: one set for all instances.
int64_t amgSetupTicks = 0;
int64_t amgFirstSolveTicks = 0;
int64_t amgOtherSolveTicks = 0;
// Pressure rows from which a step keeps its coarsening (below: set up afresh).
constexpr int kKeptCoarseningRows = 2000;

// copyOneBased, telling with compare whether IA and JA held the same
// pattern before (the caller knows them to hold as many rows and entries).
bool writeOneBased(const CompressedRowMatrix& csr, int* IA, int* JA, double* A, bool compare) {
  if (!compare) {
    copyOneBased(csr, IA, JA, A);
    return false;
  }
  const int n = csr.nRows, nnz = csr.rowStart[n];
  bool same = true;
  for (int i = 0; i <= n; ++i) {
    same &= IA[i] == csr.rowStart[i] + 1;
    IA[i] = csr.rowStart[i] + 1;
  }
  for (int k = 0; k < nnz; ++k) {
    same &= JA[k] == csr.colIndex[k] + 1;
    JA[k] = csr.colIndex[k] + 1;
  }
  if (A != csr.values.data) std::copy(csr.values.data, csr.values.data + nnz, A);
  return same;
}
}  // namespace

AMGPre::AMGPre(int estimatedRows, int estimatedNonZeros) {
  setReal(PARAM_TOLERANCE, 0.0);
  setInt(PARAM_MAX_ITERATIONS, 1);
  setInt(PARAM_CYCLE_TYPE, 1);
  setFlag(PARAM_DETECT_MATRIX_TYPE, false);
  args.allocate(std::max(1, estimatedRows), std::max(1, estimatedNonZeros), 10, 20);
  Statistics::instance().registerTimer(&amgSetupTicks, "  AMG prec. setup");
  Statistics::instance().registerTimer(&amgFirstSolveTicks, "  AMG first solve");
  Statistics::instance().registerTimer(&amgOtherSolveTicks, "  AMG other solve");
}

int AMGPre::setupMatrix(BlockMatrix& A) { return setupFromCSRCopy(*this, A); }

int AMGPre::cycleCode() const {
  return 10000 * getInt(PARAM_CYCLE_TYPE) + 100 * (getReal(PARAM_TOLERANCE) > 0.0 ? 2 : 1) +
         getInt(PARAM_MAX_ITERATIONS);
}

// Values formed in the routine's finest level are counted there, and A's
// room for them is untouched.
size_t AMGPre::valuesInRoutine() const {
  return formedAt && formedAt != args.A.data ? static_cast<size_t>(args.nonZeros) * sizeof(double) : 0;
}

size_t AMGPre::bytes() const { return args.bytes() - valuesInRoutine(); }

size_t AMGPre::untouchedBytes() const { return args.untouchedBytes() + valuesInRoutine(); }

int AMGPre::setupCSR(const CompressedRowMatrix& csr) {
  const int n = csr.nRows, nnz = csr.rowStart[n];
  // Well rows beyond the cell-based estimate: grow to the system
  const bool grown = grownInPlace || !args.fits(n, nnz);
  if (!args.fits(n, nnz)) args.allocate(std::max(n, args.sizedRows), std::max(nnz, args.sizedNnz), 10, 20);
  grownInPlace = false;
  formedInPlace = formedAt && csr.values.data == formedAt;
  imported = false;
  // the values where they were formed (in the hierarchy's finest level or in A), else copied to A
  double* values = formedInPlace ? formedAt : args.A.data;
  if (values == args.A.data) {
    int none = 0;
    double* unused = nullptr;
    AMG1R5_VALUES_IN_PLACE(args.A.data, &none, &unused);
  }
  startTimer(amgSetupTicks);
  // The routine holds a hierarchy of this pattern: the arrays kept, no first
  // set-up nor an error since the last (ISWTCH 0), the same rows and columns.
  // (compared as they are written: one pass over the pattern)
  const bool sameCounts = !grown && args.ISWTCH != 0 && args.NNU == n && args.nonZeros == nnz;
  const bool samePattern = writeOneBased(csr, args.IA.data, args.JA.data, values, sameCounts);
  args.NNU = n;
  args.nonZeros = nnz;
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
  args.flippedCount = flipRows(n, args.IA.data, values, true, args.flippedRows.data);
  for (int k = args.IA[0] - 1; k < args.IA[1] - 1; ++k) values[k] *= 2.0;
  if (auto it = parameters.find(PARAM_DETECT_MATRIX_TYPE); it != parameters.end() && it->second.flag)
    args.MATRIX = detectMatrixCode(n, args.IA.data, args.JA.data, values);
  stopTimer(amgSetupTicks);
  return 0;
}

// A row the caller leaves as it stands (a breakdown in its formation) keeps
// the values it had before the row signs and the doubling of row 0. Once
// the routine's hierarchy holds the last set-up's values, the next are
// formed there: the pressure matrix's values are then held once, not in A
// as well (A's pages given back).
double* AMGPre::valuesInPlace(int n, int nnz) {
  if (!args.fits(n, nnz)) {
    args.allocate(std::max(n, args.sizedRows), std::max(nnz, args.sizedNnz), 10, 20);
    grownInPlace = true;
    formedInPlace = false;
    formedAt = args.A.data;
    return formedAt;
  }
  double* held = nullptr;
  int count = nnz;
  AMG1R5_VALUES_IN_PLACE(args.A.data, &count, &held);
  // the hierarchy holds the last values formed (flipped and doubled) when
  // they were set up from, or formed there and not yet set up from
  const bool holdsLast = held && (imported || (formedInPlace && formedAt == held));
  if (!holdsLast && held) {
    count = 0;
    AMG1R5_VALUES_IN_PLACE(args.A.data, &count, &held);
    held = nullptr;
  }
  double* values = held ? held : args.A.data;
  if (formedInPlace || (held && imported)) {
    for (int k = args.IA[0] - 1; k < args.IA[1] - 1; ++k) values[k] *= 0.5;
    for (int f = 0; f < args.flippedCount; ++f) {
      const int i = args.flippedRows[f];
      for (int k = args.IA[i] - 1; k < args.IA[i + 1] - 1; ++k) values[k] = -values[k];
    }
  }
  if (held && formedAt == args.A.data)
    platform::dropPages(args.A.data, static_cast<size_t>(args.A.count) * sizeof(double));
  formedInPlace = false;
  formedAt = values;
  return values;
}

void AMGPre::buildHierarchy() {
  if (args.ISWTCH != 4) return;
  args.EPS = getReal(PARAM_TOLERANCE);
  args.NCYC = cycleCode();
  startTimer(amgSetupTicks);
  // A zero right-hand side: the call sets up and stops at once, with U zero.
  std::fill(args.F.data, args.F.data + args.NNU, 0.0);
  args.solve(args.F.data, args.U.data, 0, false);
  imported = args.IERR == 0;
  stopTimer(amgSetupTicks);
}

int AMGPre::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  if (!out.isReference) out.newsize(args.NNU);
  args.EPS = getReal(PARAM_TOLERANCE);
  args.NCYC = cycleCode();
  ++applications;
  int64_t& timer = args.ISWTCH == 4 ? amgFirstSolveTicks : amgOtherSolveTicks;
  startTimer(timer);
  const bool setUp = args.ISWTCH == 4;
  args.solve(in.data, out.data, std::min(args.NNU, out.size), true);
  if (setUp) imported = args.IERR == 0;
  stopTimer(timer);
  return 0;
}
