/*
 * Joins a list of owned blocks into one matrix and passes the block operations on to the parts,
 * giving them their stretch of the packed vectors through offsets. updateSize derives the offsets
 * and the total sizes, so it has to run after parts are added and before a product or an export.
 * What a part's offset shifts depends on the placement: x and y on the diagonal, y alone when
 * stacked, x alone side by side.
 */
#include "LinearSolvers/BlockListWrapper.h"

#include "LinearSolvers/CsrKernels.h"

BlockListWrapper::BlockListWrapper(MatType type, Placement p, BlockMatrix* l)
    : BlockMatrix(type), link(l), placement(p) {}

void BlockListWrapper::addSubMatrix(BlockMatrix* p) {
  parts.emplace_back(p);
  // Zero keeps offsets as long as parts until updateSize sets the real position.
  offsets.push_back(0);
}

void BlockListWrapper::updateSize() {
  int running = 0;
  long long count = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The part sizes itself first because its counts feed the sums below: diagonal parts of 3 and
    // 5 rows get offsets 0 and 3, and the total becomes 8.
    parts[i]->updateSize();
    offsets[i] = running;
    running += placement == Placement::SideBySide ? parts[i]->nCols : parts[i]->nRows;
    count += parts[i]->nnz;
  }
  nnz = static_cast<int>(count);
  switch (placement) {
    case Placement::Diagonal:
      nRows = nCols = running;
      break;
    case Placement::StackedRows:
      nRows = running;
      nCols = parts.empty() ? 0 : parts[0]->nCols;
      break;
    case Placement::SideBySide:
      // Side-by-side parts share one set of rows, so the count comes from link, which must have
      // its size by now; without a link it is 0.
      nRows = link ? link->nRows : 0;
      nCols = running;
      break;
  }
}

void BlockListWrapper::multiply(const MV_Vector_double& x, MV_Vector_double& y) {
  for (size_t i = 0; i < parts.size(); ++i) {
    BlockMatrix& p = *parts[i];
    const int o = offsets[i];
    if (placement == Placement::SideBySide) {
      if (p.nCols == 0) continue;
      const MV_Vector_double xv(x.data + o, p.nCols, mvReference);
      // The parts all write to the same rows of y, which works because multiply adds to y instead
      // of storing.
      p.multiply(xv, y);
    } else {
      if (p.nRows == 0) continue;
      MV_Vector_double yv(y.data + o, p.nRows, mvReference);
      if (placement == Placement::Diagonal) {
        const MV_Vector_double xv(x.data + o, p.nRows, mvReference);
        p.multiply(xv, yv);
      } else {
        p.multiply(x, yv);
      }
    }
  }
}

int BlockListWrapper::assemble(const ADVector& residual) {
  int result = 1;
  for (auto& p : parts) {
    const int r = p->assemble(residual);
    if (r != 1) result = r;
  }
  return result;
}

int BlockListWrapper::reduceImplicitLevel() {
  int result = 1;
  for (auto& p : parts) {
    const int r = p->reduceImplicitLevel();
    if (r != 1) result = r;
  }
  return result;
}

void BlockListWrapper::recoverExplicit() {
  for (auto& p : parts) p->recoverExplicit();
}

void BlockListWrapper::expandSolution() {
  for (auto& p : parts) p->expandSolution();
}

void BlockListWrapper::getRHS(double* dst) {
  // In the other placements the parts share rows or columns, so the packed vector has no separate
  // stretch per part and is left untouched.
  if (placement != Placement::Diagonal) return;
  for (size_t i = 0; i < parts.size(); ++i) parts[i]->getRHS(dst + offsets[i]);
}

void BlockListWrapper::setSolution(const double* src) {
  if (placement != Placement::Diagonal) return;
  for (size_t i = 0; i < parts.size(); ++i) parts[i]->setSolution(src + offsets[i]);
}

void BlockListWrapper::getCSR(CompressedRowMatrix& out, bool resize) {
  if (resize) out.newsize(nRows, nCols, nnz);
  if (parts.empty()) {
    // An empty list still exports valid rows: all row starts are zero, so each row reads as having
    // no entries.
    for (int i = 0; i <= nRows; ++i) out.rowStart[i] = 0;
    return;
  }
  pieces.resize(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) parts[i]->getCSR(pieces[i], true);
  const int n = static_cast<int>(parts.size());
  switch (placement) {
    case Placement::Diagonal: stackCsrDiagonal(n, pieces.data(), out); break;
    case Placement::StackedRows: stackCsrRows(n, pieces.data(), out); break;
    case Placement::SideBySide: joinCsrColumns(n, pieces.data(), out); break;
  }
}
