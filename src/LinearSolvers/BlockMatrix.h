#pragma once
// Abstract block-sparse matrix of the block linear system, and the
// process-wide areas its cell kernels work in.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/CompressedRowMatrix.h"
#include "core/MV_Vector.h"

class ADScalar;
class ADVector;

enum MatType : int {
  SUBRRJ = 0,
  SUBCOO = 1,
  SYSRFJ = 2,
  SYSFRJ = 3,
  SYSFFJ = 4,
  SYSMAT = 5,
  WRAPPER_SYSTEM = 6,
  WRAPPER_GENWELL = 7,
  WRAPPER_BLOCK = 8,
  CSR_BLOCK = 9,
};

// "SubRRBlk", "SubCOOBlk", ... ; "" for a code outside the table.
const char* matTypeName(int type);

class BlockMatrix {
 public:
  explicit BlockMatrix(MatType type) : matType(type) {}
  BlockMatrix(const BlockMatrix&) = delete;
  BlockMatrix& operator=(const BlockMatrix&) = delete;
  virtual ~BlockMatrix();

  // y += A x on the reduced system (packed vectors).
  virtual void multiply(const MV_Vector_double& x, MV_Vector_double& y) = 0;
  // y := A x, each entry the sum multiply forms from zero. This one clears y
  // and adds; blocks that write every row override it to store the sums
  // in their first pass, without the clearing pass over y.
  virtual void multiplyAssign(const MV_Vector_double& x, MV_Vector_double& y);
  // 1, or 16 when a secondary block cannot be inverted.
  virtual int assemble(const ADVector& residual);
  // 1, or 1024 when an explicit block cannot be inverted.
  virtual int reduceImplicitLevel();
  virtual void recoverExplicit();
  virtual void getRHS(double* dst);
  virtual void setSolution(const double* src);
  virtual void expandSolution();
  virtual void updateSize();
  virtual void getCSR(CompressedRowMatrix& out, bool resize);
  // getCSR's rows converted by convertDiagonalFirst, written straight into
  // IA (nRows + 1), JA and A (nnz + nRows each); returns the kept count, or
  // -1 with nothing written when the block does not offer it.
  virtual int getDiagonalFirst(int* /*IA*/, int* /*JA*/, double* /*A*/) { return -1; }
  // The count getDiagonalFirst would keep, or -1 when it writes nothing.
  virtual int countDiagonalFirst() { return -1; }
  // A digest of the values getCSR would export (equal values, equal digest);
  // 0 when the block does not form one.
  virtual uint64_t valueDigest() const { return 0; }
  // Storage held by the block (none of what it borrows).
  virtual size_t bytes() const { return static_cast<size_t>(work.size) * sizeof(double); }

  MatType getMatType() const { return matType; }

  int nRows = 0;
  int nCols = 0;
  int nnz = 0;
  MV_Vector_double work;                   // product work of the coupling blocks (sized by those that use it)
  std::vector<CompressedRowMatrix> pieces;  // composites' parts while exporting

 private:
  MatType matType;
};

// View of the residual while the cell blocks assemble.
struct ResidualView {
  const ADScalar* residual = nullptr;
  double* fullVectorBase = nullptr;
  int rowOffset = 0;
};
ResidualView& residualView();

// Work areas of the cell kernels, sized for the widest cell block they serve.
// Every cell block holds a lease (BlockScratchLease), so the areas live while
// any block of any system exists and grow when a wider block arrives; pointers
// are read at use, never kept across a lease.
struct BlockScratch {
  int maxWidth = 0;
  int nPrimary = 0;
  double* work = nullptr;     // maxWidth x maxWidth
  double* vector = nullptr;   // maxWidth
  double* primSec = nullptr;  // nPrimary x (maxWidth - nPrimary), or the widest such area leased
  double* secSec = nullptr;   // (maxWidth - nPrimary)^2, or the widest such area leased
  int* pivots = nullptr;      // 2 maxWidth
  std::vector<double> buffer;
  std::vector<int> pivotBuffer;
  int leases = 0;
};
BlockScratch& blockScratch();
void allocateBlockScratch(int maxWidth, int nPrimary);
void releaseBlockScratch();

// Holds the scratch for a block of cells with width unknowns and nPrimary
// primary ones; the last lease released frees it.
class BlockScratchLease {
 public:
  BlockScratchLease(int width, int nPrimary);
  ~BlockScratchLease();
  BlockScratchLease(const BlockScratchLease&) = delete;
  BlockScratchLease& operator=(const BlockScratchLease&) = delete;
};
