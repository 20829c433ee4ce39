/*
 * Feeds a pressure matrix to SAMG: set-up copies it into one-based arrays, flips rows where needed
 * and chooses the switch value, while the library itself runs in apply. The cost of a set-up phase
 * therefore shows up under the first solve's timer, not the set-up timer.
 */
#include "LinearSolvers/SAMGPre.h"

#include <algorithm>

#include "LinearSolvers/MultigridStage.h"
#include "core/CompressedRowMatrix.h"
#include "core/MV_Vector.h"
#include "core/Statistics.h"

namespace {
// The timer registry keeps the counters' addresses: one set for all instances.
int64_t samgSetupTicks = 0;
int64_t samgFirstSolveTicks = 0;
int64_t samgOtherSolveTicks = 0;
}  // namespace

SAMGPre::SAMGPre(int estimatedRows, int estimatedNonZeros) {
  SamgArguments::applyLibrarySettings();
  const int n = std::max(1, estimatedRows);
  // The last size leaves a tenth spare: 1000 rows give 1100.
  args.allocate(n, std::max(1, estimatedNonZeros), static_cast<int>(n * 1.1));
  Statistics::instance().registerTimer(&samgSetupTicks, "  SAMG prec. setup");
  Statistics::instance().registerTimer(&samgFirstSolveTicks, "  SAMG first solve");
  Statistics::instance().registerTimer(&samgOtherSolveTicks, "  SAMG other solve");
}

SAMGPre::~SAMGPre() { args.printAverages(); }

int SAMGPre::setupMatrix(BlockMatrix& A) { return setupFromCSRCopy(*this, A); }

int SAMGPre::setupCSR(const CompressedRowMatrix& csr) {
  const int n = csr.nRows, nnz = csr.rowStart[n];
  // Compared before the old sizes are overwritten, since chooseSetupSwitch needs to know of a
  // change.
  const bool sizesChanged = nnz != args.NNA || n != args.NNU;
  args.NNA = nnz;
  args.NNU = n;
  // Well rows beyond the cell-based estimate: grow to the system
  if (!args.fits(n, nnz)) {
    // Taking the larger of old and new keeps one dimension from shrinking when just the other has
    // outgrown its arrays.
    const int rows = std::max(n, args.sizedRows);
    args.allocate(rows, std::max(nnz, args.sizedNnz), static_cast<int>(rows * 1.1));
  }
  startTimer(samgSetupTicks);
  copyOneBased(csr, args.IA.data(), args.JA.data(), args.A.data());
  args.flippedCount = flipRows(n, args.IA.data(), args.A.data(), false, args.flippedRows.data());
  args.chooseSetupSwitch(sizesChanged);
  stopTimer(samgSetupTicks);
  return 0;
}

int SAMGPre::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  // Bound once before the solve, so that the same counter is stopped as was started even if ISWTCH
  // changes in between.
  int64_t& timer = args.ISWTCH == 11 ? samgOtherSolveTicks : samgFirstSolveTicks;
  startTimer(timer);
  if (!out.isReference) out.newsize(args.NNU);
  // A reference out is not resized, so one shorter than the system is zeroed too.
  if (args.ISWTCH == 0 || out.size < args.NNU) {
    // never set up: a zero correction
    std::fill(out.data, out.data + out.size, 0.0);
  } else {
    args.solve(in.data, out.data);
  }
  stopTimer(timer);
  return 0;
}
