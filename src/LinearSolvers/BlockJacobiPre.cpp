/*
 * Applies an incomplete block factorization to the cell block, part by part. setup and setupMatrix
 * both lead to setupPartition, which loads the partition once, lays out the part storage when
 * needed and factors each kernel. apply then either hands the vectors straight to the single
 * kernel or gathers, solves and scatters per part. Both paths rely on the offsets, sizes and
 * wholeRows left by buildPartStorage, so a set-up must come before apply.
 */
#include "LinearSolvers/BlockJacobiPre.h"

#include <algorithm>
#include <cassert>

#include "LinearSolvers/BILU0.h"
#include "LinearSolvers/BILUK.h"
#include "LinearSolvers/HeldBytes.h"
#include "LinearSolvers/LinearSystem.h"
#include "LinearSolvers/SubRRBlk.h"

BlockJacobiPre::BlockJacobiPre(int levelOfFill)
    : rowSizes(1), localOffsets(1), vectorOffsets(1), subStorages(1), inWork(1), outWork(1) {
  if (levelOfFill < 1)
    kernels.push_back(std::make_unique<BILU0>());
  else
    kernels.push_back(std::make_unique<BILUK>(levelOfFill));
}

size_t BlockJacobiPre::bytes() const {
  size_t b = 0;
  for (int p = 0; p < partCount; ++p) {
    b += sumHeldBytes(partRows[p], rowSizes[p], localOffsets[p], vectorOffsets[p], inWork[p], outWork[p]) +
         kernels[p]->bytes();
    // A part that uses the source storage has no entry here, so those arrays are not counted.
    if (const BlockCSRStorage* s = subStorages[p].get())
      b += static_cast<size_t>(s->nnzBlocks) * (sizeof(double*) + sizeof(int)) + (s->nRows + 1) * sizeof(int);
  }
  return b;
}

int BlockJacobiPre::setup(BlockMatrix& A, const std::vector<bool>& partChanged) {
  assert(A.getMatType() == SUBRRJ && "A->getMatType() == SUBRRJ");
  // Only the reservoir's flag matters here; a change in another part does not force a new layout.
  return setupPartition(static_cast<SubRRBlk&>(A).storage, partChanged[RESERVOIR]);
}

int BlockJacobiPre::setupMatrix(BlockMatrix& A) {
  assert(A.getMatType() == SUBRRJ && "A->getMatType() == SUBRRJ");
  // No change flags come with this call, so the layout is always rebuilt.
  return setupPartition(static_cast<SubRRBlk&>(A).storage, true);
}

void BlockJacobiPre::loadSolverPartition(const BlockCSRStorage& storage) {
  partRows.assign(1, std::vector<int>(storage.nRows));
  for (int i = 0; i < storage.nRows; ++i) partRows[0][i] = i;
}

void BlockJacobiPre::buildPartStorage(BlockCSRStorage& storage) {
  // Cleared first, since setupPartition factors from this pointer whenever it is set.
  whole = nullptr;
  for (int p = 0; p < partCount; ++p) {
    const std::vector<int>& rows = partRows[p];
    const size_t n = rows.size();
    rowSizes[p].resize(n);
    localOffsets[p].assign(n + 1, 0);
    vectorOffsets[p].resize(n);
    // Example: with source block sizes 3, 2, 3, a part of rows 0 and 2 gets sizes 3, 3, local
    // offsets 0, 3, 6 and vector offsets 0, 5. The last local offset is the part's scalar length.
    for (size_t i = 0; i < n; ++i) {
      rowSizes[p][i] = storage.blockSizes[rows[i]];
      localOffsets[p][i + 1] = localOffsets[p][i] + rowSizes[p][i];
      vectorOffsets[p][i] = storage.rowOffsets[rows[i]];
    }
  }
  // One part of every row in order: its vectors are the whole vectors, and
  // its storage is the source itself (no second pointer and column array).
  wholeRows = partCount == 1 && static_cast<int>(partRows[0].size()) == storage.nRows &&
              vectorOffsets[0] == std::vector<int>(localOffsets[0].begin(), localOffsets[0].end() - 1);
  if (wholeRows) {
    whole = &storage;
    subStorages[0].reset();
    return;
  }
  for (int p = 0; p < partCount; ++p) {
    subStorages[p] = BlockCSRStorage::extractRows(storage, partRows[p], rowSizes[p].data(), localOffsets[p].data());
    // apply copies into this buffer without resizing it.
    inWork[p].newsize(localOffsets[p].back());
  }
}

int BlockJacobiPre::setupPartition(BlockCSRStorage& storage, bool structureChanged) {
  if (partRows.empty()) loadSolverPartition(storage);
  // A first set-up has no part storage yet, whatever the flag says.
  if (structureChanged || (!subStorages[0] && whole != &storage)) buildPartStorage(storage);
  int result = 0;
  for (int p = 0; p < partCount; ++p)
    if (kernels[p]->factorize(whole ? *whole : *subStorages[p]) != 0) result = -1;
  return result;
}

bool BlockJacobiPre::applyToDifference(const MV_Vector_double& a, const MV_Vector_double& b, MV_Vector_double& out) {
  // Unlike apply, this never resizes out: a size mismatch is refused before anything is written.
  if (!wholeRows || a.size != localOffsets[0].back() || out.size != a.size) return false;
  Preconditioner* kernel = kernels[0].get();
  // A BILUK kernel can only serve through its compact form; if that is null, the cast below gives
  // null too and the result is false.
  if (auto* k = dynamic_cast<BILUK*>(kernel)) kernel = k->compact.get();
  auto* bilu = dynamic_cast<BILU0*>(kernel);
  return bilu && bilu->applyToDifference(a, b, out);
}

int BlockJacobiPre::apply(const MV_Vector_double& in, MV_Vector_double& out) {
  // A reference vector views memory held elsewhere, so it keeps its size.
  if (!out.isReference) out.newsize(in.size);
  if (wholeRows && in.size == localOffsets[0].back() && out.size == in.size) {
    kernels[0]->apply(in, out);
    return 0;
  }
  for (int p = 0; p < partCount; ++p) {
    const std::vector<int>& sizes = rowSizes[p];
    const std::vector<int>& local = localOffsets[p];
    const std::vector<int>& global = vectorOffsets[p];
    for (size_t i = 0; i < sizes.size(); ++i)
      std::copy(in.data + global[i], in.data + global[i] + sizes[i], inWork[p].data + local[i]);
    kernels[p]->apply(inWork[p], outWork[p]);
    for (size_t i = 0; i < sizes.size(); ++i)
      std::copy(outWork[p].data + local[i], outWork[p].data + local[i] + sizes[i], out.data + global[i]);
  }
  return 0;
}
